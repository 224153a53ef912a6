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

void forward_sweep(const smat* A, double* x, const vec* b, Index from, Index to) {
  for (Index i = from; i < to; ++i) relax(A, i, x, b->v[i]);
}

// A sweep reads every column of the rows that it relaxes, and x and b by them.
void assert_sweeps(const smat* A, const vec* x, const vec* b) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_ASSERT(A->m == A->n && x->n == A->n && b->n == A->m);
}

bool has_pivot(const smat* A, Index i) {
  const Index k = find_entry(A, i, i);
  return k != kNotStored && A->a[k] != 0;
}

// The first row that stores no nonzero diagonal entry, whose equation a sweep cannot solve for its unknown, or m.
Index first_row_without_pivot(const smat* A) {
  Index i = 0;
  while (i < A->m && has_pivot(A, i)) ++i;
  return i;
}

// Forward sweeps until |b - A x| <= tol, which each one measures anew. A residual that is not finite is a breakdown,
// which leaves the x before it.
KrylovResult repeat_sweeps(const KrylovProblem& problem) {
  const smat* const A = problem.A;
  const Vec<> r(A->m);
  Vec<> previous_x(A->m), x(problem.x);
  const double b_norm = norm2(problem.b);
  const auto relative = [&](double norm) { return norm / (b_norm > 0 ? b_norm : 1.0); };
  double previous = residual(r, A, problem.x, problem.b);
  if (!is_finite(previous)) return {0, relative(previous), KrylovStatus::kBreakdown};
  for (int k = 1;; ++k) {
    previous_x = x;
    forward_sweep(A, x.data(), problem.b, 0, A->m);
    const double norm = residual(r, A, problem.x, problem.b);
    print("[GS step %3d, res.: %e, rate: %e] \n", k, norm, norm / previous);
    if (!is_finite(norm)) {
      x = previous_x;
      return {k, relative(previous), KrylovStatus::kBreakdown};
    }
    if (norm <= problem.tolerance) return {k, relative(norm), KrylovStatus::kConverged};
    if (k >= problem.max_iters) return {k, relative(norm), KrylovStatus::kIterationLimit};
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
  assert_sweeps(A, x, b);
  forward_sweep(A, x->v, b, from, to);
}

void gs_iter(const smat* A, vec* x, const vec* b) { gs_iter_from_to(A, x, b, 0, A->m); }

void sgs_iter(const smat* A, vec* x, const vec* b) {
  assert_sweeps(A, x, b);
  if (A->sym) return sweep_upper_triangle(A, x->v, b);
  forward_sweep(A, x->v, b, 0, A->m);
  for (Index i = A->m - 1; i >= 0; --i) relax(A, i, x->v, b->v[i]);
}

int solve_gs(const smat* A, vec* x, const vec* b, struct precon*, int maxiter, solver* S, double eps) {
  TOOLKIT_ASSERT(!A->sym);
  check_real_system(A, x, b);
  assert_sweeps(A, x, b);
  const KrylovProblem problem{
      .A = A, .x = x, .b = b, .max_iters = maxiter, .criterion = QIRA_SC_ABSOLUTE, .tolerance = eps};
  if (const Index i = first_row_without_pivot(A); i < A->m) {
    TOOLKIT_ERROR("GS: row %d stores no nonzero diagonal entry, so a sweep cannot solve it.", i);
    const auto refusal = [](const KrylovProblem&) { return KrylovResult{.status = KrylovStatus::kBreakdown}; };
    return report(problem, refusal, S);
  }
  return report(problem, repeat_sweeps, S);
}
