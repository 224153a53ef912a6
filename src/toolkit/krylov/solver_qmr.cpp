// QMR (Freund and Nachtigal) with coupled two-term recurrences, without look-ahead, preconditioned on the left.
#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {
namespace {

// What the log reports. A breakdown is named after the divisor that vanished.
enum class QmrCode { kNoFault, kIterationLimit, kRho, kBeta, kGamma, kDelta, kEpsilon, kXi };

// NaN differs from 0, so the finiteness test is what rejects it.
bool is_divisor(double value) { return value != 0 && is_finite(value); }

// The state of one solve. Each step first lets lanczos_step extend the two vector sequences, then
// uses the new scalars to smooth the update of x_ and r_.
class Qmr {
 public:
  explicit Qmr(const KrylovProblem& problem) : A_(problem.A), P_(problem.P), x_(problem.x) {
    start_residual(r_, A_, x_, problem.b);
    // Both sequences start from the residual, still unscaled. lanczos_step divides by rho_ and xi_
    // at its next call, so the norms always belong to the vectors as they stand between steps.
    v_ = r_;
    w_ = r_;
    precondition(y_, P_, v_);
    rho_ = norm2(y_);
    xi_ = norm2(w_);
  }

  double r_norm() const { return norm2(r_); }

  // A step that breaks down leaves x as it was.
  QmrCode step() {
    // lanczos_step replaces rho_ by the next norm, but eta_ needs the one this step began with.
    const double previous_rho = rho_;
    if (const QmrCode fault = lanczos_step(); fault != QmrCode::kNoFault) return fault;

    // gamma_ is still that of the previous step here. In a first step with rho_ = 3, beta_ = 4 and
    // gamma_ = 1, theta is 0.75 and gamma is 1 / sqrt(1.5625) = 0.8.
    const double theta = rho_ / (gamma_ * beta_);
    const double gamma = 1 / std::sqrt(1 + theta * theta);
    // If theta * theta overflows, gamma becomes 0 and the step ends here, before x_ is touched.
    if (!is_divisor(gamma)) return QmrCode::kGamma;
    eta_ = -eta_ * previous_rho * gamma * gamma / (beta_ * gamma_ * gamma_);
    // Mixes the old theta_ with the new gamma, so both members are replaced only at the end.
    // theta_ = 0 leaves nothing to carry in the first step.
    const double carry = abs_squared(theta_ * gamma);
    d_ = eta_ * p_ + carry * d_;
    // s_ follows the same recurrence as d_ with Ap_ for p_, so it equals A d_ and r_ is updated
    // without another product.
    s_ = eta_ * Ap_ + carry * s_;
    x_ += d_;
    r_ -= s_;
    theta_ = theta;
    gamma_ = gamma;
    return QmrCode::kNoFault;
  }

 private:
  // Advances the right and left Lanczos vectors v and w, with y = M^-1 v, and their directions p and q.
  QmrCode lanczos_step() {
    // A norm that vanished at the end of one step is noticed only here in the next, after the
    // caller has judged the residual in between.
    if (!is_divisor(rho_)) return QmrCode::kRho;
    if (!is_divisor(xi_)) return QmrCode::kXi;
    v_ /= rho_;
    y_ /= rho_;
    w_ /= xi_;
    const double delta = dot(w_, y_);
    if (!is_divisor(delta)) return QmrCode::kDelta;

    precon_solve_trans(vec_clear(z_), P_, w_);
    // epsilon_ is still the previous step's in these two lines, and is renewed only after the
    // product with A.
    p_ = y_ - (xi_ * delta / epsilon_) * p_;
    q_ = z_ - (rho_ * delta / epsilon_) * q_;
    multiply(Ap_, A_, p_);
    epsilon_ = dot(q_, Ap_);
    if (!is_divisor(epsilon_)) return QmrCode::kEpsilon;
    beta_ = epsilon_ / delta;
    if (!is_divisor(beta_)) return QmrCode::kBeta;

    v_ = Ap_ - beta_ * v_;
    precondition(y_, P_, v_);
    smat_gemv_trans(A_, q_, w_, 1, -beta_);
    rho_ = norm2(y_);
    xi_ = norm2(w_);
    return QmrCode::kNoFault;
  }

  const smat* A_;
  struct precon* P_;
  // Must follow A_ and precede the vectors, whose initializers read it.
  Index n_ = A_->m;
  Vec<> x_, r_{n_}, v_{n_}, w_{n_}, y_{n_}, z_{n_}, p_{n_}, q_{n_}, Ap_{n_}, d_{n_}, s_{n_};
  double rho_ = 0, xi_ = 0, beta_ = 0, epsilon_ = 1, gamma_ = 1, eta_ = -1, theta_ = 0;
};

}  // namespace

KrylovResult run_qmr(const KrylovProblem& problem) {
  TOOLKIT_STAT("[QMR solving (%s prec.)...]", name_of(problem.P));
  Monitor monitor(problem, {"QMR", "solver_qmr"});
  check_real_system(problem.A, problem.x, problem.b);

  Qmr method(problem);
  monitor.start(norm2(problem.b), method.r_norm());
  TOOLKIT_STAT("Initial residual: %e", monitor.r_norm());

  int k = 1;
  const auto finish = [&](QmrCode code, KrylovStatus status) {
    TOOLKIT_STAT(" QMR status: %d.", static_cast<int>(code));
    return monitor.finish(k, status);
  };
  for (; k <= problem.max_iters; ++k) {
    if (const QmrCode fault = method.step(); fault != QmrCode::kNoFault) {
      // The failed step was not measured, so this is the norm after the last good one. Only a
      // vanished rho with a finite norm counts as kRhoZero.
      const bool finite = is_finite(monitor.r_norm());
      return finish(fault, fault == QmrCode::kRho && finite ? KrylovStatus::kRhoZero : KrylovStatus::kBreakdown);
    }
    if (const Verdict end = monitor.judge(method.r_norm())) return finish(QmrCode::kNoFault, *end);
    monitor.log_step(k);
  }
  return finish(QmrCode::kIterationLimit, KrylovStatus::kIterationLimit);
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int solve_qmr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters, int no_improve,
                    int sc, solver* S, double tol) {
  return report(exported_problem(A, x, best, b, P, max_iters, no_improve, sc, tol), run_qmr, S);
}

int solve_qmr(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return solve_qmr_param(A, x, nullptr, b, P, maxiter, maxiter, QIRA_SC_RELATIVE, S, eps);
}
