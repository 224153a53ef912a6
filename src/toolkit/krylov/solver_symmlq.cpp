// SYMMLQ: iterates from the LQ factorization of the Lanczos matrix, and a last move to the conjugate-gradient point.
#include "toolkit/krylov/lanczos.h"

// Solves a real symmetric system from x = 0 by short recurrences that track two residuals at once.
// Process supplies the Lanczos vectors and coefficients. Symmlq::run() first deals with the starts
// that need no loop; iterate() then extends the factorization by a column per round and moves x
// along, and choose_final_point() decides between the LQ point and the conjugate-gradient point. A
// Symmlq has to be built before its Process takes a step, since it reads beta1_ from it.
const char* const symmlq_msg[10] = {
    "beta2 = 0.  If M = I, b and x are eigenvectors of A",
    "beta1 = 0.  The exact solution is  x = 0",
    "Requested accuracy achieved, as determined by rtol",
    "Reasonable accuracy achieved, given eps",
    "x has converged to an eigenvector",
    "Acond has exceeded 0.1/eps",
    "The iteration limit was reached",
    "A is not a symmetric matrix",
    "M is not a symmetric matrix",
    "M is not a pos-def preconditioner",
};

namespace vost::toolkit::lanczos {
namespace {

class Symmlq {
 public:
  Symmlq(Process& process, vec* x, int max_iters, double tolerance)
      : process_(process), max_iters_(max_iters), tolerance_(tolerance), x_(x), w_(x_.size()) {}

  Summary run() {
    if (process_.failed()) return Summary::refusal(Status::kIndefiniteM);
    if (!process_.has_finite_values()) return Summary::refusal(Status::kNotFinite);
    // For beta1 = 0, as b = 0 gives, x stays at the 0 that the entry point set.
    if (beta1_ == 0) return {Status::kAtMachinePrecision};
    process_.step(Process::Orthogonalise::kTwice);
    if (process_.failed()) return Summary::refusal(Status::kIndefiniteM);
    if (!process_.has_finite_values()) return Summary::refusal(Status::kNotFinite);

    const double alpha = process_.alpha(), beta = process_.beta();
    summary_.beta1 = beta1_;
    // b is an eigenvector if A v is alpha v but for rounding.
    if (beta <= kEpsilon * std::hypot(alpha, beta)) {
      // b is an eigenvector: x is exact, unless its eigenvalue is 0 and x stays 0.
      if (alpha != 0) x_ = (beta1_ / alpha) * process_.v();
      // With M = I, no shift, beta1 = 2 and alpha = 4, b is 2 v and x becomes 0.5 v, so A x = b.
      return {.status = Status::kEigenvectorRhs, .r_norm = alpha != 0 ? 0 : beta1_, .beta1 = beta1_};
    }
    w_ = process_.v();
    factor_.apply(alpha, beta);
    estimates_ = {.rhs1 = beta1_, .t_norm_squared = alpha * alpha + beta * beta};
    estimates_.seed(alpha);

    summary_.status = iterate();
    choose_final_point();
    return summary_;
  }

 private:
  Status iterate() {
    // The count goes up after a finished round, so a round that fails in process_.step() is not
    // counted.
    for (;; ++summary_.iterations) {
      estimate();
      const auto reason = summary_.reason_to_stop(tolerance_, max_iters_);
      if (reason || is_worth_a_line()) log_step();
      if (reason) return *reason;

      process_.step();
      // x_, w_ and the estimates are still those of the last estimate() here, so
      // choose_final_point() can work on them after a failure.
      if (process_.failed()) return Status::kUnsymmetricA;
      if (!process_.has_finite_values()) return Status::kNotFinite;
      estimates_.add_column(process_);
      factor_.eliminate(process_.old_beta());
      factor_.apply(process_.alpha(), process_.beta());
      const double z = estimates_.substitute(factor_), c = factor_.c, s = factor_.s;
      // x_ must move before w_ changes, since both lines use the old w_. The pair w_, v is
      // rotated: with c = 0.6 and s = 0.8, x_ gains z (0.6 w + 0.8 v) and w_ becomes 0.8 w - 0.6
      // v.
      x_ += (z * c) * w_ + (z * s) * process_.v();
      w_ = s * w_ - c * process_.v();
      sine_product_ *= s;
    }
  }

  // The tests look at the residual of the conjugate-gradient point.
  void estimate() {
    estimates_.summarise(summary_);
    // summarise() has to come first, as a_norm is read here. A zero gamma_bar is replaced by
    // a_norm * eps because diagonal_ is a divisor below and in choose_final_point().
    diagonal_ = factor_.gamma_bar != 0 ? factor_.gamma_bar : summary_.a_norm * kEpsilon;
    lq_norm_ = std::hypot(estimates_.rhs1, estimates_.rhs2);
    // With beta1 = 2, sines 0.5 and 0.4 so far, beta = 3 and |diagonal_| = 1.5, the norm is 2 *
    // 0.2 * 3 / 1.5 = 0.8.
    summary_.r_norm = beta1_ * sine_product_ * process_.beta() / std::abs(diagonal_);
    if (summary_.r_norm < lq_norm_) {
      summary_.a_condition = std::max(summary_.a_condition, estimates_.gamma_max / std::abs(diagonal_));
    }
  }

  void choose_final_point() {
    // Written as a negated <=, so that a NaN residual also keeps the LQ point, which x_ already
    // holds.
    if (!(summary_.r_norm <= lq_norm_)) {
      summary_.r_norm = lq_norm_;
      return;
    }
    const double z_bar = estimates_.rhs1 / diagonal_;
    x_ += z_bar * w_;
    // The step is added as an orthogonal part: y_norm 3 and z_bar 4 give 5.
    summary_.y_norm = std::hypot(summary_.y_norm, z_bar);
  }

  // The first and last ten steps, every tenth, and those within a factor of ten of a reason to stop.
  bool is_worth_a_line() const {
    constexpr int kTen = 10;
    const int k = summary_.iterations;
    return k <= kTen || k + kTen >= max_iters_ || k % kTen == 0 || summary_.r_norm <= kTen * summary_.noise() ||
           summary_.r_norm <= kTen * tolerance_ * beta1_ || summary_.a_condition >= 0.01 / kEpsilon;
  }

  void log_step() {
    const double relative_residual = summary_.relative_residual();
    // The rate compares with the line logged before, which can be ten steps back.
    TOOLKIT_STAT("[SYMMLQ step %3d,  rel.res.: %.3e,  rate: %2.3f]", summary_.iterations, relative_residual,
                 relative_residual / logged_relative_residual_);
    logged_relative_residual_ = relative_residual;
  }

  Process& process_;
  // Read while the object is built, so it keeps the first beta; process_.beta() moves on with each
  // step. process_ has to be declared before it.
  const double beta1_ = process_.beta();
  const int max_iters_;
  const double tolerance_;
  Vec<> x_, w_;
  Rotations factor_;
  Estimates estimates_;
  Summary summary_{};
  double sine_product_ = 1, diagonal_ = 0, lq_norm_ = 0, logged_relative_residual_ = 0;
};

// From x = 0.
KrylovResult run_symmlq(const KrylovProblem& problem) {
  TOOLKIT_STAT("[SYMMLQ start (%s prec.)]", name_of(problem.P));
  const Stopwatch stopwatch;
  Process process(problem.A, problem.P, problem.b, problem.shift);
  const Summary summary = Symmlq(process, problem.x, problem.max_iters, problem.tolerance).run();
  summary.log("SYMMLQ", symmlq_msg, stopwatch.seconds());
  return {summary.iterations, summary.relative_residual(), krylov_status(summary.status)};
}

}  // namespace
}  // namespace vost::toolkit::lanczos

using namespace vost::toolkit;

int solve_symmlq_shift(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double rtol,
                       double shift) {
  check_real_system(A, x, b);
  const KrylovProblem problem{
      .A = A, .x = vec_clear(x), .b = b, .P = P, .max_iters = maxiter, .tolerance = rtol, .shift = shift};
  const auto run = [](const KrylovProblem& attempt) { return lanczos::run_from_start(attempt, lanczos::run_symmlq); };
  return report(problem, run, S);
}

int solve_symmlq(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S, double eps) {
  return solve_symmlq_shift(A, x, b, P, maxiter, S, eps, 0);
}
