// Gauss-Seidel sweeps, and the method that repeats them.
#include "toolkit/base/relaxation.h"
#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {
namespace {

// Solves equation i for x_i.
void relax(const smat* A, Index i, double* x, double rhs) {
  const auto [product, diagonal] = split_row(A, i, x);
  x[i] = (rhs - product) / (diagonal ? *diagonal : 0.0);
}

// The entries left of the diagonal are not stored, so each row hands its share to the right-hand sides of later ones.
// Those shares serve the backward sweep too, which reaches a row before the unknowns to its left have changed again.
void sweep_upper_triangle(const smat* A, double* x, const vec* b) {
  Array<double> rhs(b->v, b->v + A->m);
  for (Index i = 0; i < A->m; ++i) {
    relax(A, i, x, rhs[i]);
    for (const auto [j, a] : row(A, i)) {
      if (j != i) rhs[j] -= a * x[i];
    }
  }
  for (Index i = A->m - 1; i >= 0; --i) relax(A, i, x, rhs[i]);
}

// Forward sweeps until |b - A x| <= tol, which each one measures anew.
KrylovResult repeat_sweeps(const KrylovProblem& problem) {
  const Vec<> r(problem.A->m);
  const double b_norm = norm2(problem.b);
  double previous = residual(r, problem.A, problem.x, problem.b);
  for (int k = 1;; ++k) {
    gs_iter(problem.A, problem.x, problem.b);
    const double norm = residual(r, problem.A, problem.x, problem.b);
    print("[GS step %3d, res.: %e, rate: %e] \n", k, norm, norm / previous);
    const double relative_residual = norm / (b_norm > 0 ? b_norm : 1.0);
    if (norm <= problem.tolerance) return {k, relative_residual, KrylovStatus::kConverged};
    if (k >= problem.max_iters) return {k, relative_residual, KrylovStatus::kIterationLimit};
    previous = norm;
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void gs_iter_from_to(const smat* A, vec* x, const vec* b, int from, int to) {
  TOOLKIT_ASSERT(A->sym == 0);
  TOOLKIT_ASSERT_AS(from >= 0 && A->m >= from, "A->m >= from");
  TOOLKIT_ASSERT(A->m >= to);
  for (Index i = from; i < to; ++i) relax(A, i, x->v, b->v[i]);
}

void gs_iter(const smat* A, vec* x, const vec* b) { gs_iter_from_to(A, x, b, 0, A->m); }

void sgs_iter(const smat* A, vec* x, const vec* b) {
  if (A->sym) return sweep_upper_triangle(A, x->v, b);
  gs_iter(A, x, b);
  for (Index i = A->m - 1; i >= 0; --i) relax(A, i, x->v, b->v[i]);
}

int solve_gs(const smat* A, vec* x, const vec* b, struct precon*, int maxiter, solver* S, double eps) {
  TOOLKIT_ASSERT(!A->sym);
  check_real_system(A, x, b);
  const KrylovProblem problem{
      .A = A, .x = x, .b = b, .max_iters = maxiter, .criterion = QIRA_SC_ABSOLUTE, .tolerance = eps};
  return report(problem, repeat_sweeps, S);
}
