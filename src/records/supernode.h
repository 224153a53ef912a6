// Views of a supernode. The factor's arrays count from 1, since callers are handed their addresses; these count from 0.
#pragma once

#include <algorithm>
#include <type_traits>

#include "support/matrix_view.h"
#include "support/scalar.h"

namespace vost {

// Increasing row numbers: a piece of `lindx`.
class RowList {
 public:
  RowList() = default;
  RowList(const Index* one_based, Index size) : rows_(one_based), size_(size) {}

  Index size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Index operator[](Index place) const { return rows_[place] - 1; }
  Index back() const { return (*this)[size_ - 1]; }
  RowList from(Index place) const { return {rows_ + place, size_ - place}; }
  RowList first(Index count) const { return {rows_, count}; }

  // The place of the first row that is at least `row`.
  Index place_of(Index row) const {
    return static_cast<Index>(std::lower_bound(rows_, rows_ + size_, row + 1) - rows_);
  }

 private:
  const Index* rows_ = nullptr;
  Index size_ = 0;
};

// Consecutive columns of L with one row list.
struct Supernode {
  Index index = 0;
  Index first = 0;  // column
  Index width = 0;
  RowList rows;  // its own columns, then the rows below them

  Index end() const { return first + width; }
  Index height() const { return rows.size(); }
  RowList rows_below() const { return rows.from(width); }
};

// A supernode with its part of a factor, wherever that is stored.
//
// The diagonal block, on top of `l`, holds
//   Cholesky:         L11 in its lower triangle;
//   diagonal pivots:  P A11 P^T = L11 U11, with L11 unit, D on the diagonal, and U11 = D L11^T (or D L11^H);
//   Bunch-Kaufman:    D and the multipliers in its lower triangle, as LAPACK's sytf2 leaves them;
//   LU:               P A11 Q = L11 U11, with L11 unit.
// Interchanges stay inside the block: the rows below it are always in the order of the row list.
template <class T>
struct Panel : Supernode {
  using Pivot = std::conditional_t<std::is_const_v<T>, const Index, Index>;

  MatrixView<T> l;        // height x width
  MatrixView<T> u;        // LU only: U12 transposed, (height - width) x width
  Pivot* ipiv = nullptr;  // step k exchanges rows k and |ipiv[k]| - 1; both entries of a 2x2 pivot are negative
  Pivot* jpiv = nullptr;  // complete pivoting only: the same for columns

  MatrixView<T> diagonal_block() const { return l.row_range(0, width); }
  MatrixView<T> below() const { return l.row_range(width, l.rows - width); }

  operator Panel<const T>() const requires(!std::is_const_v<T>) { return {*this, l, u, ipiv, jpiv}; }
};

}  // namespace vost
