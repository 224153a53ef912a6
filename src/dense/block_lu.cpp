// The exported LU factorization of a dense block column, in Crout's order: step k finishes row k of U and column k of
// L.
#include "vostrel/block_lu.h"

#include "dense/interchanges.h"
#include "dense/perturbation.h"
#include "dense/pivot_search.h"

namespace vost {
namespace {

// Factors a block column in place, with row and column interchanges, and carries the block row
// along. Updates are delayed: step k subtracts the products of all earlier steps from row k and
// column k alone, then settles the pivot and divides the column below it, which gives L a unit
// diagonal. The exported functions only adapt the argument types, and report the number of
// replaced pivots.
template <class T>
void subtract_earlier_steps(MatrixView<T> a, MatrixView<T> b, Index k) {
  for (Index j = 0; j < k; ++j) {
    for (Index column = k; column < a.cols; ++column) a(k, column) -= a(k, j) * a(j, column);
    for (Index row = k + 1; row < a.rows; ++row) a(row, k) -= a(row, j) * a(j, k);
    for (Index row = 0; row < b.rows; ++row) b(row, k) -= b(row, j) * a(k, j);
  }
}

template <class T>
Index block_lu(Index m, Index n, T* panel, T* block_row, Index* ipiv, Index* jpiv, Real<T> tol) {
  // b holds its part of U transposed, so an interchange of rows in a is one of columns in b. When
  // n equals m, b is empty.
  const MatrixView<T> a = packed_view(panel, n, m), b = packed_view(block_row, n - m, m);
  const Perturbation<T> perturbation{tol, tol == 0 ? static_cast<Real<T>>(kZeroReplacement) : tol};
  Index replaced = 0;
  for (Index k = 0; k < m; ++k) {
    const Position p = largest_entry(a, k);
    // Entries count from 1 and record the interchange made at step k, not a finished permutation.
    ipiv[k] = p.row + 1;
    jpiv[k] = p.column + 1;
    swap_rows(a, k, p.row);
    if (!b.empty()) swap_columns(b, k, p.row);
    swap_columns(a, k, p.column);

    subtract_earlier_steps(a, b, k);
    replaced += perturbation.replace_if_small(a(k, k), k);
    // The division must follow the replacement, so that L matches the pivot that is stored. For
    // the rows (4 2) and (2 3), step 0 leaves 2 / 4 = 0.5, and step 1 gets the pivot 3 - 0.5 * 2 =
    // 2.
    for (Index row = k + 1; row < n; ++row) a(row, k) /= a(k, k);
  }
  return replaced;
}

}  // namespace
}  // namespace vost

void dblocklu(const int* m, const int* n, double* a, double* b, int* info, int* ipiv, int* jpiv, int* replaced,
              const double* tol) {
  *info = 0;
  *replaced = vost::block_lu(*m, *n, a, b, ipiv, jpiv, *tol);
}

void sblocklu(const int* m, const int* n, float* a, float* b, int* info, int* ipiv, int* jpiv, int* replaced,
              const float* tol) {
  *info = 0;
  *replaced = vost::block_lu(*m, *n, a, b, ipiv, jpiv, *tol);
}

void zblocklu(const int* m, const int* n, double* a, double* b, int* info, int* ipiv, int* jpiv, int* replaced,
              const double* tol) {
  using vost::Complex;
  *info = 0;
  *replaced = vost::block_lu(*m, *n, reinterpret_cast<Complex*>(a), reinterpret_cast<Complex*>(b), ipiv, jpiv, *tol);
}
