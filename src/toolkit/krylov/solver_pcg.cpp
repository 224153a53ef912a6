// Preconditioned conjugate gradients, under the usual stopping rules (PCG) and under a plain one (PCG2).
#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {
namespace {

// Runs preconditioned conjugate gradients under two different loops that share this class for the
// recurrences. The constructor sets r_ to the residual of the starting x, and every step renews
// the direction p_, then moves x_ and r_ along it, with previous_rho_ linking one step to the
// next. run_pcg lets the monitor judge each residual norm, while run_pcg2 compares it with a fixed
// bound. The exported functions pack their arguments into a KrylovProblem and run it through
// report.
class ConjugateGradients {
 public:
  explicit ConjugateGradients(const KrylovProblem& problem)
      : A_(problem.A), P_(problem.P), x_(problem.x), r_(A_->m), z_(A_->m), p_(A_->m), q_(A_->m) {
    start_residual(r_, A_, x_, problem.b);
  }

  double r_norm() const { return norm2(r_); }

  // A step that breaks down leaves x as it was.
  Verdict step() {
    precondition(z_, P_, r_);
    const double rho = dot(r_, z_);
    if (rho == 0) return KrylovStatus::kRhoZero;
    // The first step relies on p_ being zero, which makes p_ = z_ whatever previous_rho_ holds.
    // Later, if rho falls from 8 to 2, a quarter of the old direction is kept.
    p_ = z_ + (rho / previous_rho_) * p_;
    multiply(q_, A_, p_);
    const double alpha = rho / dot(p_, q_);
    // A zero dot(p_, q_) makes alpha infinite, which is caught here before x_ and r_ change. p_
    // and q_ are already overwritten by then.
    if (!is_finite(alpha)) return KrylovStatus::kBreakdown;
    x_ += alpha * p_;
    // The residual follows x_ by recurrence, which saves a second product with A. r_norm()
    // therefore measures this r_, not a fresh b - A x.
    r_ -= alpha * q_;
    previous_rho_ = rho;
    return {};
  }

 private:
  // A_ must stay the first member, because the constructor sizes the vectors with A_->m.
  const smat* A_;
  struct precon* P_;
  Vec<> x_, r_, z_, p_, q_;
  double previous_rho_ = 1;
};

// The same recurrences while |r| > |tol| |b|, whatever the problem's criterion.
KrylovResult run_pcg2(const KrylovProblem& problem) {
  Monitor monitor(problem, {"PCG2", "solver_pcg2", "rel. res."});
  ConjugateGradients cg(problem);
  const double b_norm = norm2(problem.b);
  monitor.start(b_norm, cg.r_norm());
  // With tolerance 1e-6 and |b| = 200 the bound is 2e-4. For b = 0 it is 0, and only a zero
  // residual meets it.
  const double bound = std::abs(problem.tolerance) * b_norm;

  int steps = 0;
  while (monitor.r_norm() > bound && steps < problem.max_iters) {
    ++steps;
    if (cg.step()) break;
    monitor.measure(cg.r_norm());
    monitor.log_step(steps, monitor.rate() * monitor.rate());
  }
  return monitor.finish(steps, monitor.r_norm() <= bound ? KrylovStatus::kConverged : KrylovStatus::kIterationLimit);
}

}  // namespace

KrylovResult run_pcg(const KrylovProblem& problem) {
  TOOLKIT_STAT("[PCG start (%s prec.)]", name_of(problem.P));
  Monitor monitor(problem, {"PCG", "solver_pcg", "rel. res."});
  monitor.log_criterion();
  check_real_system(problem.A, problem.x, problem.b);

  ConjugateGradients cg(problem);
  monitor.start(norm2(problem.b), cg.r_norm());
  TOOLKIT_STAT("Norm of RHS:       %e", monitor.b_norm());
  TOOLKIT_STAT("Residual norm:     %e", monitor.r_norm());

  int k = 1;
  for (; k < problem.max_iters; ++k) {
    if (const Verdict end = cg.step()) return monitor.finish(k, *end);
    if (const Verdict end = monitor.judge(cg.r_norm())) return monitor.finish(k, *end);
    monitor.log_step(k);
  }
  return monitor.finish(k, KrylovStatus::kIterationLimit);
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_pcg_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters, int no_improve,
                    int sc, solver* S, double tol) {
  return report(exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol), run_pcg, S);
}

int solve_pcg(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return solve_pcg_param(A, x, nullptr, b, P, maxiter, maxiter, QIRA_SC_RELATIVE, S, eps);
}

int solve_pcg2(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  constexpr char kModule[] = "solver_pcg2";
  TOOLKIT_DEBUG("[PCG2 start (%s prec.)]", name_of(P));
  // Checked here because run_pcg2, unlike run_pcg, does not check the system itself.
  check_real_system(A, x, b);
  return report({.A = A, .x = x, .b = b, .P = P, .max_iters = maxiter, .tolerance = eps}, run_pcg2, S);
}
