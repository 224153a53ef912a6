// The measure of the Schur block that a factorization leaves in its panels.
#pragma once

#include "accuracy/verdict.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"
#include "records/workspace.h"

namespace vost {

// A factor with a Schur block, the analysis and the settings that it was made with, and the caller's matrix, whose
// values it was made of. A second chance may replace the block in the factor's panels.
struct SchurSource {
  const Analysis& analysis;
  Factor& factor;
  const Settings& settings;
  const CsrMatrix& matrix;
  Workspace& workspace;
  Ledger& ledger;
};

// Measures S in the direction of a probe, as SchurMeasure says. Judged by finiteness alone, S is only multiplied by
// the probe. A block that fails beside pivots that the caller's rule replaced is made once more, of a factor that keeps
// them, and takes the place of the caller's where it passes; the measure is of the block that stands.
SchurMeasure measure_schur_complement(const SchurSource& source, Judgement judgement);

}  // namespace vost
