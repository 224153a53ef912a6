// Products of a sparse matrix with a vector. They run at every Krylov step, and allocate nothing.
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/vec_result.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"

namespace vost::toolkit {
namespace {

// The entries of A, row after row, with the checks of the caller's row starts and columns where the kernels read them:
// a row's end once a row, a column once an entry, on values already at hand, so that a fault stops a product before it
// reaches memory that is not the vectors'. Each row starts where the one before ended; with the ends in order and none
// past the last, which lies within nnz, every row lies within the stored entries before it is read. Taking the arrays
// once also spares the kernels a reload of them at every row.
template <class T>
class CheckedRows {
 public:
  explicit CheckedRows(const smat* A)
      : ia_(A->ia), ja_(A->ja), a_(as<T>(A->a)), columns_(A->n), end_(A->ia[0]), last_(A->ia[A->m]) {
    TOOLKIT_ASSERT(A->ia[0] >= 0 && A->ia[A->m] <= A->nnz);
    // A symmetric matrix adds to y where it reads x.
    TOOLKIT_ASSERT(!A->sym || A->m == A->n);
  }

  struct Positions {
    Index first;
    Index end;
  };

  // The positions of row i, which follows the row read before it.
  Positions next(Index i) {
    const Index first = std::exchange(end_, ia_[i + 1]);
    TOOLKIT_ASSERT_AS(first <= end_, "A->ia[i] <= A->ia[i + 1]");
    TOOLKIT_ASSERT_AS(end_ <= last_, "A->ia[i + 1] <= A->ia[A->m]");
    return {first, end_};
  }

  Index column(Index k) const {
    const Index j = ja_[k];
    TOOLKIT_ASSERT_AS(static_cast<unsigned>(j) < columns_, "0 <= A->ja[k] && A->ja[k] < A->n");
    return j;
  }

  T value(Index k) const { return a_[k]; }

 private:
  const Index* ia_;
  const Index* ja_;
  const T* a_;
  unsigned columns_;
  Index end_;
  Index last_;
};

// y := alpha A x + beta y
template <class T>
void multiply_general(const smat* A, const T* x, T* y, double alpha, double beta) {
  CheckedRows<T> rows(A);
  for (Index i = 0; i < A->m; ++i) {
    T sum{};
    for (auto [k, end] = rows.next(i); k < end; ++k) sum += rows.value(k) * x[rows.column(k)];
    y[i] = beta == 0.0 ? alpha * sum : beta * y[i] + alpha * sum;
  }
}

// y += alpha A^T x
template <class T>
void add_transposed(const smat* A, const T* x, T* y, double alpha) {
  CheckedRows<T> rows(A);
  for (Index i = 0; i < A->m; ++i) {
    const T xi = alpha * x[i];
    for (auto [k, end] = rows.next(i); k < end; ++k) y[rows.column(k)] += rows.value(k) * xi;
  }
}

// y += alpha A x from the upper triangle. The diagonal entry is mirrored like the others, which saves looking for it;
// the final store to y[i] undoes that.
template <class T>
void add_symmetric(const smat* A, const T* x, T* y, double alpha) {
  CheckedRows<T> rows(A);
  for (Index i = 0; i < A->m; ++i) {
    const T xi = alpha * x[i];
    const T yi = y[i];
    T sum{};
    for (auto [k, end] = rows.next(i); k < end; ++k) {
      const Index j = rows.column(k);
      const T a = rows.value(k);
      sum += a * x[j];
      y[j] += a * xi;
    }
    y[i] = yi + alpha * sum;
  }
}

void assert_same_kind(const smat* A, const vec* x, const vec* y) {
  TOOLKIT_ASSERT(x->is_complex == A->is_complex && y->is_complex == A->is_complex);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

vec* smat_gemv(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && y != NULL);
  TOOLKIT_ASSERT(A->n == x->n);
  TOOLKIT_ASSERT(A->m == y->n);
  assert_same_kind(A, x, y);
  with_scalar(A->is_complex, [&]<class T>(T) {
    if (A->sym) {
      scale_or_clear(y, beta);
      add_symmetric<T>(A, as<T>(x->v), as<T>(y->v), alpha);
    } else {
      multiply_general<T>(A, as<T>(x->v), as<T>(y->v), alpha, beta);
    }
  });
  return y;
}

vec* smat_gemv_trans(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && y != NULL);
  TOOLKIT_ASSERT(A->m == x->n);
  TOOLKIT_ASSERT(A->n == y->n);
  if (A->sym) return smat_gemv(A, x, y, alpha, beta);
  assert_same_kind(A, x, y);
  scale_or_clear(y, beta);
  with_scalar(A->is_complex, [&]<class T>(T) { add_transposed<T>(A, as<T>(x->v), as<T>(y->v), alpha); });
  return y;
}

vec* smat_vecmul(vec* y, const smat* A, const vec* x) {
  TOOLKIT_ASSERT(A != NULL);
  return smat_gemv(A, x, or_zeros(y, A->m, A->is_complex), 1.0, 0.0);
}

vec* smat_vecmul_cpx(vec* y, const smat* A, const vec* x) { return smat_vecmul(y, A, x); }

vec* smat_vecmul_mkl(vec* y, const smat* A, const vec* x) { return smat_vecmul(y, A, x); }

vec* smat_vecmul_trans(vec* y, const smat* A, const vec* x) {
  return smat_gemv_trans(A, x, or_zeros(y, A->n, A->is_complex), 1.0, 0.0);
}

vec* smat_vecaddmul(vec* y, const smat* A, const vec* x) { return smat_gemv(A, x, y, 1.0, 1.0); }

vec* smat_vecaddmul_trans(vec* y, const smat* A, const vec* x) {
  return smat_gemv_trans(A, x, or_zeros(y, A->n, A->is_complex), 1.0, 1.0);
}

vec* smat_calc_residual(vec* r, const smat* A, const vec* x, const vec* b) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && b != NULL);
  TOOLKIT_ASSERT(A->m == x->n);
  TOOLKIT_ASSERT(A->m == b->n);
  return smat_gemv(A, x, vec_copy(r, b), -1.0, 1.0);
}

void smat_damped_jacobi(const smat* mat, vec* v, const vec* rhs, double omega) {
  TOOLKIT_ASSERT(v->n == rhs->n);
  TOOLKIT_ASSERT(mat->m == v->n);
  TOOLKIT_ASSERT(mat->n == v->n);
  // Entry i gathers the couplings of row i until its turn comes, and then holds the new iterate.
  const Owned<vec> next(vec_new_zero(v->n, 0));
  double* const t = next->v;
  CheckedRows<double> rows(mat);
  for (Index i = 0; i < mat->m; ++i) {
    double diag = 0.0;
    double sum = 0.0;
    for (auto [k, end] = rows.next(i); k < end; ++k) {
      const Index j = rows.column(k);
      const double a = rows.value(k);
      if (j == i) {
        diag = a;
        continue;
      }
      sum -= a * v->v[j];
      if (mat->sym) t[j] -= a * v->v[i];
    }
    TOOLKIT_ASSERT(diag != 0);
    t[i] = omega / diag * rhs->v[i] + (1.0 - omega) * v->v[i] + (sum + t[i]) / diag * omega;
  }
  vec_copy(v, next);
}
