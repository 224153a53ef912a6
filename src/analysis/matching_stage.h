// What the analysis makes of the values: a matching and a scaling.
#pragma once

#include "analysis/bipartite_matching.h"
#include "records/analysis.h"
#include "records/matrix.h"

namespace vost {

// Both of these match the block in front of the Schur rows, which stay in place with the logarithms 0.

// The maximum-product matching.
Assignment match_by_product(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger);

// For a real saddle-point matrix [H B^T; B 0]: exchanges each constraint with a variable, preferring those whose
// coupling is large beside the root of their diagonal entry. The scaling is symmetric.
Assignment match_constraints(const CsrMatrix& matrix, const Settings& settings, Ledger& ledger);

// The scaling factors for the logarithms of an assignment; all are positive and finite.
Scaling scaling_from_assignment(const Assignment& assignment, MatrixType type, Ledger& ledger);

}  // namespace vost
