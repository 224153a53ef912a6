// Dense steps that the inversions of L D L^T and LU factors share.
#pragma once

#include <algorithm>

#include "dense/interchanges.h"
#include "dense/triangular.h"

namespace vost {

// Undoes interchange_columns(): the columns of `a` return to their order before the interchanges.
template <class T>
void undo_column_interchanges(MatrixView<T> a, const Index* pivots) {
  for_each_interchange_backwards(pivots, a.cols, [&](Index k, Index p) { swap_columns(a, k, p); });
}

// The same for rows.
template <class T>
void undo_row_interchanges(MatrixView<T> a, const Index* pivots) {
  for_each_interchange_backwards(pivots, a.rows, [&](Index k, Index p) { swap_rows(a, k, p); });
}

template <class T>
MatrixView<T> identity_in(T* storage, Index order) {
  const MatrixView<T> identity = packed_view(storage, order, order);
  std::fill_n(storage, Offset{order} * order, T{0});
  for (Index k = 0; k < order; ++k) identity(k, k) = 1;
  return identity;
}

template <class T>
void copy_block(ConstView<T> from, MatrixView<T> to) {
  for (Index j = 0; j < from.cols; ++j) std::copy_n(from.column(j), from.rows, to.column(j));
}

// By tiles, so that both blocks are walked in whole cache lines.
template <class T>
void copy_transposed(ConstView<T> from, MatrixView<T> to) {
  constexpr Index kTile = 32;
  for (Index top = 0; top < from.rows; top += kTile) {
    for (Index left = 0; left < from.cols; left += kTile) {
      const Index bottom = std::min(top + kTile, from.rows), right = std::min(left + kTile, from.cols);
      for (Index j = left; j < right; ++j) {
        for (Index i = top; i < bottom; ++i) to(j, i) = from(i, j);
      }
    }
  }
}

}  // namespace vost
