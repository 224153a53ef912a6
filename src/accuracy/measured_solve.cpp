// The judgement and the refinement of a solve with a factor.
#include "accuracy/measured_solve.h"

#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "accuracy/part_solves.h"
#include "accuracy/stable_refactor.h"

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

namespace {

// The caller's right-hand sides as they were before a solve in place overwrote them, where a second factor may need
// them; none otherwise.
template <class T>
std::vector<T> rhs_for_second_factor(const FactoredSystem& system, bool may_refactor, void* b) {
  if (!may_refactor || !system.overwrites_b()) return {};
  const std::span<T> given = system.block_at<T>(b);
  return {given.begin(), given.end()};
}

// A whole solve whose factor kept pivots at which it grew, and whose refinement ended above the bound, is refined from
// its answer once more with a second factor of the call's own (see accuracy/stable_refactor.h), which the call then
// releases. Its answer, the better of the two, stands; where the second factor cannot be made, the first one does.
template <class T>
void refine_with_second_factor(const FactoredSystem& system, const Settings& stable, const SolveRequest& request,
                               void* rhs, void* b, void* x, RefinementResult& result, StageTimes& times) {
  Ledger ledger;
  std::optional<SecondFactor> second;
  try {
    second.emplace(system.analysis(), stable, system.matrix().matrix, ledger);
  } catch (const Failure&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  Settings solving = stable;
  solving.solve = system.settings().solve;
  solving.solve.overwrite_b = false;
  solving.threads = system.threads();
  Workspace workspace;
  FactoredSystem again(second->analysis(), workspace, ledger, second->factor(), solving, system.matrix().matrix,
                       system.columns());
  // In place, b holds the first answer.
  if (system.overwrites_b()) parallel_copy<T>(system.block_at<T>(b), system.block_at<T>(x), system.threads());
  const RefinementPlan plan{.limit = request.refinement, .at_once = true, .from_x = true};
  const RefinementResult refined = solve_and_refine(again, plan, rhs, x, times);
  if (system.overwrites_b()) parallel_copy<T>(system.block_at<T>(x), system.block_at<T>(b), system.threads());
  // Refinement keeps the best solution that it met, the first answer among them.
  result = {.steps = result.steps + refined.steps,
            .backward_error = std::fmin(result.backward_error, refined.backward_error),
            .stalled = refined.stalled};
}

}  // namespace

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
  const std::optional<Settings> stable =
      whole && system.factor().counts.weak > 0 ? stable_settings(system.analysis(), system.factor(), false)
                                               : std::nullopt;
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
    std::vector<T> kept = rhs_for_second_factor<T>(system, stable.has_value(), b);
    auto* const road = whole ? solve_and_refine : solve_part_and_refine;
    RefinementResult result = road(system, plan, b, x, times);
    const SolveMeasure first = measure_of(result);
    if (stable && first.finite && !passes(judgement, first)) {
      void* const rhs = kept.empty() ? b : kept.data();
      refine_with_second_factor<T>(system, *stable, request, rhs, b, x, result, times);
    }
    return MeasuredSolve{judgement, measure_of(result), result.used_up_automatic_steps};
  });
}

void judge_measured_solve(const MeasuredSolve& solve, const NonFiniteRowScan& scan) {
  const bool measured = solve.judgement == Judgement::kBackwardError;
  judge_solve(solve.judgement, solve.measure, measured ? scan : NonFiniteRowScan{});
}

}  // namespace vost
