// The true residual of a method's answer, and the fresh starts after a claim that it belies.
#include "toolkit/krylov/measured_run.h"

#include <algorithm>

#include "support/vector_kernels.h"
#include "toolkit/base/accurate_residual.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/vector_algebra.h"

namespace vost::toolkit {
namespace {

double relative_to_b(const vec* r, const vec* b) {
  const double b_norm = scaled_norm2(b);
  return scaled_norm2(r) / (b_norm > 0 ? b_norm : 1.0);
}

double measured_residual(const smat* A, const KrylovProblem& problem) {
  return true_relative_residual(A, problem.x, problem.b, problem.shift);
}

double measured_residual(const linop* A, const KrylovProblem& problem) {
  return true_relative_residual(A, problem.x, problem.b);
}

template <class Operator>
KrylovResult measured(const Operator* A, const KrylovProblem& problem, const KrylovRun& run) {
  KrylovResult result = run(problem);
  result.relative_residual = measured_residual(A, problem);
  return result;
}

template <class Operator>
KrylovResult written(const Operator* A, const KrylovProblem& problem, const KrylovRun& run, solver* S,
                     bool caller_judges) {
  if (!S) return run(problem);
  const KrylovResult result = run_measured(A, problem, run, caller_judges);
  S->iterations = result.steps;
  S->relres = result.relative_residual;
  return result;
}

}  // namespace

double scaled_norm2(const vec* v) { return parallel_norm2(doubles(v), 1); }

// Where the residual's own error may matter, as where the terms of a row cancel beyond what its sums carry, the
// measure is of the largest residual that the sums allow: it may refuse what it cannot tell, and passes nothing that
// it has not measured.
double true_relative_residual(const smat* A, const vec* x, const vec* b, double shift) {
  double error_norm = 0;
  const Owned<vec> r(accurate_residual(nullptr, A, x, b, &error_norm));
  if (shift != 0) Vec<>(r) += shift * Vec<>(const_cast<vec*>(x));
  const double measured = relative_to_b(r, b);
  const double b_norm = scaled_norm2(b);
  const double uncertainty = error_norm / (b_norm > 0 ? b_norm : 1.0);
  constexpr double kNegligible = 0x1p-20;  // of the measured residual: the figure keeps its digits
  return uncertainty <= kNegligible * measured ? measured : measured + uncertainty;
}

double true_relative_residual(const linop* A, const vec* x, const vec* b) {
  const Owned<vec> r(linop_calc_residual(nullptr, A, x, b));
  return relative_to_b(r, b);
}

template <class Operator>
KrylovResult run_measured(const Operator* A, KrylovProblem problem, const KrylovRun& run, bool caller_judges) {
  const double tolerance = problem.tolerance;
  const int limit = problem.max_iters;
  const bool claims = !caller_judges && limit != 0 && problem.criterion == QIRA_SC_RELATIVE;
  const auto falls_short = [&](const KrylovResult& result, double factor) {
    return claims && result.status == KrylovStatus::kConverged && !(result.relative_residual <= factor * tolerance);
  };

  KrylovResult result = measured(A, problem, run);
  const bool claimed = falls_short(result, 1);
  // Such a claim comes from a measure that has drifted from the true one, or that differs from it, as GMRES's M^-1 r
  // does. A fresh start measures anew, asked for less by as much as the true residual is above: while steps are left,
  // also where the claim stands within the drift, which is taken only once none are.
  for (int start = 0; start < kFreshStarts && falls_short(result, 1) && result.steps < limit; ++start) {
    const Owned<vec> previous(vec_copy(nullptr, problem.x));
    problem.max_iters = limit - result.steps;
    problem.tolerance *= std::min(1.0, tolerance / result.relative_residual);
    const KrylovResult next = measured(A, problem, run);
    const int steps = result.steps + next.steps;
    if (next.relative_residual <= result.relative_residual) {
      result = next;
    } else {
      vec_copy(problem.x, previous);
      if (problem.best) vec_copy(problem.best, previous);
    }
    result.steps = steps;
  }
  if (falls_short(result, kToleratedDrift)) result.status = KrylovStatus::kNoImprovement;
  // The claim stands where a fresh start that ran out of steps came no further than the drift allows.
  if (claimed && result.relative_residual <= kToleratedDrift * tolerance) result.status = KrylovStatus::kConverged;
  return result;
}

template KrylovResult run_measured(const smat*, KrylovProblem, const KrylovRun&, bool);
template KrylovResult run_measured(const linop*, KrylovProblem, const KrylovRun&, bool);

KrylovResult run_with_record(const KrylovProblem& problem, const KrylovRun& run, solver* S, bool caller_judges) {
  return written(problem.A, problem, run, S, caller_judges);
}

KrylovResult run_with_record(const linop* A, const KrylovProblem& problem, const KrylovRun& run, solver* S) {
  return written(A, problem, run, S, false);
}

}  // namespace vost::toolkit
