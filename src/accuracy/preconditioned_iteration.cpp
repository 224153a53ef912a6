// The policy of CG/CGS with a kept factor, and the measure of its answer.
#include "accuracy/preconditioned_iteration.h"

#include <algorithm>
#include <cmath>

#include "accuracy/cgs.h"
#include "accuracy/measured_solve.h"
#include "accuracy/refinement.h"
#include "support/team.h"

namespace vost {
namespace {

// Outcomes in iparam(20), beside those of CG/CGS.
constexpr int kFactoringIsCheaper = -5;
constexpr int kNoComplexCg = static_cast<int>(CgsCode::kNoComplexCg);  // which is no iteration

// A kept factor is worth trying only if more iterations than this cost no more than factoring.
constexpr int kBreakEvenIterations = 4;
constexpr int kMostIterations = 100;
constexpr int kUnconditionalIterations = 150;

// As many iterations as would cost about as much as the last factorization did; 0 if the clock cannot tell.
int iteration_limit(const IterationRequest& request, double solve_seconds) {
  constexpr double kShortestTime = 1e-10F;
  constexpr double kIterationsPerSolve = 3 * double{0.45F};
  if (request.asked.unconditional()) return kUnconditionalIterations;
  if (solve_seconds <= kShortestTime) return 0;
  const double solves = request.factorization_seconds / solve_seconds;
  return static_cast<int>(std::min<double>(kIterationsPerSolve * request.asked.selector * solves + 1, kMostIterations));
}

// An iteration that stopped short of the bound is taken the rest of the way by refinement, as a whole solve is, unless
// the caller has switched refinement off.
void refine_iterated(const FactoredSystem& system, const IterationRequest& request, void* b, void* x, StageTimes& times,
                     IterationResult& result) {
  if (request.refinement == kNoRefinement) return;
  SolveSettings into_x = system.settings().solve;
  into_x.overwrite_b = false;
  FactoredSystem equations = system.with_solves(into_x);
  const RefinementResult refined = refine_iterate(equations, request.refinement, b, x, times);
  result.refinement_steps = refined.steps;
  result.measure = measure_of(refined);
}

// An iteration that failed by its own test may still leave an x that passes: one whose corrections stopped short
// of the tolerance at the limit, or on the rounding of a good answer. It is measured as every answer is.
IterationResult measured_in_hand(FactoredSystem& system, int outcome, void* b, void* x) {
  IterationResult result;
  if (outcome == kNoComplexCg) return result;
  const double omega = system.backward_error(b, x);
  result.measure = {.finite = std::isfinite(omega), .backward_error = omega};
  result.passed = passes(Judgement::kBackwardError, result.measure);
  if (result.passed) system.deliver(b, x);
  return result;
}

}  // namespace

bool factoring_pays(const Acceleration& asked, const AccelerationState& state, int last_outcome) {
  const bool last_iteration_failed = last_outcome < 0;
  const bool too_few_iterations_pay = state.iteration_limit <= kBreakEvenIterations;
  return last_iteration_failed || (too_few_iterations_pay && !asked.unconditional());
}

void reset_iteration_limit(AccelerationState& state) { state.iteration_limit = kBreakEvenIterations; }

bool retries_with_fresh_factor(const Acceleration& asked, bool factored_now, bool phase_factors) {
  return phase_factors && !factored_now && !asked.unconditional();
}

bool falls_back_to_own_solve(const IterationRequest& request, int outcome) {
  return request.factored_now && outcome < 0 && outcome != kNoComplexCg && request.refinement != kNoRefinement;
}

IterationResult iterate_with_factor(FactoredSystem& system, const IterationRequest& request, AccelerationState& state,
                                    void* b, void* x, StageTimes& times, int& outcome) {
  const StageTimer timer(times, Stage::kCgs);
  const double start = wall_time();
  system.solve_into_x(b, x);
  const int limit = state.iteration_limit = iteration_limit(request, wall_time() - start);

  IterationResult result;
  const CgsMethod method = request.asked.conjugate_gradients() ? CgsMethod::kCg : CgsMethod::kCgs;
  int iterations = 0;
  // Returns whether the iterations from x converged, by the test of their corrections.
  const auto iterate = [&] {
    const CgsControl control{method, state.tolerance, limit, limit / 2 + 1};
    const CgsResult run = improve_by_cg_or_cgs(system, control, b, x);
    iterations += run.iterations;
    outcome = run.code == CgsCode::kConverged ? iterations : -10 * iterations + static_cast<int>(run.code);
    return run.code == CgsCode::kConverged;
  };
  if (limit > 0) {
    if (!iterate()) return measured_in_hand(system, outcome, b, x);
  } else if (!request.factored_now) {
    outcome = kFactoringIsCheaper;
  }
  // The iteration judges its corrections, which a poor preconditioner keeps small; the residual decides.
  const auto measure = [&] {
    const double omega = system.backward_error(b, x);
    result.measure = {.finite = std::isfinite(omega), .backward_error = omega};
  };
  measure();
  // Its recurrence may drift from the true residual, and its corrections meet a tolerance as tight as the bound while
  // the residual does not: where the caller has switched refinement off, which would take it the rest of the way,
  // the iteration starts once more from a finite answer that fails, with as many iterations again, and sees that
  // residual afresh.
  const bool restarts = request.refinement == kNoRefinement && iterations > 0 && state.tolerance <= kBackwardErrorBound;
  if (restarts && result.measure.finite && !passes(Judgement::kBackwardError, result.measure)) {
    if (!iterate()) return measured_in_hand(system, outcome, b, x);
    measure();
  }
  if (!passes(Judgement::kBackwardError, result.measure) && result.measure.finite) {
    refine_iterated(system, request, b, x, times, result);
  }
  if (!passes(Judgement::kBackwardError, result.measure)) return result;
  system.deliver(b, x);
  result.passed = true;
  return result;
}

void judge_iteration(const FactoredSystem& system, const IterationResult& result, int outcome, void* b, void* x,
                     const NonFiniteRowScan& scan) {
  system.deliver(b, x);
  if (outcome < 0) judge_failed_iteration(scan);
  judge_solve(Judgement::kBackwardError, result.measure, scan);
}

}  // namespace vost
