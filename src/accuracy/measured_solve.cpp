// The judgement and the refinement of a solve with a factor.
#include "accuracy/measured_solve.h"

#include <cmath>
#include <new>

#include "accuracy/backward_error.h"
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

Judgement factor_judgement_of(int refinement) {
  return refinement == kNoRefinement ? Judgement::kFiniteness : Judgement::kBackwardError;
}

SolveMeasure measure_of(const RefinementResult& result) {
  return {.finite = std::isfinite(result.backward_error),
          .backward_error = result.backward_error,
          .steps = result.steps,
          .stalled = result.stalled};
}

namespace {

// A copy of a block of the caller's vectors, which the call's ledger counts.
template <class T>
Array<T> copy_of_block(const FactoredSystem& system, void* address) {
  const std::span<T> block = system.block_at<T>(address);
  Array<T> copy(system.ledger(), Block::kRefinementVectors, std::ssize(block));
  parallel_copy<T>(block, copy.slice(0, copy.size()), system.threads());
  return copy;
}

// A whole solve whose factor failed its measure is solved anew and refined with a second factor of the call's own (see
// accuracy/stable_refactor.h), which the call then releases: an answer that such a factor left may be off by more than
// any step from it can cancel. The better answer stands, and the report says which; where the second factor cannot be
// made, the first one does, in the caller's x or, in place, b. So it does where memory runs out, which is then the
// call's failure.
void describe(SecondFactor& second, SecondFactorReport& report) {
  const Factor& factor = second.factor();
  report.entries = factor.fronts ? factor.fronts->entries
                                 : second.analysis().structure.l_size() + second.analysis().structure.u_size();
  report.delayed = factor.fronts ? factor.fronts->delayed : 0;
}

// Beside a Schur block, `system` solves against A11, and the second factor is made of the whole of A, `whole`.
template <class T>
void refine_with_second_factor(const FactoredSystem& system, const Settings& stable, const SolveRequest& request,
                               void* rhs, void* b, void* x, RefinementResult& result, SecondFactorReport& report,
                               StageTimes& times, const CsrMatrix* whole = nullptr) {
  void* const answer = system.overwrites_b() ? b : x;
  const Array<T> first = copy_of_block<T>(system, answer);
  const auto restore_first = [&] {
    parallel_copy<T>(first.slice(0, first.size()), system.block_at<T>(answer), system.threads());
  };
  report = {.pivoting = stable.factor.pivoting};
  Ledger ledger;
  try {
    const double start = wall_time();
    const CsrMatrix& factored = whole ? *whole : system.matrix().matrix;
    SecondFactor second(system.analysis(), stable, factored, ledger);
    report.seconds = wall_time() - start;
    describe(second, report);
    Settings solving = stable;
    solving.solve = system.settings().solve;
    solving.solve.overwrite_b = false;
    solving.threads = system.threads();
    Workspace workspace;
    const FactoredSystem of_whole(second.analysis(), workspace, ledger, second.factor(), solving, factored,
                                  system.columns());
    FactoredSystem again = whole ? of_whole.with_leading_block(system.matrix().matrix) : of_whole;
    const RefinementPlan plan{.limit = request.refinement, .at_once = true};
    const RefinementResult refined = solve_and_refine(again, plan, rhs, x, times);
    const bool first_stands = std::isfinite(result.backward_error) && !(refined.backward_error < result.backward_error);
    if (first_stands) {
      restore_first();
    } else if (answer != x) {
      parallel_copy<T>(system.block_at<T>(x), system.block_at<T>(b), system.threads());
    }
    report.answered = !first_stands;
    const RefinementResult& better = first_stands ? result : refined;
    result = {
        .steps = result.steps + refined.steps, .backward_error = better.backward_error, .stalled = better.stalled};
  } catch (const Failure&) {
    restore_first();
  } catch (const std::bad_alloc&) {
    restore_first();
    throw;
  }
}

}  // namespace

namespace {

// A whole solve, refined as planned, which a second factor with `stable` settings solves once more where it fails
// the verdict, and of the unsymmetric types a third on the diagonal where that fails too.
class WholeSolveWithSecondChance final : public WholeSolve {
 public:
  WholeSolveWithSecondChance(const SolveRequest& request, Judgement judgement, const std::optional<Settings>& delayed,
                             const std::optional<Settings>& stable)
      : request_(request), judgement_(judgement), delayed_(delayed), stable_(stable) {}

  const std::optional<SecondFactorReport>& report() const { return report_; }

  // Fronts made for the Schur block give their own solves of A11.
  RefinementResult leading_block_anew(const FactoredSystem& system, const FactoredSystem& leading, void* b1, void* x1,
                                      const RefinementResult& first, StageTimes& times) const override {
    if (!delayed_ || passes(judgement_, measure_of(first))) return first;
    RefinementResult result = first;
    visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
      refine_with_second_factor<T>(leading, *delayed_, request_, b1, b1, x1, result, report_.emplace(), times,
                                   &system.matrix().matrix);
    });
    return result;
  }

  RefinementResult operator()(FactoredSystem& system, RefinementPlan plan, void* b, void* x,
                              StageTimes& times) const override {
    report_.reset();
    return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
      // A solve in place overwrites b, which a second factor, or a solve nearer 1, would need again.
      Array<T> kept = (delayed_ || stable_) && system.overwrites_b() ? copy_of_block<T>(system, b) : Array<T>();
      void* const rhs = system.overwrites_b() ? kept.data() : b;
      const RefinementResult result = solve_with_second_chance<T>(system, plan, rhs, b, x, times);
      if (std::isfinite(result.backward_error) || rhs == nullptr ||
          !all_finite<T>(system.block_at<T>(rhs), system.threads())) {
        return result;
      }
      return solve_nearer_one<T>(system, plan, rhs, b, x, result, times);
    });
  }

 private:
  template <class T>
  RefinementResult solve_with_second_chance(FactoredSystem& system, RefinementPlan plan, void* rhs, void* b, void* x,
                                            StageTimes& times) const {
    RefinementResult result = solve_and_refine(system, plan, b, x, times);
    const SolveMeasure first = measure_of(result);
    if (!(delayed_ || stable_) || passes(judgement_, first) ||
        !(first.finite || all_finite<T>(system.block_at<T>(rhs), system.threads()))) {
      return result;
    }
    // Fronts that pass on the pivots they cannot take choose from more rows than any supernode holds.
    if (delayed_) {
      refine_with_second_factor<T>(system, *delayed_, request_, rhs, b, x, result, report_.emplace(), times);
      if (passes(judgement_, measure_of(result))) return result;
    }
    if (!stable_) return result;
    refine_with_second_factor<T>(system, *stable_, request_, rhs, b, x, result, report_.emplace(), times);
    // A matching may take entries off a diagonal that pivots better, as a shifted Laplacian's does, and grow both
    // factors where no pivot that the refinement test sees is small: a third factor keeps the diagonal.
    if (!passes(judgement_, measure_of(result)) && is_unsymmetric(stable_->type) &&
        stable_->analysis.matching != Matching::kNone) {
      Settings on_diagonal = *stable_;
      on_diagonal.analysis.matching = Matching::kNone;
      refine_with_second_factor<T>(system, on_diagonal, request_, rhs, b, x, result, report_.emplace(), times);
    }
    // Pivoting inside supernodes may grow the second factor too, where a matching, above all a constrained one, made
    // the blocks; a matrix small enough has one of one supernode, whose pivoting chooses from all of A.
    if (!passes(judgement_, measure_of(result)) && one_supernode_pays(system.n())) {
      const std::optional<Settings> whole =
          stable_settings(system.analysis().settings, system.factor(), false, /*one_supernode=*/true);
      if (whole) refine_with_second_factor<T>(system, *whole, request_, rhs, b, x, result, report_.emplace(), times);
    }
    return result;
  }

  // A factor that grew leaves a first answer off by more than the solution's size, which near the top of the range
  // may leave the doubles where the solution does not, and refinement then has nothing to start from. Each
  // right-hand side is solved once more, on the same road, times the power of two that brings its solution near 1,
  // and the answer is taken back by that power and measured against b as given.
  template <class T>
  RefinementResult solve_nearer_one(FactoredSystem& system, RefinementPlan plan, void* rhs, void* b, void* x,
                                    const RefinementResult& first, StageTimes& times) const {
    const Offset n = system.n();
    const std::span<T> given = system.block_at<T>(rhs);
    Array<T> scaled(system.ledger(), Block::kRefinementVectors, std::ssize(given));
    Array<T> solution(system.ledger(), Block::kRefinementVectors, std::ssize(given));
    Array<int> powers(system.ledger(), Block::kRefinementVectors, system.columns());
    for (Index k = 0; k < system.columns(); ++k) {
      const std::span<const T> column = given.subspan(k * n, n);
      const double largest = largest_magnitude(reinterpret_cast<const double*>(column.data()),
                                               std::ssize(column) * Offset{sizeof(T) / sizeof(double)});
      powers[k] = largest > 0 ? std::ilogb(largest) - system.factor().exponent : 0;
      for (Offset i = 0; i < n; ++i) scaled[k * n + i] = times_power_of_two(column[i], -powers[k]);
    }
    SolveSettings apart = system.settings().solve;
    apart.overwrite_b = false;
    FactoredSystem into_x = system.with_solves(apart);
    plan.from_x = false;  // an iterate that left the doubles is no start
    const RefinementResult nearer =
        solve_with_second_chance<T>(into_x, plan, scaled.data(), scaled.data(), solution.data(), times);
    T* const answer = static_cast<T*>(system.overwrites_b() ? b : x);
    for (Index k = 0; k < system.columns(); ++k) {
      for (Offset i = 0; i < n; ++i) answer[k * n + i] = times_power_of_two(solution[k * n + i], powers[k]);
    }
    const double omega = system.backward_error(rhs, answer);
    return {.steps = first.steps + nearer.steps, .backward_error = omega, .stalled = nearer.stalled};
  }

  const SolveRequest& request_;
  Judgement judgement_;
  const std::optional<Settings> delayed_;  // copies, so that no caller need keep them
  const std::optional<Settings> stable_;
  mutable std::optional<SecondFactorReport> report_;  // of the last second factor that was made
};

// Whether a second factor may better the solves of this one. A partial solve solves the whole system on the side, which
// a second factor may better as it does a whole solve. A factor in floats, whose growth refinement may not make up
// for, may be bettered by one in doubles; and so may one of diagonal pivots, which take the pairs of a matching one
// entry at a time and may grow where no test of the factor's own sees it.
bool may_be_bettered_by_second_factor(const FactoredSystem& system) {
  const Factor& factor = system.factor();
  const bool in_floats = factor.settings.factor.precision == Precision::kSingle;
  const bool diagonal_pivots =
      is_triangle(factor.settings.type) && factor.settings.factor.pivoting == Pivoting::kDiagonal;
  // A factor of fronts is already the one that delays pivots.
  return !factor.fronts && (may_be_bettered(factor) || in_floats || diagonal_pivots);
}

bool beside_schur_block(const FactoredSystem& system) { return system.analysis().settings.analysis.schur_size > 0; }

// The settings of the second factors that a whole solve which fails its measure turns to where one may better it:
// first fronts that delay the pivots they cannot take, then the most stable pivoting inside supernodes. Beside a Schur
// block, fronts made for it, whose solves of A11 x1 is refined with, on an analysis in memory.
std::optional<Settings> delayed_factor_settings(const FactoredSystem& system) {
  if (!may_be_bettered_by_second_factor(system)) return std::nullopt;
  const Settings& analysed_with = system.analysis().settings;
  if (!beside_schur_block(system)) return delayed_settings(analysed_with, system.factor());
  if (analysed_with.analysis.out_of_core()) return std::nullopt;
  return delayed_settings(analysed_with, system.factor(), /*for_schur_block=*/true);
}

std::optional<Settings> second_factor_settings(const FactoredSystem& system) {
  if (!may_be_bettered_by_second_factor(system) || beside_schur_block(system)) return std::nullopt;
  return stable_settings(system.analysis().settings, system.factor(), false);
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
  const WholeSolveWithSecondChance whole(request, judgement, delayed_factor_settings(system),
                                         second_factor_settings(system));
  const RefinementResult result = system.settings().solve.partial == PartialSolve::kOff && !beside_schur_block(system)
                                      ? whole(system, plan, b, x, times)
                                      : solve_part_and_refine(system, whole, plan, b, x, times);
  return MeasuredSolve{judgement, measure_of(result), result.used_up_automatic_steps, whole.report()};
}

RefinementResult refine_iterate(FactoredSystem& system, int refinement, void* b, void* x, StageTimes& times) {
  const SolveRequest request{.refinement = refinement, .doubt = {}};
  // The fronts made beside a Schur block solve A11 alone.
  const std::optional<Settings> delayed = beside_schur_block(system) ? std::nullopt : delayed_factor_settings(system);
  const WholeSolveWithSecondChance whole(request, Judgement::kBackwardError, delayed, second_factor_settings(system));
  return whole(system, {.limit = refinement, .at_once = true, .from_x = true}, b, x, times);
}

void judge_measured_solve(const MeasuredSolve& solve, const NonFiniteRowScan& scan) {
  const bool measured = solve.judgement == Judgement::kBackwardError;
  judge_solve(solve.judgement, solve.measure, measured ? scan : NonFiniteRowScan{});
}

}  // namespace vost
