// Restarted GMRES (Saad and Schultz), preconditioned on the left: every residual here is M^-1 (b - A x).
#include "toolkit/krylov/arnoldi.h"
#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {
namespace {

constexpr int kDefaultRestart = 100;
constexpr int kStagnationWindow = 5;

// Each cycle starts from the preconditioned residual in V_[0], and run() adds its correction to
// x_, which works on the caller's x directly.
class Gmres {
 public:
  Gmres(const KrylovProblem& problem, int restart, Monitor& monitor)
      : problem_(problem), restart_(restart), monitor_(monitor), x_(problem.x), w_(x_.size()), V_(x_.size()) {
    TOOLKIT_STAT("Norm of RHS:                %e", norm2(problem.b));
    // Both norms are taken through V_[0], so b goes first and the residual last: cycle() starts
    // from whatever vector is left there.
    const double b_norm = precondition_into_first_vector(problem.b);
    TOOLKIT_STAT("Preconditioned norm of RHS: %e", b_norm);
    start_residual(w_, problem.A, x_, problem.b);
    monitor.start(b_norm, precondition_into_first_vector(w_));
    TOOLKIT_STAT("Preconditioned residual:    %e", monitor.r_norm());
  }

  // Counts from 1, and an end inside cycle() skips the increment, so this is the step that ended
  // the run. It is 1 even if no step was taken.
  int step_number() const { return k_; }

  KrylovStatus run() {
    if (monitor_.r_norm() == 0) return KrylovStatus::kConverged;
    while (k_ <= problem_.max_iters) {
      const Verdict end = cycle();
      // Added before the end is looked at, because a cycle that stops early has also built a
      // correction that x still lacks.
      V_.add_combination(x_, projected_.solution());
      if (end) return *end;

      residual(w_, problem_.A, x_, problem_.b);
      // Replaces the estimate carried through the cycle by a residual computed from x, and refills
      // V_[0] for the next cycle.
      monitor_.measure(precondition_into_first_vector(w_));
      if (monitor_.solved()) {
        TOOLKIT_STAT("GMRES exit, rel.-res.: %e.", monitor_.relative_residual());
        return KrylovStatus::kConverged;
      }
    }
    // Reached only if max_iters is below 1, as cycle() itself returns at the last allowed step.
    return KrylovStatus::kIterationLimit;
  }

 private:
  double precondition_into_first_vector(const vec* r) {
    precondition(V_[0], problem_.P, r);
    return norm2(V_[0]);
  }

  Verdict cycle() {
    projected_.reset(V_.orthonormalise(0, 1));
    // k_ runs on across restarts: with restart 100 and max_iters 250, the cycles take steps 1 to
    // 100, 101 to 200 and 201 to 250.
    for (Index j = 0; j < restart_; ++j, ++k_) {
      multiply(w_, problem_.A, V_[j]);
      precondition(V_[j + 1], problem_.P, w_);
      if (!projected_.add_column(V_.orthonormalise(j + 1, 1))) return KrylovStatus::kBreakdown;

      monitor_.measure(projected_.residual_norm());
      // Tested before the step limit, so that a last allowed step which meets the criterion counts
      // as converged.
      if (monitor_.solved()) return KrylovStatus::kConverged;
      if (k_ >= problem_.max_iters) return KrylovStatus::kIterationLimit;
      if (monitor_.stagnates(kStagnationWindow)) return KrylovStatus::kNoImprovement;
      monitor_.log_step(k_);
    }
    return {};
  }

  const KrylovProblem& problem_;
  const int restart_;
  Monitor& monitor_;
  Vec<> x_, w_;
  KrylovBasis V_;
  ProjectedProblem projected_;
  int k_ = 1;
};

}  // namespace

KrylovResult run_gmres(const KrylovProblem& problem, int restart) {
  TOOLKIT_STAT("[GMRES (%d) solving...]", restart);
  // Its closing line gives the figure that it steered by, not the true one that the record holds.
  Monitor monitor(problem, {"GMRES", "solver_gmres", "prec. rel.res."});
  monitor.log_criterion();
  monitor.log_patience();
  check_real_system(problem.A, problem.x, problem.b);
  // With a restart of 0, a cycle would take no step and k_ would never advance, so run() could
  // loop forever.
  TOOLKIT_ASSERT(restart >= 1);

  Gmres method(problem, restart, monitor);
  const KrylovStatus status = method.run();
  // The residual never grows, so the last iterate is the best.
  if (problem.max_iters >= 1) monitor.keep_as_best(problem.x);
  return monitor.finish(method.step_number(), status, restart);
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_gmres_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters, int no_improve,
                      int sc, int restart, solver* S, double tol) {
  const KrylovProblem problem = exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol);
  // A run takes only a problem, so restart is bound here. The solve must use attempt, which may be
  // scaled or ask for another tolerance than problem.
  const auto run = [restart](const KrylovProblem& attempt) { return run_gmres(attempt, restart); };
  return report(problem, run, S);
}

int solve_gmres(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return solve_gmres_param(A, x, nullptr, b, P, maxiter, maxiter, QIRA_SC_RELATIVE, kDefaultRestart, S, eps);
}
