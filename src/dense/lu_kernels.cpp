// Gaussian elimination on a whole block, under three rules for the pivot.
#include "dense/interchanges.h"
#include "dense/pivot_kernels.h"
#include "dense/pivot_search.h"
#include "support/simd.h"

namespace vost {
namespace {

// A22 -= l u^T, with the multipliers l below the pivot and the row u right of it.
template <class T>
void update_trailing_block(MatrixView<T> a, Index k) {
  // Column j lies right of column k, so the two never overlap and __restrict holds; the compiler
  // may then vectorize the inner loop.
  const T* __restrict const multipliers = a.column(k);
  for (Index j = k + 1; j < a.cols; ++j) {
    T* __restrict const column = a.column(j);
    // Row k itself is not written, since i starts below it, so this entry stays behind as part of
    // U.
    const T factor = column[k];
    for (Index i = k + 1; i < a.rows; ++i) column[i] -= multipliers[i] * factor;
  }
}

template <class T>
void eliminate(MatrixView<T> a, Index k) {
  const T pivot = a(k, k);
  // Dividing, not multiplying by 1 / pivot, keeps a tiny pivot usable: in double, 1 / 1e-310
  // overflows, while 1e-310 / 1e-310 is 1.
  for (Index i = k + 1; i < a.rows; ++i) a(i, k) /= pivot;
  update_trailing_block(a, k);
}

// The last of the largest diagonal entries from k on.
template <bool Hermitian, class T>
Index largest_on_diagonal(MatrixView<T> a, Index k) {
  Largest<T> best{k, 0};
  for (Index i = k; i < a.rows; ++i) {
    const Real<T> modulus = Hermitian ? std::abs(std::real(a(i, i))) : std::abs(a(i, i));
    // With >= a later equal entry wins: for 3, -5, 5 from k = 0 the result is 2. A NaN fails the
    // comparison, and if all are NaN, k is returned.
    if (modulus >= best.magnitude) best = {i, modulus};
  }
  return best.index;
}

}  // namespace

template <class T, bool Hermitian>
Index ldlt_diagonal_pivoting(MatrixView<T> a, Index* ipiv, const Perturbation<T>& perturbation) {
  return vectorized([&](auto) {
    for (Index j = 0; j < a.cols; ++j) {
      // Only the lower triangle is read. The mirrored upper one lets the steps below exchange
      // whole rows and columns and update the full trailing block.
      for (Index i = j + 1; i < a.rows; ++i) a(j, i) = conjugate_if<Hermitian>(a(i, j));
    }
    Index perturbed = 0;
    for (Index k = 0; k < a.cols; ++k) {
      const Index p = largest_on_diagonal<Hermitian>(a, k);
      ipiv[k] = p + 1;
      // Whole rows and columns move, so the parts of L and U already computed follow the
      // interchange.
      swap_rows(a, k, p);
      swap_columns(a, k, p);
      if constexpr (Hermitian) a(k, k) = std::real(a(k, k));
      perturbed += perturbation.replace_if_small(a(k, k), k);

      // Only the column is scaled; row k keeps D times L^T or L^H. For the lower triangle 4, 2, 3
      // the multiplier is 0.5, the row keeps 2, and the last pivot is 3 - 0.5 * 2 = 2.
      const T inverse = T{1} / a(k, k);
      for (Index i = k + 1; i < a.rows; ++i) a(i, k) *= inverse;
      update_trailing_block(a, k);
    }
    return perturbed;
  });
}

template <class T>
bool dgetrf_vostrel(MatrixView<T> a, Index* ipiv) {
  return vectorized([&](auto) {
    for (Index k = 0; k < a.cols; ++k) {
      const Index p = first_largest(a.column(k), 1, k, a.rows).index;
      ipiv[k] = p + 1;
      swap_rows(a, k, p);
      // The search falls back to k when it finds nothing above zero, so a zero column ends here,
      // with the block partly factored and later entries of ipiv unset. A NaN pivot passes.
      if (a(k, k) == T{0}) return false;
      eliminate(a, k);
    }
    return true;
  });
}

template <class T>
Index dgetc2_vostrel(MatrixView<T> a, Index* ipiv, Index* jpiv, const Perturbation<T>& perturbation) {
  return vectorized([&](auto) {
    Index perturbed = 0;
    for (Index k = 0; k < a.cols; ++k) {
      // The last step has a single candidate, so it needs no search.
      const Position p = k + 1 < a.cols ? largest_entry(a, k) : Position{k, k};
      ipiv[k] = p.row + 1;
      jpiv[k] = p.column + 1;
      swap_rows(a, k, p.row);
      swap_columns(a, k, p.column);
      // This must precede the elimination, which divides by the pivot.
      perturbed += perturbation.replace_if_small(a(k, k), k);
      eliminate(a, k);
    }
    return perturbed;
  });
}

// The definitions are visible only in this file, so a further scalar type needs its own line here
// to link.
template Index ldlt_diagonal_pivoting<float, false>(MatrixView<float>, Index*, const Perturbation<float>&);
template Index ldlt_diagonal_pivoting<double, false>(MatrixView<double>, Index*, const Perturbation<double>&);
template Index ldlt_diagonal_pivoting<Complex, false>(MatrixView<Complex>, Index*, const Perturbation<Complex>&);
template Index ldlt_diagonal_pivoting<Complex, true>(MatrixView<Complex>, Index*, const Perturbation<Complex>&);
template bool dgetrf_vostrel(MatrixView<float>, Index*);
template bool dgetrf_vostrel(MatrixView<double>, Index*);
template bool dgetrf_vostrel(MatrixView<Complex>, Index*);
template Index dgetc2_vostrel(MatrixView<float>, Index*, Index*, const Perturbation<float>&);
template Index dgetc2_vostrel(MatrixView<double>, Index*, Index*, const Perturbation<double>&);
template Index dgetc2_vostrel(MatrixView<Complex>, Index*, Index*, const Perturbation<Complex>&);

}  // namespace vost
