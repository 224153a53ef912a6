// Dense matrices stored by rows, through BLAS and LAPACK. These read the arrays by columns, and so see transposes.
#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/lapack.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/dmat.h"
#include "vostrel/lapack_by_value.h"

namespace vost::toolkit {
namespace {

int rows(const dmat* A) { return static_cast<int>(A->m); }
int cols(const dmat* A) { return static_cast<int>(A->n); }

// LAPACK refuses a leading dimension of 0, even for an empty matrix.
int leading(unsigned size) { return std::max(static_cast<int>(size), 1); }

bool is_square(const dmat* A, unsigned order) { return A->m == order && A->n == order; }

// Runs call(work, lwork) twice: to ask for the best size of the work space, and then with it.
template <class Call>
void with_best_workspace(Call call) {
  // Held across both calls, so the size query and the calculation run under the same guard.
  const SerialBlas serial;
  double best = 0.0;
  // An lwork of -1 is LAPACK's size query: the routine stores the best size in work[0], as a
  // double, and calculates nothing.
  call(&best, -1);
  Array<double> work(std::max(static_cast<int>(best), 1));
  call(work.data(), static_cast<int>(work.size()));
}

void stop_on_failure(const char* routine, int info) {
  // LAPACK reports a bad argument as a negative info and a numerical failure, such as a zero
  // pivot, as a positive one. Both end here.
  if (info == 0) return;
  print("Error after %s %d", routine, info);
  stop(ExitStatus::kSolveFailed);
}

// C^T := alpha op(B)^T op(A)^T + beta C^T
void multiply(char transa, char transb, const dmat* A, const dmat* B, dmat* C, double alpha, double beta) {
  // Once factored, val holds the factors in place of the matrix, and a product would use those.
  TOOLKIT_ASSERT(A->perm == NULL && B->perm == NULL);
  // Read by columns, the arrays are transposes, and (A B)^T = B^T A^T, so the operands and their
  // flags change places. For a 2 x 3 A and a 3 x 2 B the call gets sizes 2, 2 and depth 3, with
  // leading dimensions 2 for B and 3 for A.
  c_dgemm(transb, transa, cols(C), rows(C), cols(A), alpha, B->val, leading(B->n), A->val, leading(A->n), beta, C->val,
          leading(C->n));
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void dmat_gemv_blas(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta) {
  TOOLKIT_ASSERT(A->m == A->n);
  // The vectors may be longer than the matrix; entries past its order are left alone.
  TOOLKIT_ASSERT(x->n >= A->n && y->n >= A->n);
  c_dgemv(trans ? 'T' : 'N', rows(A), cols(A), alpha, A->val, leading(A->n), x->v, 1, beta, y->v, 1);
}

void dmat_dgemm(const char* transa, const char* transb, const dmat* A, const dmat* B, dmat* C, double alpha,
                double beta) {
  TOOLKIT_ASSERT(is_square(A, A->m) && is_square(B, A->m) && is_square(C, A->m));
  multiply(*transa, *transb, A, B, C, alpha, beta);
}

// C must not share its array with A or B. Since beta is 0, its old values are not read and may be
// unset.
void dmat_matmul_blas(const dmat* A, const dmat* B, dmat* C) {
  TOOLKIT_ASSERT(A->n == B->m && A->m == B->n && is_square(C, A->m));
  multiply('N', 'N', A, B, C, 1.0, 0.0);
}

void dmat_matmul_ABt(const dmat* A, const dmat* B, dmat* C) { dmat_dgemm("N", "T", A, B, C, 1.0, 0.0); }

void dmat_lu(dmat* A) {
  // Pivots from an earlier factorization are overwritten in place, so refilling val and factoring
  // again needs no new array.
  if (!A->perm) A->perm = allocate<int>(A->m);
  int info = 0;
  c_dgetrf(rows(A), cols(A), A->val, leading(A->m), A->perm, &info);
  stop_on_failure("DGETRF", info);
}

// Needs the factors and pivots that dmat_lu left in A, and replaces b by the solution. A is
// unchanged, so further right-hand sides can follow.
void dmat_lu_solve(const dmat* A, vec* b) {
  TOOLKIT_ASSERT(A->perm != NULL);
  int info = 0;
  c_dgetrs('N', cols(A), 1, A->val, leading(A->m), A->perm, b->v, leading(b->n), &info);
  stop_on_failure("DGETRS", info);
}

// The layout does not matter here, because the inverse of the transpose is the transpose of the
// inverse. A singular matrix already stops in dmat_lu. The pivots stay in perm, so multiply()
// refuses the result until they are released.
int dmat_invert(dmat* A) {
  dmat_lu(A);
  int info = 0;
  with_best_workspace(
      [&](double* work, int lwork) { lapack::dgetri_(cols(A), A->val, leading(A->m), A->perm, work, lwork, info); });
  return info;
}

int dmat_invert_sym(dmat* A) {
  constexpr int kWorkPerRow = 256;
  TOOLKIT_ASSERT(A->perm == NULL);
  const SerialBlas serial;
  const int order = rows(A);
  const int ld = leading(A->m);
  Array<int> pivots(order);
  const OwnedBlock<double> work(allocate<double>(kWorkPerRow * ld));
  int info = 0;
  // The lower triangle by columns is the upper triangle by rows, so just that half of A is read.
  // The pivots are local and perm stays null.
  lapack::dsytrf_('L', order, A->val, ld, pivots.data(), work, kWorkPerRow * ld, info, 1);
  if (info == 0) lapack::dsytri_('L', order, A->val, ld, pivots.data(), work, info, 1);
  // After a failure val holds neither the matrix nor its inverse, so the caller must not go on
  // using it.
  if (info != 0) return info;
  for (Offset i = 1; i < order; ++i) {
    // LAPACK fills one triangle of the inverse; this mirrors it. For order 3, element (2, 0) at
    // position 6 comes from position 2.
    for (Offset j = 0; j < i; ++j) A->val[i * ld + j] = A->val[j * ld + i];
  }
  return 0;
}

int dmat_sym_eigenvalues(dmat* A, vec* w, dmat* Z) {
  constexpr int kWorkPerRow = 26;
  constexpr int kIndicesPerRow = 10;
  constexpr double kTolerance = 1e-16;
  const SerialBlas serial;
  // At least 1, so that an empty matrix still passes valid work sizes.
  const int size = leading(A->m);
  Array<int> supports(2 * size);
  Array<double> work(kWorkPerRow * size);
  Array<int> indices(kIndicesPerRow * size);
  int found = 0;
  int info = 0;
  // Range 'A' asks for the whole spectrum, so the two bounds and two indices after the leading
  // dimension are not read. A is destroyed. Eigenvectors are written by columns, which makes them
  // the rows of Z.
  lapack::dsyevr_('V', 'A', 'U', rows(A), A->val, leading(A->n), 0.0, 0.0, 0, 0, kTolerance, found, w->v, Z->val,
                  leading(Z->n), supports.data(), work.data(), kWorkPerRow * size, indices.data(),
                  kIndicesPerRow * size, info, 1, 1, 1);
  return info;
}

void dmat_generalized_eigenvalues(dmat* A, dmat* B, vec* re, vec* im) {
  TOOLKIT_ASSERT(A && B && A->m == B->m);
  TOOLKIT_ASSERT(re && im && re->n == A->m && im->n == A->m);
  const Owned<vec> beta(vec_new(A->m));
  int info = 0;
  with_best_workspace([&](double* work, int lwork) {
    // Transposing both matrices keeps the eigenvalues, so the layout needs no correction. Both are
    // overwritten. No vectors are asked for, yet their leading dimensions must still be 1 or more.
    lapack::dggev_('N', 'N', rows(A), A->val, leading(A->n), B->val, leading(B->n), re->v, im->v, beta->v, nullptr, 1,
                   nullptr, 1, work, lwork, info, 1, 1);
  });
  // LAPACK returns each eigenvalue as a quotient, with re and im holding the numerators and beta
  // the common denominator.
  vec_scale_vec_recip(re, beta);
  vec_scale_vec_recip(im, beta);
}

void dmat_solve_least_squares(dmat* A, vec* b, double* work, int lwork) {
  const auto solve = [&](double* space, int size) {
    int info = 0;
    // LAPACK sees an n x m transpose, and 'T' turns it back into A. b needs room for max(m, n)
    // values: for a 5 x 2 matrix it brings 5 and returns the solution in the first 2. A is
    // overwritten by its factorization.
    lapack::dgels_('T', cols(A), rows(A), 1, A->val, leading(A->n), b->v, leading(std::max(A->m, A->n)), space, size,
                   info, 1);
  };
  // An lwork of 0 means that the caller brings no work space.
  if (lwork == 0) return with_best_workspace(solve);
  const SerialBlas serial;
  solve(work, lwork);
}

void smat_eigenvalues(const smat*, int, const char*, ...) {
  stop_with_error(ExitStatus::kUnavailable, "ARPACK not available!");
}

void smat_eigenvalues_jdbsym() { stop_with_error(ExitStatus::kUnavailable, "JDBSYM not available!"); }
