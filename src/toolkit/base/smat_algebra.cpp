// Products, sums and comparisons of sparse matrices, and access to single entries.
#include <algorithm>
#include <limits>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Row by row: each is summed in a dense array, and its columns are sorted once.
template <class T>
smat* multiply(const smat* A, const smat* B) {
  MatrixBuilder<T> product(A->m, B->n, std::max(A->nnz, B->nnz));
  Array<T> sums(B->n);
  // The product row in which each column was last touched. The start of -1 matches no row, so sums
  // needs no clearing between rows.
  Array<Index> last_row(B->n, -1);
  Array<Index> cols;
  for (Index i = 0; i < A->m; ++i) {
    cols.clear();
    for (const auto [k, a] : row<T>(A, i)) {
      for (const auto [j, b] : row<T>(B, k)) {
        // The exchange marks column j as seen in row i and yields the earlier mark: if equal,
        // there is a sum to add to, otherwise a stale one to overwrite. If A's row holds 2 in
        // column 0 and 3 in column 1, and B's rows are (4: 5) and (1: 1, 4: 7), sums[4] becomes
        // 10, then 31, and cols becomes 4, 1.
        if (std::exchange(last_row[j], i) == i) {
          sums[j] += a * b;
        } else {
          sums[j] = a * b;
          cols.push_back(j);
        }
      }
    }
    // Columns arrive in the order in which B's rows bring them, but merge_rows and has_position
    // need them ascending.
    std::ranges::sort(cols);
    for (const Index j : cols) product.append(j, sums[j]);
    product.end_row();
  }
  return product.finish();
}

// Calls visit(j, a + sign b) for each column of either of two sorted rows, in order.
template <class T, class Visit>
void merge_rows(SparseRow<const T> a, double sign, SparseRow<const T> b, Visit visit) {
  Index p = 0;
  Index q = 0;
  while (p < a.size() || q < b.size()) {
    // The size tests come before the column reads, so neither row is read past its end. Columns 1,
    // 4 against 2, 4 are visited as 1, 2, 4, and the shared 4 once with both values.
    if (q == b.size() || (p < a.size() && a.cols[p] < b.cols[q])) {
      visit(a.cols[p], a.vals[p]);
      ++p;
    } else if (p == a.size() || b.cols[q] < a.cols[p]) {
      visit(b.cols[q], sign * b.vals[q]);
      ++q;
    } else {
      visit(a.cols[p], a.vals[p] + sign * b.vals[q]);
      ++p;
      ++q;
    }
  }
}

// A + sign B, of two matrices that are stored alike.
smat* add_signed(const smat* A, double sign, const smat* B) {
  assert_matrix_in_bounds(A);
  assert_matrix_in_bounds(B);
  TOOLKIT_ASSERT(A->m == B->m);
  TOOLKIT_ASSERT(A->n == B->n);
  TOOLKIT_ASSERT(A->is_complex == B->is_complex);
  return with_scalar(A->is_complex, [&]<class T>(T) {
    // The sum takes its storage from A alone, so the callers must see to it that B is stored the
    // same way.
    MatrixBuilder<T> sum(A->m, A->n, std::max(A->nnz, B->nnz), storage_of(A));
    for (Index i = 0; i < A->m; ++i) {
      merge_rows(row<T>(A, i), sign, row<T>(B, i), [&](Index j, T value) { sum.append(j, value); });
      sum.end_row();
    }
    return sum.finish();
  });
}

bool has_position(const smat* A, Index i, Index j) {
  // Symmetric storage holds the upper triangle, so (5, 2) is looked up as (2, 5).
  if (A->sym && i > j) std::swap(i, j);
  return std::ranges::binary_search(columns(A, i), j);
}

bool has_all_positions_of(const smat* A, const smat* B) {
  for (Index i = 0; i < B->m; ++i) {
    for (const Index j : columns(B, i)) {
      // An entry (0, 3) of a symmetric B also stands for (3, 0), which a general A must store
      // separately. The indices are not checked against A's size, so the caller compares the
      // dimensions first.
      if (!has_position(A, i, j) || (B->sym && !has_position(A, j, i))) return false;
    }
  }
  return true;
}

// Returns 1 whether or not the entry is stored. A missing one shows only in the value, where both
// parts are absent.
int get_element(const smat* A, Index i, Index j, double absent, double* re, double* im) {
  TOOLKIT_ASSERT(0 <= i && i < A->m);
  TOOLKIT_ASSERT(0 <= j && j < A->n);
  if (A->sym && i > j) std::swap(i, j);
  TOOLKIT_ASSERT(A->ia[i] <= A->ia[i + 1]);
  const auto cols = columns(A, i);
  // Stops at column j or at the first one beyond it, so the find must still be compared with j.
  const auto found = std::ranges::find_if(cols, [j](Index col) { return col >= j; });
  Complex value(absent, absent);
  if (found != cols.end() && *found == j) {
    with_scalar(A->is_complex, [&]<class T>(T) { value = row<T>(A, i).vals[found - cols.begin()]; });
  }
  *re = value.real();
  *im = value.imag();
  return 1;
}

// The sums of squares of the first `rows` rows, over the columns from `first_col`.
vec* row_squares(const smat* B, Index rows, Index first_col) {
  // One element for each row of B, and those from `rows` on stay zero.
  vec* const sums = vec_new_zero(B->m, B->is_complex);
  with_scalar(sums->is_complex, [&]<class T>(T) {
    for (Index i = 0; i < std::min(rows, B->m); ++i) {
      for (const auto [j, b] : row<T>(B, i)) {
        // The square is taken without conjugation, so a complex B gives the diagonal of B B^T, not
        // of B B^H.
        if (j >= first_col) values<T>(sums)[i] += b * b;
      }
    }
  });
  return sums;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* smat_matmul(const smat* A, const smat* B) {
  TOOLKIT_ASSERT(A != NULL && B != NULL);
  // The row walk in multiply sees stored entries only, and a symmetric factor would lack its lower
  // triangle.
  TOOLKIT_ASSERT(A->sym == 0 && B->sym == 0);
  TOOLKIT_ASSERT(A->is_complex == B->is_complex);
  TOOLKIT_ASSERT(A->n == B->m);
  // A's columns choose the rows of B.
  assert_matrix_in_bounds(A);
  assert_matrix_in_bounds(B);
  return A->is_complex ? multiply<Complex>(A, B) : multiply<double>(A, B);
}

smat* smat_matmul3(const smat* A, const smat* B, const smat* C) {
  // B C is formed first. The temporary lives until the end of the return expression, and thus
  // through the outer product.
  return smat_matmul(A, Owned<smat>(smat_matmul(B, C)));
}

smat* smat_matmul3_ABCt(const smat* A, const smat* B, const smat* C) {
  return smat_matmul3(A, B, Owned<smat>(smat_copy_trans(C)));
}

smat* smat_add(const smat* A, const smat* B) {
  // Matrices stored alike are merged directly, which keeps a symmetric sum symmetric in storage. A
  // mixed pair goes through General first.
  return A->sym == B->sym ? add_signed(A, 1.0, B) : add_signed(General(A), 1.0, General(B));
}

smat* smat_sub(const smat* A, const smat* B) { return add_signed(General(A), -1.0, General(B)); }

vec* smat_matmul_diag_BBt(const smat* B) { return row_squares(B, B->m, 0); }

vec* smat_matmul_diag_BBt_kkt(const smat* B, int k) { return row_squares(B, k, k); }

int smat_equal(const smat* A, const smat* B) {
  constexpr double kTolerance = 1e-32;
  if (A->m != B->m || A->n != B->n) return 0;
  // The symmetric one is expanded in a copy, and the second call then compares two general
  // matrices.
  if (A->sym != B->sym) {
    const Owned<smat> expanded(smat_copy(A->sym ? A : B));
    smat_to_full_structure(expanded, 1, nullptr);  // in place, where a missing diagonal entry is no cause for a warning
    return smat_equal(expanded, A->sym ? B : A);
  }
  const Owned<smat> difference(add_signed(A, -1.0, B));
  bool equal = true;
  // An entry stored in one matrix alone is compared with zero, so a stored zero equals a missing
  // entry. The bound is absolute: 1.0 and the next larger double differ by 2.2e-16 and count as
  // unequal, as does a NaN.
  for_each_entry(difference, [&](Index, Index, auto value) { equal = equal && modulus(value) <= kTolerance; });
  return equal;
}

int smat_equal_structure(const smat* A, const smat* B) {
  return A->m == B->m && A->n == B->n && has_all_positions_of(A, B) && has_all_positions_of(B, A);
}

int smat_get_ij_elem(const smat* A, int i, int j, double* re, double* im) {
  TOOLKIT_ASSERT(A->is_complex == 0 || A->is_complex == 1);
  return get_element(A, i, j, 0.0, re, im);
}

// Missing entries give the smallest positive normal double, which tells them from a stored zero.
int smat_get_ij_elem_ex(const smat* A, int i, int j, double* re, double* im) {
  return get_element(A, i, j, std::numeric_limits<double>::min(), re, im);
}
