// The recurrences of symmetric QMR (Freund and Nachtigal), which all its variants share. They are those of conjugate
// gradients, with iterates that are smoothed so as to minimise a quasi-residual. Nothing is conjugated.
#pragma once

#include "toolkit/krylov/krylov_monitor.h"

namespace vost::toolkit {

struct SqmrRules {
  // Whose norm enters the quasi-residual: M^-1 r, or r.
  enum class Side { kLeft, kRight } side = Side::kLeft;
  // A divisor below this times the norms of its two vectors counts as zero, whatever the scale of the system.
  double tiny = 0;
};

template <class T, class Operator = smat>
class SqmrRecurrence {
 public:
  SqmrRecurrence(const Operator* A, const KrylovProblem& problem, SqmrRules rules = {})
      : A_(A), P_(problem.P), rules_(rules), x_(problem.x) {}

  // The conjugate-gradient residual, which the caller sets to b - A x before the start.
  const Vec<T>& r() const { return r_; }
  // M^-1 r
  const Vec<T>& t() const { return t_; }
  // b - A x, by recurrence.
  const Vec<T>& residual() const { return residual_; }

  void start() {
    residual_ = r_;
    precondition(t_, P_, r_);
    q_ = t_;
    tau_ = smoothed_norm();
    rho_ = dot(r_, t_);
  }

  // A step that breaks down leaves x as it was.
  Verdict step() {
    if (vanishes(rho_, r_, t_)) return KrylovStatus::kRhoZero;
    multiply(Aq_, A_, q_);
    const T sigma = dot(q_, Aq_);
    if (vanishes(sigma, q_, Aq_)) return KrylovStatus::kBreakdown;
    const T alpha = rho_ / sigma;
    r_ -= alpha * Aq_;
    precondition(t_, P_, r_);

    const double theta = smoothed_norm() / tau_;
    if (!is_finite(theta)) return KrylovStatus::kBreakdown;
    const double c = 1 / std::sqrt(1 + theta * theta);
    const double carry = c * c * theta_ * theta_;
    d_ = carry * d_ + (c * c * alpha) * q_;
    Ad_ = carry * Ad_ + (c * c * alpha) * Aq_;
    x_ += d_;
    residual_ -= Ad_;
    tau_ *= theta * c;
    theta_ = theta;

    const T rho = dot(r_, t_);
    q_ = t_ + (rho / rho_) * q_;
    rho_ = rho;
    return {};
  }

 private:
  double smoothed_norm() const { return norm2(rules_.side == SqmrRules::Side::kLeft ? t_ : r_); }
  bool vanishes(T divisor, const Vec<T>& u, const Vec<T>& v) const {
    if (divisor == T{}) return true;
    return rules_.tiny > 0 && std::abs(divisor) < rules_.tiny * norm2(u) * norm2(v);
  }

  const Operator* A_;
  struct precon* P_;
  SqmrRules rules_;
  Index n_ = A_->m;
  Vec<T> x_, r_{n_}, t_{n_}, q_{n_}, Aq_{n_}, d_{n_}, Ad_{n_}, residual_{n_};
  T rho_{};
  double tau_ = 0, theta_ = 0;
};

}  // namespace vost::toolkit
