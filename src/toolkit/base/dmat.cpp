// Dense matrices stored by rows: construction, copies and the arithmetic that needs no library.
#include "vostrel/dmat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

using Size = std::size_t;

// The _5x5 routines work with this order instead of the sizes in the records, which they do not
// check.
constexpr Size kFixedOrder = 5;

// The unsigned m is widened before the multiplication, which could otherwise wrap: 70000 x 70000
// is 4.9e9, past 32 bits.
std::span<double> elements(const dmat* A) { return {A->val, Size{A->m} * A->n}; }
// A const record still gives writable elements, because the constness covers the pointer val and
// not what it points to.
double& at(const dmat* A, Size i, Size j) { return A->val[i * A->n + j]; }

// Calls visit(i, j, a_ij) row by row.
template <class Visit>
void for_each_element(const dmat* A, Visit visit) {
  for (Size i = 0; i < A->m; ++i) {
    for (Size j = 0; j < A->n; ++j) visit(i, j, at(A, i, j));
  }
}

// Leaves perm null, which marks the matrix as not factored and keeps a later dmat_free from
// releasing the array twice.
void release_pivots(dmat* A) { std::free(std::exchange(A->perm, nullptr)); }

void copy_pivots(dmat* B, const dmat* A) {
  // Releasing the pivots of B first would destroy those of A when both are one matrix.
  if (B == A) return;
  release_pivots(B);
  if (!A->perm) return;
  // In a transposed copy the row counts may differ. The room covers the larger one, while A->m
  // entries are filled.
  B->perm = allocate<int>(std::max(A->m, B->m));
  std::copy_n(A->perm, A->m, B->perm);
}

// C := A B of an m x depth and a depth x n matrix. With constant sizes the compiler writes the loops out.
[[gnu::always_inline]] inline void multiply(const double* a, const double* b, double* c, Size m, Size depth, Size n) {
  for (Size i = 0; i < m; ++i) {
    for (Size j = 0; j < n; ++j) {
      double sum = 0.0;
      for (Size k = 0; k < depth; ++k) sum += a[i * depth + k] * b[k * n + j];
      c[i * n + j] = sum;
    }
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// The product is formed as an Offset, since 50000 x 50000 = 2.5e9 would overflow an int.
dmat* dmat_new(int m, int n) { return dmat_new_from(m, n, allocate<double>(Offset{m} * n)); }

// The record takes over values without a copy. dmat_free passes them to std::free, so an array
// that belongs to someone else calls for dmat_free_struct instead.
dmat* dmat_new_from(int m, int n, double* values) {
  dmat* const A = allocate<dmat>(1);
  dmat_init_from(A, m, n, values);
  return A;
}

// Leaves val null, so the caller must set it before an element is touched.
void dmat_init(dmat* A, int m, int n) { dmat_init_from(A, m, n, nullptr); }

void dmat_init_from(dmat* A, int m, int n, double* values) {
  *A = {static_cast<unsigned>(m), static_cast<unsigned>(n), values, nullptr};
}

void dmat_free(dmat* A) {
  if (!A) return;
  std::free(A->perm);
  std::free(A->val);
  std::free(A);
}

// Releases the record alone; val and perm stay with whoever else holds them.
void dmat_free_struct(dmat* A) { std::free(A); }

void dmat_init_value(dmat* A, double value) { std::ranges::fill(elements(A), value); }

// The pivots go too, because they describe factors that the zeros have just overwritten.
void dmat_clear(dmat* A) {
  dmat_init_value(A, 0.0);
  release_pivots(A);
}

void dmat_ident(dmat* A) {
  TOOLKIT_ASSERT(A);
  TOOLKIT_ASSERT(A->m == A->n);
  dmat_clear(A);
  for (Size i = 0; i < A->m; ++i) at(A, i, i) = 1.0;
}

dmat* dmat_copy(const dmat* A) {
  TOOLKIT_ASSERT(A);
  dmat* const B = dmat_new(static_cast<int>(A->m), static_cast<int>(A->n));
  dmat_copy_to(B, A);
  return B;
}

void dmat_copy_to(dmat* B, const dmat* A) {
  TOOLKIT_ASSERT(A && B);
  TOOLKIT_ASSERT(A->m == B->m && A->n == B->n);
  std::ranges::copy(elements(A), B->val);
  copy_pivots(B, A);
}

// B must be another matrix. In place, writing a_01 to (1, 0) would destroy a_10 before it is read;
// dmat_trans swaps instead.
void dmat_copy_trans_to(dmat* B, const dmat* A) {
  TOOLKIT_ASSERT(A && B);
  TOOLKIT_ASSERT(A->m == B->n && A->n == B->m);
  for_each_element(A, [&](Size i, Size j, double a) { at(B, j, i) = a; });
  copy_pivots(B, A);
}

void dmat_trans(dmat* A) {
  TOOLKIT_ASSERT(A);
  TOOLKIT_ASSERT(A->m == A->n);
  for (Size i = 0; i < A->m; ++i) {
    // Stopping below the diagonal swaps each pair once; a full sweep would swap it back.
    for (Size j = 0; j < i; ++j) std::swap(at(A, i, j), at(A, j, i));
  }
}

// S packs its upper triangle by rows: for order 3 the six values are (0,0), (0,1), (0,2), (1,1),
// (1,2), (2,2). F takes the shape of S, but its array must already have room for the full square.
void dmat_copy_to_full_from_sym(dmat* F, const dmat* S) {
  F->m = S->m;
  F->n = S->n;
  const double* packed = S->val;
  for (Size i = 0; i < S->n; ++i) {
    for (Size j = i; j < S->n; ++j) at(F, i, j) = at(F, j, i) = *packed++;
  }
}

void dmat_copy_to_sym_from_full(dmat* S, const dmat* F) {
  const Size order = S->n;
  double* packed = S->val;
  // Row i starts at its diagonal element and gives order - i values. For order 3, row 1 copies two
  // values from position 4.
  for (Size i = 0; i < order; ++i) packed = std::copy_n(F->val + i * order + i, order - i, packed);
}

// Ignores the pattern of S, so S must store every element, zeros included, row by row in column
// order.
void smat_into_dmat(const smat* S, dmat* A) { std::copy_n(S->a, elements(A).size(), A->val); }

void dmat_from_smat(dmat* A, const smat* S, int trans) {
  const bool transposed = trans == 1;
  TOOLKIT_ASSERT(S->sym == 0);
  TOOLKIT_ASSERT(transposed ? A->n == S->m && A->m == S->n : A->m == S->m && A->n == S->n);
  dmat_clear(A);
  for (Index i = 0; i < S->m; ++i) {
    // Entries are assigned, not added, so of duplicates the last one stays.
    for (const auto [j, a] : row(S, i)) (transposed ? at(A, j, i) : at(A, i, j)) = a;
  }
}

dmat* dmat_get_diag_block_from_smat(const smat* S, int size, int offset) {
  dmat* const block = dmat_new(size, size);
  dmat_clear(block);
  // A block may reach past the last row, and its surplus rows then stay zero. With 10 rows, size 4
  // and offset 8, only rows 8 and 9 are read.
  for (Index i = offset; i < std::min(offset + size, S->m); ++i) {
    for (const auto [j, a] : row(S, i)) {
      if (offset <= j && j < offset + size) at(block, i - offset, j - offset) = a;
    }
  }
  return block;
}

void dmat_print(const dmat* A) {
  for (Size i = 0; i < A->m; ++i) {
    for (Size j = 0; j < A->n; ++j) print("% 8.2f ", at(A, i, j));
    print("\n");
  }
  print("\n");
}

// Takes the largest row sum of absolute values: rows (1, -2) and (3, 4) give 3 and 7, so the norm
// is 7. An empty matrix gives 0.
double dmat_inf_norm(const dmat* A) {
  double largest = 0.0;
  for (Size i = 0; i < A->m; ++i) {
    const vec row = vec_over(A->val + i * A->n, static_cast<Index>(A->n));
    largest = std::max(largest, vec_1_norm(&row));
  }
  return largest;
}

int dmat_equal(const dmat* A, const dmat* B) {
  constexpr double kTolerance = 1e-14;
  // The tolerance is absolute, whatever the size of the values. The negated test also accepts a
  // NaN difference, such as that of two equal infinities.
  const auto agree = [](double a, double b) { return !(std::abs(a - b) > kTolerance); };
  // The shapes are compared first, since a 2 x 3 and a 3 x 2 matrix have equally long arrays.
  return A->m == B->m && A->n == B->n && std::ranges::equal(elements(A), elements(B), agree);
}

void dmat_gemv(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta) {
  const bool transposed = trans == 1;
  TOOLKIT_ASSERT(A->n == x->n);
  TOOLKIT_ASSERT(A->m == y->n);
  TOOLKIT_ASSERT(!transposed || A->m == A->n);
  for (Size i = 0; i < A->m; ++i) {
    double sum = 0.0;
    for (Size k = 0; k < A->n; ++k) sum += (transposed ? at(A, k, i) : at(A, i, k)) * x->v[k];
    // With beta 0 the old y is not read, so it may be unset or hold NaN. x and y must not overlap,
    // because later rows still read x.
    y->v[i] = beta == 0.0 ? sum * alpha : y->v[i] * beta + sum * alpha;
  }
}

// C must be separate from A and B, which are still read while it is written. The caller ensures
// that A->n equals B->m and that C has room for A->m x B->n values.
void dmat_matmul(const dmat* A, const dmat* B, dmat* C) { multiply(A->val, B->val, C->val, A->m, B->m, B->n); }

void dmat_matmul_5x5(const dmat* A, const dmat* B, dmat* C) {
  multiply(A->val, B->val, C->val, kFixedOrder, kFixedOrder, kFixedOrder);
}

void dmat_add(dmat* A, const dmat* B) {
  TOOLKIT_ASSERT(A->m == B->m && A->n == B->n);
  // Each matrix holds its own pivots, so for two distinct ones this means that neither is
  // factored. Sums of factors would not be factors of the sum.
  TOOLKIT_ASSERT(A->perm == B->perm);
  std::ranges::transform(elements(A), elements(B), A->val, std::plus{});
}

void dmat_add_5x5(dmat* A, const dmat* B) {
  std::transform(A->val, A->val + kFixedOrder * kFixedOrder, B->val, A->val, std::plus{});
}

void dmat_scale_scalar(dmat* A, double s) {
  TOOLKIT_ASSERT(A);
  for (double& a : elements(A)) a *= s;
}

void dmat_scale(dmat* A, const vec* l, const vec* r) {
  TOOLKIT_ASSERT(A);
  for_each_element(A, [&](Size i, Size j, double& a) { a *= r->v[j] * l->v[i]; });
}

// It is a scaling from the left of the array read by columns.
void dmat_scale_left(dmat* A, const vec* s) {
  TOOLKIT_ASSERT(A);
  TOOLKIT_ASSERT(A->n == 1 || A->m == A->n);
  TOOLKIT_ASSERT(s->n >= A->m);
  // A single column has j = 0 throughout, so there the row picks the factor.
  for_each_element(A, [&](Size i, Size j, double& a) { a *= s->v[A->n == 1 ? i : j]; });
}

// Reads a[i] as the diagonal element of row i without looking at the pattern, so D must store
// exactly its diagonal, in order.
void dmat_smat_scale_left(dmat* A, const smat* D) {
  TOOLKIT_ASSERT(A);
  for_each_element(A, [&](Size i, Size, double& a) { a *= D->a[i]; });
}

void dmat_smat_scale_right(dmat* A, const smat* D) {
  TOOLKIT_ASSERT(A);
  for_each_element(A, [&](Size, Size j, double& a) { a *= D->a[j]; });
}
