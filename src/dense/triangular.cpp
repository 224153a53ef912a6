// A triangular solve by halves, so that nearly all of it is products.
#include "dense/triangular.h"

#include <algorithm>

namespace vost {
namespace {

// The solve cuts X into strips of rows, halves the columns of each strip down to at most this
// many, and substitutes directly only there; products carry the finished columns over to the rest.
constexpr Index kNarrow = 8;

// Columns go left to right, since column j subtracts the finished columns k < j before its own
// division.
template <class T>
void substitute(MatrixView<T> x, const Operand<T>& u, blas::Diagonal diagonal) {
  for (Index j = 0; j < x.cols; ++j) {
    // The promise of no aliasing holds because k stays below j, so the column written is never the
    // one read.
    T* __restrict const column = x.column(j);
    for (Index k = 0; k < j; ++k) {
      const T factor = u(k, j);
      for (Index i = 0; i < x.rows; ++i) column[i] -= x(i, k) * factor;
    }
    if (diagonal == blas::Diagonal::kUnit) continue;
    const T inverse = T{1} / u(j, j);
    for (Index i = 0; i < x.rows; ++i) column[i] *= inverse;
  }
}

// (X1 X2) [U11 U12; 0 U22]^-1 = (Y1, (X2 - Y1 U12) U22^-1) with Y1 = X1 U11^-1.
template <class T>
void divide_by_halves(MatrixView<T> x, const Operand<T>& u, blas::Diagonal diagonal, PackingSpace& space) {
  if (x.cols <= kNarrow) return vectorized([&](auto) { substitute(x, u, diagonal); });
  // The left part is a multiple of kNarrow and leaves at least one column: 20 columns split into
  // 16 and 4.
  const Index left = ceil_div(x.cols, 2 * kNarrow) * kNarrow, right = x.cols - left;
  const MatrixView<T> x1 = x.column_range(0, left), x2 = x.column_range(left, right);
  divide_by_halves(x1, u.block(0, 0, left, left), diagonal, space);
  // This reads Y1, so the left half must be solved first.
  subtract_product<T>(x1, u.block(0, left, left, right).transposed(), {x2}, space);
  divide_by_halves(x2, u.block(left, left, right, right), diagonal, space);
}

}  // namespace

template <class T>
void divide_by_upper(MatrixView<T> x, const Operand<T>& u, blas::Diagonal diagonal, PackingSpace& space) {
  // 384 rows of doubles, so 3 KiB for each column of a strip.
  constexpr Index kRowsInCache = 3072 / sizeof(T);
  // Each row of X is a system of its own, so strips can be solved one after another.
  for (Index i = 0; i < x.rows; i += kRowsInCache) {
    divide_by_halves(x.row_range(i, std::min(kRowsInCache, x.rows - i)), u, diagonal, space);
  }
}

template void divide_by_upper(MatrixView<float>, const Operand<float>&, blas::Diagonal, PackingSpace&);
template void divide_by_upper(MatrixView<double>, const Operand<double>&, blas::Diagonal, PackingSpace&);
template void divide_by_upper(MatrixView<Complex>, const Operand<Complex>&, blas::Diagonal, PackingSpace&);

}  // namespace vost
