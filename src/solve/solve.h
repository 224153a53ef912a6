// The triangular solves with a factor in memory.
#pragma once

#include "records/analysis.h"
#include "records/factor.h"
#include "records/workspace.h"

namespace vost {

// The caller's vectors, real or complex as the matrix is. Columns have n values, or one for each flagged variable if
// they are compact.
struct RightHandSides {
  Index count = 0;
  void* b = nullptr;  // written only when the solution is to overwrite it
  void* x = nullptr;  // may then be null; otherwise it is left with the solution in the factor's order, unscaled
};

// Solves as `settings.solve` says, on at most `settings.threads` threads. The factor says how it was made, of
// supernodes or of fronts that delayed pivots.
void solve(const Analysis& analysis, const Factor& factor, const Settings& settings, const RightHandSides& sides,
           Workspace& workspace, Ledger& ledger);

}  // namespace vost
