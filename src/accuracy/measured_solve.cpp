// The judgement and the refinement of a solve with a factor.
#include "accuracy/measured_solve.h"

#include <cmath>

#include "accuracy/part_solves.h"

namespace vost {

FactorDoubt doubt_of(const Factor& factor, Index perturbed) {
  return {.perturbed = perturbed,
          .weak = factor.counts.weak,
          .single = factor.settings.factor.precision == Precision::kSingle};
}

Judgement judgement_of(const Settings& settings, const SolveRequest& request) {
  const bool waived = request.refinement == kNoRefinement || request.waived;
  return judgement_of(settings, waived, request.doubt.any());
}

bool refines_at_once(const SolveRequest& request) { return request.doubt.any() || request.refinement != 0; }

Judgement schur_judgement_of(int refinement) {
  return refinement == kNoRefinement ? Judgement::kFiniteness : Judgement::kBackwardError;
}

SolveMeasure measure_of(const RefinementResult& result) {
  return {.finite = std::isfinite(result.backward_error),
          .backward_error = result.backward_error,
          .steps = result.steps,
          .stalled = result.stalled};
}

MeasuredSolve solve_with_measure(FactoredSystem& system, const SolveRequest& request, Judgement judgement, void* b,
                                 void* x, StageTimes& times) {
  if (judgement != Judgement::kBackwardError) {
    {
      const StageTimer timer(times, Stage::kSolve);
      system.solve_as_asked(b, x);
    }
    return {judgement, {.finite = system.solution_is_finite(b, x), .doubt = request.doubt}};
  }
  const RefinementPlan plan{.limit = request.refinement, .at_once = refines_at_once(request)};
  const bool whole =
      system.settings().solve.partial == PartialSolve::kOff && system.analysis().settings.analysis.schur_size == 0;
  auto* const road = whole ? solve_and_refine : solve_part_and_refine;
  const RefinementResult result = road(system, plan, b, x, times);
  return {judgement, measure_of(result), result.used_up_automatic_steps};
}

void judge_measured_solve(const MeasuredSolve& solve, const NonFiniteRowScan& scan) {
  const bool measured = solve.judgement == Judgement::kBackwardError;
  judge_solve(solve.judgement, solve.measure, measured ? scan : NonFiniteRowScan{});
}

}  // namespace vost
