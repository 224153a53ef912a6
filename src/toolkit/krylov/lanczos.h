// What SYMMLQ and MINRES (Paige and Saunders) share: the Lanczos process, the rotations that factor its tridiagonal
// matrix, the estimates of norms and condition, and the reasons for stopping.
#pragma once

#include <algorithm>
#include <cmath>

#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit::lanczos {

inline constexpr double kEpsilon = 2.22e-16;

// The index into symmlq_msg and minres_msg.
enum class Status {
  kEigenvectorRhs,
  kZeroRhs,
  kAccurate,
  kAtMachinePrecision,
  kConvergedToEigenvector,
  kIllConditioned,
  kIterationLimit,
  kUnsymmetricA,
  kUnsymmetricM,
  kIndefiniteM,
  kNotFinite,  // has no text in the tables, which callers know by their length
};

// beta v_next = M^-1 ((A - shift I) v - alpha M v - old_beta M v_previous), with v^T M v = 1.
class Process {
 public:
  enum class Orthogonalise { kOnce, kTwice };

  Process(const smat* A, struct precon* P, const vec* b, double shift) : A_(A), P_(P), shift_(shift) {
    vec_copy(r2_, b);
    measure_next_vector();
  }

  const Vec<>& v() const { return v_; }
  // beta v_next
  const Vec<>& y() const { return y_; }
  double alpha() const { return alpha_; }
  double beta() const { return beta_; }
  double old_beta() const { return old_beta_; }
  // Whether beta^2 came out negative, after which the process cannot go on.
  bool failed() const { return failed_; }
  // Whether alpha and beta are finite, which a value of A, M or b that is not keeps them from being.
  bool has_finite_values() const { return is_finite(alpha_) && is_finite(beta_); }

  void step(Orthogonalise orthogonalise = Orthogonalise::kOnce) {
    v_ = y_ / beta_;
    multiply(y_, A_, v_);
    y_ = y_ - shift_ * v_ - (beta_ / old_beta_) * r1_;
    alpha_ = dot(v_, y_);
    r1_ = y_ - (alpha_ / beta_) * r2_;
    if (orthogonalise == Orthogonalise::kTwice) r1_ -= (dot(v_, r1_) / dot(v_, v_)) * v_;
    swap(r1_, r2_);
    old_beta_ = beta_;
    measure_next_vector();
  }

 private:
  void measure_next_vector() {
    precondition(y_, P_, r2_);
    const double square = dot(r2_, y_);
    failed_ = square < 0;
    if (!failed_) beta_ = std::sqrt(square);
  }

  const smat* A_;
  struct precon* P_;
  double shift_;
  Index n_ = A_->m;
  Vec<> v_{n_}, y_{n_};
  Vec<> r1_{n_}, r2_{n_};  // old_beta M v, and beta M v_next
  double alpha_ = 0, beta_ = 0, old_beta_ = 1;
  bool failed_ = false;
};

// The triangular factor has the diagonals gamma, delta and epsilon. A bar marks an entry that awaits a rotation.
struct Rotations {
  double c = -1, s = 0;
  double gamma = 0, delta = 0, epsilon = 0;
  double gamma_bar = 0, delta_bar = 0;

  // Applies the last rotation to a new column of the tridiagonal matrix.
  void apply(double alpha, double beta) {
    delta = c * delta_bar + s * alpha;
    gamma_bar = s * delta_bar - c * alpha;
    epsilon = s * beta;
    delta_bar = -c * beta;
  }

  // Makes the rotation that removes beta from beside gamma_bar.
  void eliminate(double beta) {
    gamma = std::sqrt(gamma_bar * gamma_bar + beta * beta);
    c = gamma_bar / gamma;
    s = beta / gamma;
  }
};

// The Krylov layer's name for a reason to stop: an answer, the limit, or neither.
inline KrylovStatus krylov_status(Status status) {
  switch (status) {
    case Status::kEigenvectorRhs:
    case Status::kZeroRhs:
    case Status::kAccurate:
    case Status::kAtMachinePrecision: return KrylovStatus::kConverged;
    case Status::kIterationLimit: return KrylovStatus::kIterationLimit;
    default: return KrylovStatus::kBreakdown;
  }
}

// What a run logs at its end. The norms are those that M^-1 induces on residuals and M on iterates.
struct Summary {
  Status status;
  int iterations = 0;
  double a_norm = 0, a_condition = 0, r_norm = 0, y_norm = 0;
  double beta1 = 0;  // of b

  // Relative to b, as the residual of x = 0 is, so that scaling A or b changes none of the tests. An exact answer,
  // x = 0 for b = 0 among them, has none.
  double relative_residual() const { return r_norm == 0 ? 0 : r_norm / beta1; }

  // A run that does not start leaves x = 0, whose residual is b, unless a value was not finite.
  static Summary refusal(Status status) {
    const double r_norm = status == Status::kZeroRhs ? 0 : status == Status::kNotFinite ? std::nan("") : 1;
    return {.status = status, .r_norm = r_norm, .beta1 = 1};
  }

  void log(const char* label, const char* const* messages, double seconds) const {
    TOOLKIT_STAT("A_norm: %e, A_cond: %e", a_norm, a_condition);
    TOOLKIT_STAT("r_norm: %e, y_norm: %e", r_norm, y_norm);
    const char* const reason =
        status == Status::kNotFinite ? "a value that is not finite ended the run" : messages[static_cast<int>(status)];
    TOOLKIT_STAT(" %s: %s.", label, reason);
    TOOLKIT_STAT("[%s took %f secs., %3d its., rel. res.: %e]", label, seconds, iterations, relative_residual());
  }

  // The residual that rounding alone explains.
  double noise() const { return a_norm * y_norm * kEpsilon; }

  std::optional<Status> reason_to_stop(double tolerance, int max_iters) const {
    if (r_norm <= tolerance * beta1) return Status::kAccurate;
    if (r_norm <= noise()) return Status::kAtMachinePrecision;
    if (noise() >= beta1) return Status::kConvergedToEigenvector;
    if (a_condition >= 0.1 / kEpsilon) return Status::kIllConditioned;
    if (iterations >= max_iters) return Status::kIterationLimit;
    return {};
  }
};

// Forward substitution with the triangular factor, whose solution z is as long as the iterate.
struct Estimates {
  double rhs1 = 0, rhs2 = 0;
  double t_norm_squared = 0, y_norm_squared = 0;
  double gamma_max = 0, gamma_min = 0;  // 0 until they are seeded

  // A first alpha of 0, as a saddle point gives, says nothing about the condition: the first gamma then is the seed.
  void seed(double alpha) { gamma_max = gamma_min = std::abs(alpha); }

  // The first column has no entry above the diagonal, where the process holds |b| as the old beta.
  void add_column(const Process& process, bool first = false) {
    const double above = first ? 0 : abs_squared(process.old_beta());
    t_norm_squared += abs_squared(process.alpha()) + above + abs_squared(process.beta());
  }

  // Returns the next entry of z.
  double substitute(const Rotations& factor) {
    gamma_min = gamma_max == 0 ? factor.gamma : std::min(gamma_min, factor.gamma);
    gamma_max = std::max(gamma_max, factor.gamma);
    const double z = rhs1 / factor.gamma;
    y_norm_squared += z * z;
    rhs1 = rhs2 - factor.delta * z;
    rhs2 = -factor.epsilon * z;
    return z;
  }

  void summarise(Summary& summary) const {
    summary.a_norm = std::sqrt(t_norm_squared);
    summary.y_norm = std::sqrt(y_norm_squared);
    summary.a_condition = gamma_max == 0 ? 1 : gamma_max / gamma_min;
  }
};

// SYMMLQ and MINRES start from x = 0. From another x, as a fresh start asks, a run solves for its correction: the
// tolerance is then relative to the residual of x, not to b.
template <class Run>
KrylovResult run_from_start(const KrylovProblem& problem, Run&& run_from_zero) {
  const auto entries = doubles(problem.x);
  if (std::ranges::all_of(entries, [](double entry) { return entry == 0; })) return run_from_zero(problem);
  Vec<> x(problem.x), r(x.size()), correction(x.size());
  residual(r, problem.A, problem.x, problem.b);
  r += problem.shift * x;
  KrylovProblem corrected = problem;
  corrected.x = correction;
  corrected.b = r;
  corrected.tolerance *= scaled_norm2(problem.b) / scaled_norm2(r);
  const KrylovResult result = run_from_zero(corrected);
  x += correction;
  return result;
}

}  // namespace vost::toolkit::lanczos
