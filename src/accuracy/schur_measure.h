// The measure of the Schur block that a factorization leaves in its panels.
#pragma once

#include "accuracy/verdict.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"
#include "records/workspace.h"

namespace vost {

// A factor with a Schur block, the analysis and the settings that it was made with, and the caller's matrix, whose
// values it was made of.
struct SchurSource {
  const Analysis& analysis;
  const Factor& factor;
  const Settings& settings;
  const CsrMatrix& matrix;
  Workspace& workspace;
  Ledger& ledger;
};

// Measures S in the direction of a probe, as SchurMeasure says. Judged by finiteness alone, S is only multiplied by
// the probe.
SchurMeasure measure_schur_complement(const SchurSource& source, Judgement judgement);

}  // namespace vost
