// C -= A B^T, where the rows and columns of the product may lie scattered in C. The factorization spends nearly all
// its time here.
#pragma once

#include "support/matrix_view.h"
#include "support/scalar.h"
#include "support/simd.h"

namespace vost {

// A block that is read as it is stored, or transposed, or conjugated, or both.
template <class T>
struct Operand {
  const T* data = nullptr;
  Index rows = 0;
  Index cols = 0;
  Offset row_stride = 1;
  Offset column_stride = 1;
  bool conjugated = false;

  static Operand of(MatrixView<const T> a) { return {a.data, a.rows, a.cols, 1, a.ld}; }
  Operand transposed() const { return {data, cols, rows, column_stride, row_stride, conjugated}; }
  Operand conjugated_if(bool yes) const { return {data, rows, cols, row_stride, column_stride, conjugated != yes}; }
  Operand block(Index i, Index j, Index block_rows, Index block_cols) const {
    return {data + i * row_stride + j * column_stride, block_rows, block_cols, row_stride, column_stride, conjugated};
  }

  T operator()(Index i, Index j) const {
    const T value = data[i * row_stride + j * column_stride];
    return conjugated ? conjugate(value) : value;
  }
};

// Of a symmetric update only the entries (i, j) with i >= j are needed; the others may or may not be subtracted.
enum class Needed { kAll, kLower };

// Entry (i, j) of a product belongs at c(rows[i], columns[j]). Both lists increase; an absent one is 0, 1, 2, ...
template <class T>
struct Destination {
  MatrixView<T> c;
  const Index* rows = nullptr;
  const Index* columns = nullptr;
  Needed needed = Needed::kAll;

  Index row(Index i) const { return rows ? rows[i] : i; }
  Index column(Index j) const { return columns ? columns[j] : j; }
};

// Where one thread lays the operands of its products out for the vector unit.
struct alignas(64) PackingSpace {
  static constexpr Index kDepth = 128;    // real multiplications summed in one pass
  static constexpr Index kColumns = 128;  // of the product, in one pass
  static constexpr int kTileVectors = 3;  // the height of a tile

  unsigned char a[kDepth * kTileVectors * 64];
  unsigned char b[kDepth * kColumns * sizeof(double)];
};

// The form for all but the smallest products. `vector_bytes` chooses the instruction set.
template <class T>
void subtract_large_product(ConstView<T> a, const Operand<T>& b, const Destination<T>& to, PackingSpace& space,
                            int vector_bytes = widest_vector_bytes());

// The form without any set-up: most supernodes are one to three columns wide.
template <class T>
void subtract_small_product(ConstView<T> a, const Operand<T>& b, const Destination<T>& to) {
  for (Index j = 0; j < b.rows; ++j) {
    T* const column = to.c.column(to.column(j));
    const Index first = to.needed == Needed::kLower ? j : 0;
    Index k = 0;
    for (; k + 1 < a.cols; k += 2) {
      const T b0 = b(j, k), b1 = b(j, k + 1);
      for (Index i = first; i < a.rows; ++i) column[to.row(i)] -= a(i, k) * b0 + a(i, k + 1) * b1;
    }
    if (k < a.cols) {
      const T b0 = b(j, k);
      for (Index i = first; i < a.rows; ++i) column[to.row(i)] -= a(i, k) * b0;
    }
  }
}

template <class T>
void subtract_product(ConstView<T> a, const Operand<T>& b, const Destination<T>& to, PackingSpace& space) {
  constexpr Offset kSmallProduct = 128;
  const Offset per_row = Offset{a.cols} * b.rows;
  if (per_row <= 2 || per_row * a.rows <= kSmallProduct) {
    subtract_small_product(a, b, to);
  } else {
    subtract_large_product(a, b, to, space);
  }
}

}  // namespace vost
