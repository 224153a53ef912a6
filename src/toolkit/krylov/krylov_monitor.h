// What the Krylov methods share: the start, the stopping criteria, the best iterate, stagnation and the log lines.
#pragma once

#include <array>
#include <optional>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/vector_algebra.h"
#include "toolkit/krylov/krylov.h"
#include "toolkit/krylov/measured_run.h"
#include "vostrel/precon.h"

namespace vost::toolkit {

// The problem of an exported entry. These leave `best` alone until a step is complete.
inline KrylovProblem exported_problem(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                      int patience, int criterion, double tolerance) {
  return {A, x, best, b, P, max_iters, patience, criterion, tolerance, false};
}

// Asserts that a real or complex system is given, and that its sizes fit.
template <class Operator>
void check_system(const Operator* A, const vec* x, const vec* b) {
  TOOLKIT_ASSERT(A);
  TOOLKIT_ASSERT(x);
  TOOLKIT_ASSERT(b);
  TOOLKIT_ASSERT(A->m == x->n);
  TOOLKIT_ASSERT(A->m == b->n);
}
void check_real_system(const smat* A, const vec* x, const vec* b);

inline const char* name_of(const struct precon* P) { return P ? P->name : "no"; }

// z := M^-1 r. Some kinds take z as their start, so it is cleared first: M must be the same in every step.
inline void precondition(vec* z, struct precon* P, const vec* r) {
  precon_solve(P ? vec_clear(z) : z, P, const_cast<vec*>(r));
}

inline void multiply(vec* y, const smat* A, const vec* x) { smat_vecmul(y, A, x); }
inline void multiply(vec* y, const linop* A, const vec* x) { linop_vecmul(y, A, x); }

// r := b - A x, and returns its norm.
template <class Operator>
double residual(vec* r, const Operator* A, const vec* x, const vec* b) {
  multiply(r, A, x);
  return norm2(vec_sub(r, b, r));
}

// The same for a start vector. Callers pass arrays that they never set, so one that is of no use is replaced by 0.
template <class Operator>
double start_residual(vec* r, const Operator* A, vec* x, const vec* b) {
  const double norm = residual(r, A, x, b);
  return is_finite(norm) ? norm : residual(r, A, vec_clear(x), b);
}

// Logs a title and a vector.
void log_vector(const char* title, const vec* v);

// Empty while a run goes on.
using Verdict = std::optional<KrylovStatus>;

struct MethodNames {
  const char* label;   // in the step lines
  const char* module;  // in the debug lines
  const char* residual_caption = "rel.res.";
};

// Watches one run, from whose start it counts the time.
class Monitor {
 public:
  static constexpr int kLongestWindow = 25;

  Monitor(const KrylovProblem& problem, MethodNames names);

  void start(double b_norm, double r_norm);
  // Takes the residual norm of a new step.
  void measure(double r_norm);

  double b_norm() const { return b_norm_; }
  double r_norm() const { return r_norm_; }
  double relative_residual() const { return r_norm_ / b_norm_; }
  double best_relative_residual() const { return best_relative_residual_; }
  // The ratio of the last two residuals.
  double rate() const { return rate_; }

  bool converged() const;
  // The same, for a method that cannot go on from a zero residual even when the tolerance is 0.
  bool solved() const { return converged() || r_norm_ == 0; }

  // Says whether the residual is the smallest so far, and counts the steps since it was.
  bool note_progress();
  // Whether that count has passed the limit.
  bool out_of_patience() const;
  // Notes the rate, and says whether too many of the last `window` ones are close to 1. Called once a step.
  bool stagnates(int window);

  void keep_as_best(const Vec<>& x, double alpha, const Vec<>& p);
  void keep_as_best(const vec* x);

  // Measures the residual of the problem's x, keeps x if it is the best, and applies the criterion and the patience.
  Verdict judge(double r_norm);

  void log_criterion() const;
  void log_patience() const;
  void log_step(int step) const { log_step(step, rate_); }
  void log_step(int step, double rate) const;

  // Logs the closing line, with the restart length of a method that has one. Whatever ended the run, it has converged
  // if its residual is small enough.
  KrylovResult finish(int steps, KrylovStatus status, int restart = 0);

 private:
  void log_no_improvement(int steps) const;

  const KrylovProblem problem_;
  const MethodNames names_;
  const Stopwatch stopwatch_;
  double b_norm_ = 1;
  double start_norm_ = 0;
  double r_norm_ = 0;
  double rate_ = 1;
  double best_relative_residual_ = 1e32;
  int steps_since_best_ = 0;
  bool kept_best_ = false;
  std::array<double, kLongestWindow> rates_{};
  int rates_noted_ = 0;
};

}  // namespace vost::toolkit
