// A symmetric matrix cannot have its rows permuted alone, so its matching chooses pivots instead.
#pragma once

#include <span>

#include "records/matrix.h"
#include "support/permutation.h"

namespace vost {

// Cuts the cycles of a triangle's matching into pivots: those that stay in place first, and 2x2 blocks only where a
// diagonal entry is too small to stand alone.
Groups symmetric_pivots(const CsrMatrix& matrix, MatrixType type, std::span<const Index> row_of);

}  // namespace vost
