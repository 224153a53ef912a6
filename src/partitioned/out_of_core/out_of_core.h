// L D L^T for the types -2 and 6 with the factor in text files of the working directory, one piece in memory at a time.
#pragma once

#include "factor/factorize.h"
#include "solve/solve.h"

namespace vost {

// As factorize(). Other types, single precision, a Schur block and partial solves are refused, as a request that
// cannot be served. A factorization that fails removes the files that it wrote.
void factorize_out_of_core(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger);

// The bytes of the factor's values and pivots, and of the work, that this takes at most.
Offset out_of_core_bytes(const Analysis& analysis, const Settings& settings);

// As solve(). Each pass reads each file once, for all right-hand sides.
void solve_out_of_core(const Analysis& analysis, const Factor& factor, const Settings& settings,
                       const RightHandSides& sides, Workspace& workspace, Ledger& ledger);

}  // namespace vost
