// MINRES: iterates of least residual, from the QR factorization of the Lanczos matrix.
#include "toolkit/krylov/lanczos.h"

// Solves a symmetric system by MINRES, starting from x = 0. solve_minres checks and clears x, and
// run_minres builds the Lanczos process from b. It lets reason_not_to_start refuse the problem
// before any step. Otherwise iterate advances the process, rotates each new column of the Lanczos
// matrix into the QR factorization and corrects x. Both share one Summary: iterate writes the step
// count and residual norm into it and returns the status that run_minres stores there.
const char* const minres_msg[10] = {
    "beta2 = 0.  If M = I, b and x are eigenvectors of A",
    "beta1 = 0.  The exact solution is  x = 0",
    "Requested accuracy achieved, as determined by rtol",
    "Reasonable accuracy achieved, given eps",
    "x has converged to an eigenvector",
    "Acond has exceeded 0.1/eps",
    "The iteration limit was reached",
    "A does not define a symmetric matrix",
    "M does not define a symmetric matrix",
    "M does not define a pos-def preconditioner",
};

namespace vost::toolkit::lanczos {
namespace {

// A symmetric operator B has (B u)^T (B u) = u^T B (B u).
template <class Apply>
bool acts_symmetrically(const vec* u, Apply&& apply) {
  // Only the one vector u is tried, so true means no more than that u shows no asymmetry. For B =
  // [0 1; 0 0] and u = (1, 1), B u = (1, 0) and B (B u) = 0, so 1 is compared with 0 and the
  // answer is false.
  Vec<> start(length(u)), once(length(u)), twice(length(u));
  vec_copy(start, u);
  apply(once, start);
  apply(twice, once);
  const double square = dot(once, once);
  return !(std::abs(square - dot(start, twice)) > (square + kEpsilon) * std::cbrt(kEpsilon));
}

// The cheap tests on the process come first, and the two symmetry tests, which apply M and A twice
// each, run only for a nonzero right-hand side. An empty result lets the iteration start.
std::optional<Status> reason_not_to_start(const KrylovProblem& problem, const Process& process) {
  if (process.failed()) return Status::kIndefiniteM;
  if (!process.has_finite_values()) return Status::kNotFinite;
  if (process.beta() == 0) return Status::kZeroRhs;
  if (!acts_symmetrically(problem.b, [&](vec* y, const vec* u) { precondition(y, problem.P, u); })) {
    return Status::kUnsymmetricM;
  }
  if (!acts_symmetrically(process.y(), [&](vec* y, const vec* u) { multiply(y, problem.A, u); })) {
    return Status::kUnsymmetricA;
  }
  return {};
}

Status iterate(const KrylovProblem& problem, Process& process, Summary& summary) {
  const double beta1 = process.beta(), b_norm = norm2(problem.b);
  TOOLKIT_STAT("Norm of RHS:       %e", b_norm);
  TOOLKIT_STAT("Residual norm:     %e", beta1);

  Vec<> x(problem.x), w(x.size()), older_w(x.size());
  Rotations factor;
  Estimates estimates{.rhs1 = beta1};
  double phi_bar = beta1, previous_relative_residual = 1;
  while (true) {
    // Counted before the work, so a step that fails is included.
    const bool first = ++summary.iterations == 1;
    process.step();
    if (process.failed()) return Status::kUnsymmetricA;
    if (!process.has_finite_values()) return Status::kNotFinite;
    estimates.add_column(process, first);
    if (first) estimates.seed(process.alpha());

    // The new direction needs the epsilon of the previous column, so it is saved before the
    // rotations move on.
    const double old_epsilon = factor.epsilon;
    factor.apply(process.alpha(), process.beta());
    factor.eliminate(process.beta());
    if (factor.gamma == 0) return Status::kIllConditioned;
    // The oldest direction is overwritten by the new one, and the swap then makes w the newest and
    // older_w the one before it.
    older_w = (process.v() - old_epsilon * older_w - factor.delta * w) / factor.gamma;
    swap(w, older_w);
    // x must take its share before phi_bar shrinks. With phi_bar = 10, c = 0.6 and s = 0.8, x
    // moves by 6 w and a residual of 8 is left.
    x += (factor.c * phi_bar) * w;
    phi_bar *= factor.s;

    estimates.substitute(factor);
    estimates.summarise(summary);
    summary.r_norm = phi_bar;
    TOOLKIT_STAT("[MINRES step %3d,  rel.res: %.3e,  rate: %2.3f]", summary.iterations, summary.relative_residual(),
                 summary.relative_residual() / previous_relative_residual);
    previous_relative_residual = summary.relative_residual();
    // b is an eigenvector if A v is alpha v but for rounding.
    if (first && process.beta() <= 10 * kEpsilon * std::hypot(process.alpha(), process.beta())) {
      // x and the summary already hold this step, so nothing is lost by leaving here.
      return Status::kEigenvectorRhs;
    }
    if (const auto reason = summary.reason_to_stop(problem.tolerance, problem.max_iters)) return *reason;
  }
}

// From x = 0.
KrylovResult run_minres(const KrylovProblem& problem) {
  TOOLKIT_STAT("[MINRES start (%s prec.)]", name_of(problem.P));
  const Stopwatch stopwatch;
  Process process(problem.A, problem.P, problem.b, 0);
  // Those of x = 0, which a run without steps keeps.
  Summary summary{.status = Status::kIterationLimit, .r_norm = process.beta(), .beta1 = process.beta()};
  if (const auto refusal = reason_not_to_start(problem, process)) {
    summary = Summary::refusal(*refusal);
  } else if (problem.max_iters > 0) {
    // iterate tests the limit only after a step, so a limit of zero has to be caught by the
    // condition above.
    summary.status = iterate(problem, process, summary);
  }
  summary.log("MINRES", minres_msg, stopwatch.seconds());
  return {summary.iterations, summary.relative_residual(), krylov_status(summary.status)};
}

}  // namespace
}  // namespace vost::toolkit::lanczos

using namespace vost::toolkit;

int solve_minres(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  check_real_system(A, x, b);
  const KrylovProblem problem{.A = A, .x = vec_clear(x), .b = b, .P = P, .max_iters = maxiter, .tolerance = eps};
  const auto run = [](const KrylovProblem& attempt) { return lanczos::run_from_start(attempt, lanczos::run_minres); };
  return report(problem, run, S);
}
