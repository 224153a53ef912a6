// The D of an L D L^T or L D L^H factorization: pivots of order 1 and 2.
#pragma once

#include "support/matrix_view.h"
#include "support/scalar.h"

namespace vost {

// Where D is stored. Each coupling D(k + 1, k) of a 2x2 pivot has the place of its column k.
template <class T>
struct BlockDiagonal {
  const T* diagonals = nullptr;
  const T* couplings = nullptr;
  Offset stride = 0;
  const Index* ipiv = nullptr;

  // As a factored diagonal block holds it.
  static BlockDiagonal of(MatrixView<const T> block, const Index* ipiv) {
    return {block.data, block.data + 1, block.ld + Offset{1}, ipiv};
  }

  bool is_pair(Index k) const { return ipiv[k] < 0; }
  T diagonal(Index k) const { return diagonals[k * stride]; }
  T coupling(Index k) const { return couplings[k * stride]; }
};

// Solves with the pivot [d11 d12; d21 d22], d12 being d21 or its conjugate. Everything is divided by the coupling
// first, which is the pivot's largest entry, so that the determinant cannot overflow.
template <class T, bool Hermitian>
class PairInverse {
 public:
  PairInverse(T d11, T d21, T d22)
      : inverse21_(T{1} / d21),
        ratio1_(d11 / conjugate_if<Hermitian>(d21)),
        ratio2_(d22 / d21),
        inverse_determinant_(T{1} / (ratio1_ * ratio2_ - T{1})) {}
  PairInverse(const BlockDiagonal<T>& d, Index k) : PairInverse(d.diagonal(k), d.coupling(k), d.diagonal(k + 1)) {}

  // (x1; x2) := D^-1 (x1; x2)
  void solve_column(T& x1, T& x2) const {
    const T y1 = x1 * conjugate_if<Hermitian>(inverse21_);
    const T y2 = x2 * inverse21_;
    x1 = (ratio2_ * y1 - y2) * inverse_determinant_;
    x2 = (ratio1_ * y2 - y1) * inverse_determinant_;
  }

  // (x1 x2) := (x1 x2) D^-1
  void solve_row(T& x1, T& x2) const {
    T y1 = conjugate_if<Hermitian>(x1), y2 = conjugate_if<Hermitian>(x2);
    solve_column(y1, y2);
    x1 = conjugate_if<Hermitian>(y1);
    x2 = conjugate_if<Hermitian>(y2);
  }

 private:
  T inverse21_;
  T ratio1_;
  T ratio2_;
  T inverse_determinant_;
};

// W := X D
template <bool Hermitian, class T>
void multiply_by_diagonal(ConstView<T> x, const BlockDiagonal<T>& d, MatrixView<T> w) {
  for (Index k = 0; k < x.cols; ++k) {
    const T d11 = d.diagonal(k);
    if (!d.is_pair(k)) {
      for (Index i = 0; i < x.rows; ++i) w(i, k) = x(i, k) * d11;
      continue;
    }
    const T d21 = d.coupling(k), d12 = conjugate_if<Hermitian>(d21), d22 = d.diagonal(k + 1);
    for (Index i = 0; i < x.rows; ++i) {
      const T x1 = x(i, k), x2 = x(i, k + 1);
      w(i, k) = x1 * d11 + x2 * d21;
      w(i, k + 1) = x1 * d12 + x2 * d22;
    }
    ++k;
  }
}

// X := X D^-1
template <bool Hermitian, class T>
void divide_by_diagonal(MatrixView<T> x, const BlockDiagonal<T>& d) {
  for (Index k = 0; k < x.cols; ++k) {
    if (!d.is_pair(k)) {
      const T inverse = T{1} / d.diagonal(k);
      for (Index i = 0; i < x.rows; ++i) x(i, k) *= inverse;
      continue;
    }
    const PairInverse<T, Hermitian> inverse(d, k);
    for (Index i = 0; i < x.rows; ++i) inverse.solve_row(x(i, k), x(i, k + 1));
    ++k;
  }
}

// Bunch-Kaufman interchanges touch only the trailing part, so the stored block is not a triangular factor. This makes
// one: the strict lower triangle of `l` becomes that of the unit L with P A P^T = L D L^T, P being all interchanges.
template <class T>
void unit_factor_of_bunch_kaufman(ConstView<T> block, const Index* ipiv, MatrixView<T> l) {
  for (Index k = 0; k < block.cols;) {
    const Index last = ipiv[k] < 0 ? k + 1 : k;
    const Index p = std::abs(ipiv[k]) - 1;
    if (p != last) {
      for (Index j = 0; j < k; ++j) std::swap(l(last, j), l(p, j));
    }
    for (; k <= last; ++k) {
      for (Index i = k + 1; i < block.rows; ++i) l(i, k) = i > last ? block(i, k) : T{0};
    }
  }
}

}  // namespace vost
