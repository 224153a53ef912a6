// Dense matrices stored by columns, and the sort of their eigenvalues.
#include "vostrel/dm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/lapack_by_value.h"

namespace vost::toolkit {
namespace {

// Columns lie ld apart, which need not equal the number of rows.
double* column(const dm* D, Index j) { return D->val + Offset{j} * D->ld; }

// The vector of D's height that begins at `first`.
vec as_column(const dm* D, double* first) { return vec_over(first, std::max(D->m, 0)); }

// Modified Gram-Schmidt against the first `count` columns.
void orthogonalise(const dm* D, Index count, double* values, double* h, Index passes) {
  vec v = as_column(D, values);
  for (Index pass = 0; pass < passes; ++pass) {
    for (Index j = 0; j < count; ++j) {
      const vec basis = as_column(D, column(D, j));
      // Taken from v as the earlier columns have left it, not from the original v. There is no
      // division by the column's norm, so the columns must have unit length.
      const double coefficient = vec_dot(&basis, &v);
      vec_axpy(&v, -coefficient, &basis, &v);
      // Adds up over the passes, so h holds the total coefficients, provided that the caller has
      // cleared it.
      if (h) h[j] += coefficient;
    }
  }
}

// Meaningful once D is factored, when the diagonal holds the pivots of U.
bool has_zero_pivot(const dm* D) {
  for (Index j = 0; j < std::min(D->m, D->n); ++j) {
    if (column(D, j)[j] == 0.0) return true;
  }
  return false;
}

// Partitions around the last value, and returns where that lands.
Index partition(double* a, Index* idx, Index lo, Index hi) {
  const auto exchange = [&](Index p, Index q) {
    std::swap(a[p], a[q]);
    std::swap(idx[p], idx[q]);
  };
  const double pivot = a[hi];
  Index i = lo;
  // j starts on the pivot and steps down before each test, so the pivot stays out of the exchanges
  // and stops i at hi at the latest. For 3, 1, 2 the pivot is 2: 3 and 1 change places, then 3 and
  // 2, which leaves 1, 2, 3 and returns lo + 1.
  for (Index j = hi;; ++i) {
    while (a[i] < pivot) ++i;
    do --j;
    while (j > i && !(a[j] <= pivot));
    if (j <= i) break;
    exchange(i, j);
  }
  exchange(i, hi);
  return i;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

dm* dm_new(int m, int n) {
  auto* const D = static_cast<dm*>(std::malloc(sizeof(dm)));
  if (!D) return nullptr;
  // A negative size counts as 0.
  const Offset size = Offset{std::max(m, 0)} * std::max(n, 0);
  *D = {.val = allocate_zeroed<double>(size),
        .m = m,
        .n = n,
        .ld = m,
        .size = static_cast<int>(size),
        .ipiv = allocate<int>(std::max({m, n, 0})),
        .factored = 0};
  return D;
}

void dm_free(dm** D) {
  if (!D || !*D) return;
  std::free((*D)->val);
  std::free((*D)->ipiv);
  // Clears the caller's pointer, so a second call does nothing.
  std::free(std::exchange(*D, nullptr));
}

// v becomes a view of the column, valid while D lives. Writing through it leaves the factored flag
// as it is.
void dm_assign_vector(const dm* D, vec* v, int j) { *v = as_column(D, column(D, j)); }

void dm_copy(const dm* src, dm* dst) { dm_copy_sub_matrix(src, dst, src->m, src->n, 0, 0); }

// The origin (row0, col0) is in src; the part lands at the top left of dst. Writing new values
// ends any factorisation of dst, so the flag is cleared, as in the other functions here that
// overwrite values.
void dm_copy_sub_matrix(const dm* src, dm* dst, int rows, int cols, int row0, int col0) {
  for (Index j = 0; j < cols; ++j) std::copy_n(column(src, col0 + j) + row0, rows, column(dst, j));
  dst->factored = 0;
}

void dm_copy_from_columns(dm* dst, const dm* src, const int* columns, int k) {
  for (Index t = 0; t < k; ++t) std::copy_n(column(src, columns[t]), src->m, column(dst, t));
  dst->factored = 0;
}

void dm_set(dm* D, double value) { dm_set_sub_matrix(D, D->m, D->n, 0, 0, value); }

void dm_set_sub_matrix(dm* D, int rows, int cols, int row0, int col0, double value) {
  for (Index j = 0; j < cols; ++j) std::fill_n(column(D, col0 + j) + row0, rows, value);
  D->factored = 0;
}

int dm_gemm(char transa, char transb, const dm* A, const dm* B, dm* C, double alpha, double beta) {
  // The inner dimension is taken from op(A), but the size of the product comes from C, which must
  // have it beforehand.
  const Index depth = transa == 'N' || transa == 'n' ? A->n : A->m;
  c_dgemm(transa, transb, C->m, C->n, depth, alpha, A->val, A->ld, B->val, B->ld, beta, C->val, C->ld);
  C->factored = 0;
  return 0;
}

int dm_gemv(char trans, const dm* A, const vec* x, vec* y, double alpha, double beta) {
  c_dgemv(trans, A->m, A->n, alpha, A->val, A->ld, x->v, 1, beta, y->v, 1);
  return 0;
}

// Factors D in place, once: from then on its values are L and U, not the matrix. Later calls only
// look for a zero pivot. A nonzero result means that D cannot be used to solve.
int dm_check_is_factored(dm* D) {
  if (D->factored) return has_zero_pivot(D);
  int info = 0;
  c_dgetrf(D->m, D->n, D->val, D->ld, D->ipiv, &info);
  D->factored = 1;
  if (info != 0) print("WARNING: dgetrf not successful: %i\n", info);
  return info != 0;
}

// The solution overwrites b. If D is singular, 1 is returned and b is left as it was.
int dm_solve_vec(dm* D, vec* b, char trans) {
  if (dm_check_is_factored(D) != 0) return 1;
  int info = 0;
  c_dgetrs(trans, D->m, 1, D->val, D->ld, D->ipiv, b->v, length(b), &info);
  return info != 0;
}

void dm_orthogonalise_vector(const dm* D, vec* v, double* h, int passes) { orthogonalise(D, D->n, v->v, h, passes); }

// Works against the columns before k only, and does not normalise the result.
void dm_orthogonalise_column(dm* D, int k, double* h, int passes) {
  orthogonalise(D, k, column(D, k), h, passes);
  D->factored = 0;
}

// Goes from left to right, because orthogonalise needs the columns before j to have unit length
// already.
void dm_orthonormalise(dm* D) {
  for (Index j = 0; j < D->n; ++j) {
    dm_orthogonalise_column(D, j, nullptr, 1);
    vec v = as_column(D, column(D, j));
    vec_scale(&v, 1.0 / vec_euclid_norm(&v));
  }
}

void quicksort_double_int(double* a, int* idx, int lo, int hi) {
  // Recursing into the smaller part keeps the depth logarithmic.
  while (lo < hi) {
    const Index pivot = partition(a, idx, lo, hi);
    if (pivot - lo < hi - pivot) {
      // The exchange passes the old lo to the call and moves this loop on to the larger part. With
      // 0 to 9 and the pivot at 2, the call sorts 0 to 1 and the loop goes on with 3 to 9.
      quicksort_double_int(a, idx, std::exchange(lo, pivot + 1), pivot - 1);
    } else {
      quicksort_double_int(a, idx, pivot + 1, std::exchange(hi, pivot - 1));
    }
  }
}

// Sorts by rising modulus and keeps conjugate pairs together, which must be adjacent in the input.
// Only the first of a pair is sorted, so mod ends up with one value a pair and does not line up
// with idx.
void ils_sort_eigenvalues(const double* re, const double* im, double* mod, int* idx, int n) {
  const auto opens_pair = [&](Index e) { return im[e] != 0.0 && e + 1 < n; };
  Index count = 0;
  for (Index e = 0; e < n; e += opens_pair(e) ? 2 : 1) {
    idx[count] = e;
    mod[count++] = c_dlapy2(re[e], im[e]);
  }
  quicksort_double_int(mod, idx, 0, count - 1);
  // From the back, so that the partners can be put in without a second array.
  for (Index end = n; count > 0;) {
    // Filling from the end never overwrites an unread entry, since each one left needs at least
    // one place. For 5, 2i, -2i the sorted idx is 1, 0: 0 goes to the last place, then 2 and 1
    // before it, which gives 1, 2, 0.
    const Index e = idx[--count];
    if (opens_pair(e)) idx[--end] = e + 1;
    idx[--end] = e;
  }
}
