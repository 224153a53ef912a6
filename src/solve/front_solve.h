// The triangular solves with a factor whose fronts delayed pivots.
#pragma once

#include "records/analysis.h"
#include "records/factor.h"
#include "solve/solve.h"

namespace vost {

// Solves with factor.fronts as `settings.solve` says, a whole solve, transposed or not, on at most `settings.threads`
// threads, one right-hand side to a thread.
void solve_with_fronts(const Analysis& analysis, const Factor& factor, const Settings& settings,
                       const RightHandSides& sides, Ledger& ledger);

}  // namespace vost
