// The triangular solve that finishes a panel below its diagonal block.
#pragma once

#include "dense/product.h"
#include "support/blas.h"

namespace vost {

// X := X U^-1. Only the upper triangle of `u` is read, and its diagonal only if that is not the unit one.
template <class T>
void divide_by_upper(MatrixView<T> x, const Operand<T>& u, blas::Diagonal diagonal, PackingSpace& space);

// X := X L^-1. Read from its last row and column to the first, a lower triangle is an upper one.
template <class T>
void divide_by_lower(MatrixView<T> x, const Operand<T>& l, blas::Diagonal diagonal, PackingSpace& space) {
  if (x.empty()) return;
  Operand<T> reversed = l.block(l.rows - 1, l.cols - 1, l.rows, l.cols);
  reversed.row_stride = -l.row_stride;
  reversed.column_stride = -l.column_stride;
  divide_by_upper<T>({x.column(x.cols - 1), x.rows, x.cols, -x.ld}, reversed, diagonal, space);
}

}  // namespace vost
