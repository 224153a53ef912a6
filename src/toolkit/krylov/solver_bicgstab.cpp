// BiCGSTAB (van der Vorst), with the preconditioner on the right.
#include <algorithm>
#include <cmath>

#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "solver_bicgstab";

class Bicgstab {
 public:
  Bicgstab(const KrylovProblem& problem, Monitor& monitor)
      : A_(problem.A), P_(problem.P), monitor_(monitor), x_(problem.x) {
    monitor.start(norm2(problem.b), start_residual(r_, A_, x_, problem.b));
    shadow_ = r_;
    log_vector("Initial solution x:", x_);
    log_vector("Vector initial r:", r_);
  }

  Verdict step(int k) {
    if (const Verdict end = bicg_half(k)) return end;
    if (accepts_half_step(k)) return end_at_half_step();
    if (const Verdict end = smoothing_half()) return end;
    if (monitor_.out_of_patience()) return KrylovStatus::kNoImprovement;
    return {};
  }

 private:
  // Leaves s, the residual of x + alpha p_hat.
  Verdict bicg_half(int k) {
    const double rho = dot(shadow_, r_);
    if (rho == 0) return end_with_zero_rho(k);
    const double beta = k == 1 ? 0 : (rho / previous_rho_) * (alpha_ / omega_);
    p_ = r_ + beta * (p_ - omega_ * v_);
    precondition(p_hat_, P_, p_);
    multiply(v_, A_, p_hat_);
    alpha_ = rho / dot(shadow_, v_);
    s_ = r_ - alpha_ * v_;
    previous_rho_ = rho;

    const double s_norm = norm2(s_);
    if (!is_finite(s_norm)) {
      TOOLKIT_DEBUG("Alpha not finite.");
      return KrylovStatus::kBreakdown;
    }
    monitor_.measure(s_norm);
    return {};
  }

  bool accepts_half_step(int k) {
    bool accepted = monitor_.converged();
    if (IpoptFunction) {
      accepted = IpoptFunction(monitor_.b_norm(), monitor_.r_norm(), n_, x_.data(), s_.data(), k) != 0;
      TOOLKIT_STAT("[BICGSTAB rel_res_norm_prev %e rel_res_norm  %e ]", monitor_.best_relative_residual(),
                   monitor_.relative_residual());
    }
    if (monitor_.note_progress()) monitor_.keep_as_best(x_, alpha_, p_hat_);
    return accepted || monitor_.r_norm() == 0;
  }

  // Minimises the residual along M^-1 s.
  Verdict smoothing_half() {
    precondition(s_hat_, P_, s_);
    multiply(t_, A_, s_hat_);
    omega_ = dot(t_, s_) / dot(t_, t_);
    if (omega_ == 0 || !is_finite(omega_)) {
      TOOLKIT_DEBUG("Omega zero.");
      // Only an optimizer lets a run go on from a half step that met the criterion.
      return monitor_.converged() ? end_at_half_step() : KrylovStatus::kBreakdown;
    }
    // The recurrence updates r, which does not see x grow along a null space of A until it overflows: such an x is a
    // breakdown, which leaves the last sound one. p_hat is free until the next step.
    p_hat_ = x_ + alpha_ * p_hat_ + omega_ * s_hat_;
    if (!std::all_of(p_hat_.data(), p_hat_.data() + n_, [](double entry) { return std::isfinite(entry); })) {
      TOOLKIT_DEBUG("Solution not finite.");
      return KrylovStatus::kBreakdown;
    }
    x_ = p_hat_;
    r_ = s_ - omega_ * t_;
    return {};
  }

  KrylovStatus end_at_half_step() {
    x_ += alpha_ * p_hat_;
    monitor_.keep_as_best(x_);
    return KrylovStatus::kConverged;
  }

  // Full steps are not measured, so this is also how a run ends whose last full step was exact.
  KrylovStatus end_with_zero_rho(int k) {
    TOOLKIT_DEBUG("Rho zero.");
    if (norm2(r_) != 0) return KrylovStatus::kRhoZero;
    monitor_.measure(0);
    if (k > 1) monitor_.keep_as_best(x_);
    return KrylovStatus::kConverged;
  }

  const smat* A_;
  struct precon* P_;
  Monitor& monitor_;
  Index n_ = A_->m;
  Vec<> x_, r_{n_}, shadow_{n_}, p_{n_}, p_hat_{n_}, v_{n_}, s_{n_}, s_hat_{n_}, t_{n_};
  double previous_rho_ = 0, alpha_ = 0, omega_ = 0;
};

}  // namespace

KrylovResult run_bicgstab(const KrylovProblem& problem) {
  TOOLKIT_STAT("[BICGSTAB solving (%s prec.)...]", name_of(problem.P));
  Monitor monitor(problem, {"BICGSTAB", kModule});
  monitor.log_criterion();
  monitor.log_patience();
  check_real_system(problem.A, problem.x, problem.b);

  Bicgstab method(problem, monitor);
  TOOLKIT_STAT("Initial residual: %e", monitor.r_norm());
  TOOLKIT_STAT("Norm of RHS:      %e", monitor.b_norm());
  TOOLKIT_STAT("[BICGSTAB process with tolerance %.3e and non_improvement %d]", problem.tolerance, problem.patience);

  int k = 1;
  for (; k <= problem.max_iters; ++k) {
    if (const Verdict end = method.step(k)) return monitor.finish(k, *end);
    monitor.log_step(k, monitor.relative_residual() / monitor.best_relative_residual());
  }
  return monitor.finish(k, KrylovStatus::kIterationLimit);
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_bicgstab_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                         int no_improve, int sc, solver* S, double tol) {
  const KrylovProblem problem = exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol);
  return report(problem, run_bicgstab, S, IpoptFunction != nullptr);
}

int solve_bicgstab(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return solve_bicgstab_param(A, x, nullptr, b, P, maxiter, maxiter, QIRA_SC_RELATIVE, S, eps);
}
