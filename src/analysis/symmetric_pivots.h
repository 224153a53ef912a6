// A symmetric matrix cannot have its rows permuted alone, so its matching chooses pivots instead.
#pragma once

#include <span>
#include <vector>

#include "analysis/bipartite_matching.h"
#include "records/matrix.h"
#include "support/permutation.h"

namespace vost {

struct Settings;

// Cuts the cycles of a triangle's matching into pivots: those that stay in place first, and 2x2 blocks only where a
// diagonal entry is too small to stand alone, or else all that `keeps_pairs` asks for.
Groups symmetric_pivots(const CsrMatrix& matrix, MatrixType type, std::span<const Index> row_of,
                        bool keeps_pairs = false);

// Goes through `order`. Of two partners, the earlier one waits for the later if the modulus of its diagonal entry is
// below `tiny`; the two then form a group, with the larger diagonal first. A single is its own partner.
Groups form_2x2_pivots(std::span<const Index> order, std::span<const Index> partner, std::span<const double> diagonal,
                       double tiny);

// The other way to an order with pivots: orders the matrix's own graph, and brings the matching's pairs together after.
std::vector<Index> pivot_order_after_ordering(const CsrMatrix& matrix, const Settings& settings,
                                              std::span<const Index> row_of, Ledger& ledger);

// Both change the factor of variable i in a symmetric scaling by the square root of `ratio`, which is at least 1, up or
// down. Where a factor falls, that of its match rises; where a scaled entry then exceeds 1, the factor at its other end
// falls. `moduli` are the log_moduli of both triangles.
void raise_symmetric_scaling(const WeightedRows& moduli, std::span<const Index> row_of, std::span<double> scaling,
                             Index i, double ratio);
void adapt_symscaling_smaller(const WeightedRows& moduli, std::span<const Index> row_of, std::span<double> scaling,
                              Index i, double ratio);

}  // namespace vost
