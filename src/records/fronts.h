// A factor whose fronts pass the pivots that they cannot take on to their parents: the factor that a call makes where
// the one of its settings fails its measure. It is stored front by front, in the order of the analysis's supernodes.
#pragma once

#include <cstdint>

#include "records/supernode.h"
#include "support/memory.h"

namespace vost {

// One front after its elimination. Its m rows and columns are those of the factor's order; the first p are the pivots
// in the order they were taken, the others went on to the parent. A front of a triangle has one list for both.
//   L D L^T: `values` is m x p, column-major: D on the diagonal, each pair's coupling below its first column, and L
//            below them (unit diagonal).
//   L U:     `values` is m x p, L below the diagonal (unit diagonal) and U11 on and above it, then U12, p x (m - p).
// A front of the Schur block eliminates nothing: `values` holds its columns of the block, and of L U its rows right of
// them, where L and U12 would be.
struct Front {
  Array<Index> rows;
  Array<Index> columns;      // L U only
  Array<std::int8_t> sizes;  // L D L^T only: each pivot's order, 1, or 2 for the first of a pair and 0 for the second
  Array<double> values;      // of type double or Complex
  Index eliminated = 0;
  Index schur_columns = 0;

  Index order() const { return static_cast<Index>(rows.size()); }
  const Array<Index>& column_list() const { return columns.empty() ? rows : columns; }

  template <class T>
  const T* values_as() const {
    return reinterpret_cast<const T*>(values.data());
  }
  template <class T>
  T* values_as() {
    return reinterpret_cast<T*>(values.data());
  }
};

struct FrontFactor {
  LedgerVector<Front> fronts;  // one for each supernode of the analysis
  Index delayed = 0;           // pivots that a front passed on, counted at each front they passed
  Index largest_front = 0;     // its order
  Offset entries = 0;          // values of the factor
};

}  // namespace vost
