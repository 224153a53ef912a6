// What the analysis makes of the values: a row permutation or 2x2 pivots, and a scaling.
#pragma once

#include "analysis/matching.h"
#include "records/analysis.h"
#include "records/matrix.h"
#include "support/permutation.h"

namespace vost {

// Both of these match the block in front of the Schur rows, which stay in place with the logarithms 0.

// The maximum-product matching.
Assignment match_by_product(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger);

// For a real saddle-point matrix [H B^T; B 0]: exchanges each constraint with a variable, preferring those whose
// coupling is large beside the root of their diagonal entry. The scaling is symmetric.
Assignment match_constraints(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger);

// `rr33adcopy`: the factors for the logarithms of an assignment; all are positive and finite.
Scaling scaling_factors(const Assignment& assignment, MatrixType type, Ledger& ledger);

// Cuts the cycles of a triangle's matching into pivots: those that stay in place first, and 2x2 blocks only where a
// diagonal entry is too small to stand alone.
Groups symmetric_pivots(const CsrMatrix& matrix, MatrixType type, std::span<const Index> row_of);

}  // namespace vost
