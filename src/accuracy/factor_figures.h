// The determinant and the inertia that a factor reports: measured, and where they fail, those of a second factor.
#pragma once

#include "accuracy/verdict.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"
#include "records/workspace.h"

namespace vost {

// A factor made of the caller's matrix, the analysis that it was made on, and the call's settings: its type, its
// threads, and whether it asks for the determinant.
struct FiguresSource {
  const Analysis& analysis;
  const Settings& settings;
  const CsrMatrix& matrix;
  Factor& factor;
  Workspace& workspace;
  Ledger& ledger;
};

// Where the call asks for the determinant, measures the figures of the factor (see FiguresMeasure) into its record.
// Where they fail, or the factor grew and the caller waived the measure, a second factor with the most stable pivoting
// that the type allows (see accuracy/stable_refactor.h) gives them, and the inertia with it, if its own pass: an L U
// factor's determinant corrected for the pivots that it replaced, where that correction is trusted; else, where it is
// small enough, one of a single supernode, whose pivoting chooses from every column. If neither can be made or passes,
// the factor's own stand, as the verdict then judges them. The inertia alone, which the real symmetric type always
// reports, is not measured and does not pay for a second factor.
void tell_figures(const FiguresSource& source, Judgement judgement);

}  // namespace vost
