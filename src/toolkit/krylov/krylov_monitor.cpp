// The stopping rules and the messages that the Krylov methods share.
#include "toolkit/krylov/krylov_monitor.h"

#include <algorithm>
#include <cstdio>

// Follows one Krylov run through its residual norms and decides when it ends. A run calls start
// once, then hands each new norm to measure, directly or through judge; the tests for convergence,
// patience and stagnation read the norm and rate stored there. Finish closes the run with a log
// line and turns the last norm into the result.
const char* const qira_sc_names[3] = {"relative residual", "residual", "residual reduction"};

namespace vost::toolkit {

void check_real_system(const smat* A, const vec* x, const vec* b) {
  check_system(A, x, b);
  TOOLKIT_ASSERT(!A->is_complex && !x->is_complex && !b->is_complex);
}

// The level is tested first because vec_print is called outside the logging macro.
void log_vector(const char* title, const vec* v) {
  if (!logs_statistics()) return;
  TOOLKIT_STAT("%s", title);
  vec_print(v);
}

Monitor::Monitor(const KrylovProblem& problem, MethodNames names) : problem_(problem), names_(names) {}

// For b = 0 the divisor becomes 1, so the relative residual is then the absolute one.
void Monitor::start(double b_norm, double r_norm) {
  b_norm_ = b_norm == 0 ? 1 : b_norm;
  start_norm_ = r_norm_ = r_norm;
}

void Monitor::measure(double r_norm) {
  // Must precede the next line, which overwrites the previous norm.
  rate_ = r_norm / r_norm_;
  r_norm_ = r_norm;
}

// The comparisons are strict: a tolerance of 0 is never met, not even by a zero residual, and a
// NaN norm never converges.
bool Monitor::converged() const {
  switch (problem_.criterion) {
    case QIRA_SC_RELATIVE: return relative_residual() < problem_.tolerance;
    case QIRA_SC_ABSOLUTE: return r_norm_ < problem_.tolerance;
    case QIRA_SC_REDUCTION: return r_norm_ < problem_.tolerance * start_norm_;
    default: return false;
  }
}

bool Monitor::note_progress() {
  const bool improved = relative_residual() < best_relative_residual_;
  if (improved) best_relative_residual_ = relative_residual();
  steps_since_best_ = improved ? 0 : steps_since_best_ + 1;
  return improved;
}

bool Monitor::out_of_patience() const {
  // With a patience of 3, the fourth step in a row without a new minimum ends the run.
  if (steps_since_best_ <= problem_.patience) return false;
  log_no_improvement(steps_since_best_);
  return true;
}

bool Monitor::stagnates(int window) {
  // A ring of the last window rates, so window must stay the same during a run and not exceed
  // kLongestWindow. With 25, the first verdict falls on call 26.
  rates_[rates_noted_++ % window] = rate_;
  if (rates_noted_ <= window) return false;

  // Near the attainable accuracy, rounding makes the rates of a stalled run scatter more.
  constexpr double kNearlyExact = 1e-8;
  const double band = relative_residual() <= kNearlyExact ? 0.01 : 0.001;
  // Counts stalled rates anywhere in the window, not in a row. A rate of 0.995 counts at a
  // relative residual of 1e-9, but not at 1e-3.
  const int stalled = static_cast<int>(
      std::count_if(rates_.begin(), rates_.begin() + window, [&](double rate) { return std::abs(rate - 1) < band; }));
  if (stalled < problem_.patience) return false;
  log_no_improvement(stalled);
  return true;
}

void Monitor::keep_as_best(const Vec<>& x, double alpha, const Vec<>& p) {
  if (problem_.best) Vec<>(problem_.best) = x + alpha * p;
  kept_best_ = true;
}

void Monitor::keep_as_best(const vec* x) {
  if (problem_.best) vec_copy(problem_.best, x);
  kept_best_ = true;
}

Verdict Monitor::judge(double r_norm) {
  measure(r_norm);
  // Returns before x can be kept, so a broken iterate never replaces the best one.
  if (!is_finite(r_norm)) return KrylovStatus::kBreakdown;
  if (note_progress() || converged()) keep_as_best(problem_.x);
  if (converged()) return KrylovStatus::kConverged;
  if (out_of_patience()) return KrylovStatus::kNoImprovement;
  return {};
}

void Monitor::log_criterion() const {
  const char* const kModule = names_.module;
  const int sc = problem_.criterion;
  // The criterion indexes the name table directly, so its values must follow the table's order.
  TOOLKIT_ASSERT(sc >= QIRA_SC_RELATIVE && sc <= QIRA_SC_REDUCTION);
  TOOLKIT_DEBUG("    - Using %s stopping criterion.", qira_sc_names[sc]);
}

void Monitor::log_patience() const {
  const char* const kModule = names_.module;
  if (problem_.patience < problem_.max_iters) {
    TOOLKIT_DEBUG("    - Max %d iters w/out improvement.", problem_.patience);
  }
}

void Monitor::log_no_improvement(int steps) const {
  const char* const kModule = names_.module;
  TOOLKIT_DEBUG("No improvement in %d steps.  Exitus.", steps);
}

void Monitor::log_step(int step, double rate) const {
  TOOLKIT_STAT("[%s step %3d,  rel.res.: %.3e,  rate: %2.3f]", names_.label, step, relative_residual(), rate);
}

KrylovResult Monitor::finish(int steps, KrylovStatus status, int restart) {
  char length[16] = "";
  if (restart > 0) std::snprintf(length, sizeof length, " (%d)", restart);
  TOOLKIT_STAT("[%s%s took %f secs., %3d its., %s: %e]", names_.label, length, stopwatch_.seconds(), steps,
               names_.residual_caption, relative_residual());
  if (!kept_best_ && problem_.always_sets_best) keep_as_best(problem_.x);
  // A small enough last residual overrides the caller's status: kIterationLimit with a zero
  // residual is reported as kConverged.
  return {steps, relative_residual(), solved() ? KrylovStatus::kConverged : status};
}

}  // namespace vost::toolkit
