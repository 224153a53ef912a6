// A dense column-major block that belongs to someone else.
#pragma once

#include <type_traits>

#include "support/scalar.h"

namespace vost {

template <class T>
struct MatrixView {
  T* data = nullptr;
  Index rows = 0;
  Index cols = 0;
  Index ld = 1;  // distance between columns

  T& operator()(Index i, Index j) const { return data[i + Offset{j} * ld]; }
  T* column(Index j) const { return data + Offset{j} * ld; }
  bool empty() const { return rows == 0 || cols == 0; }

  MatrixView block(Index i, Index j, Index block_rows, Index block_cols) const {
    return {column(j) + i, block_rows, block_cols, ld};
  }
  MatrixView row_range(Index i, Index count) const { return block(i, 0, count, cols); }
  MatrixView column_range(Index j, Index count) const { return block(0, j, rows, count); }

  operator MatrixView<const T>() const requires(!std::is_const_v<T>) { return {data, rows, cols, ld}; }
};

// A read-only view as a parameter that takes no part in deducing T, so that a writable view converts to it.
template <class T>
using ConstView = std::type_identity_t<MatrixView<const T>>;

// A block whose columns follow each other without a gap.
template <class T>
MatrixView<T> packed_view(T* data, Index rows, Index cols) {
  return {data, rows, cols, rows > 0 ? rows : 1};
}

}  // namespace vost
