// The refinement loop, its stopping rule and its trace, and the measure of what it delivers. The rule's norms run over
// all right-hand sides together; the backward error takes the worst of them.
#include "accuracy/refinement.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "accuracy/backward_error.h"
#include "accuracy/verdict.h"
#include "records/failure.h"
#include "records/structure_check.h"
#include "support/text.h"

namespace vost {
namespace {

constexpr int kAutomaticSteps = 2;
constexpr int kPatientSteps = 3;      // so many may fail to contract, if the limit allows more
constexpr double kContraction = 0.9;  // of the residual, for a step to count as progress
constexpr double kLargeChange = 0.5;  // of |d|^2 / |x|^2

// What is known after a step.
struct Figures {
  int step = 0;
  double rhs_norm = 0;
  double solution_norm = 0;  // before the first step
  double residual_norm = 0;
  double change_norm = 0;

  bool has_relative() const { return rhs_norm != 0 && solution_norm != 0; }
  // |d|^2 / |x|^2, taken from the norms, which keep their meaning where their squares would not.
  double relative_change() const { return squared(change_norm / solution_norm); }

  static double squared(double value) { return value * value; }
};

void print_pair(const char* prefix, int step, const char* first_name, double first, const char* second_name,
                double second) {
  print_output_line("[VOSTREL] %sref_it:%3d %s%s %s%s", prefix, step, first_name, report_number_text(first).c_str(),
                    second_name, report_number_text(second).c_str());
}

// The change is |d|^2, or the sum of the moduli of d in the accumulating mode; the trace divides it by |x|^2, which
// for the first it does by the norms, so that it reads the same at every magnitude.
void trace(const Figures& now, std::optional<double> sum_of_moduli) {
  if (now.has_relative()) {
    const double change =
        sum_of_moduli ? *sum_of_moduli / now.solution_norm / now.solution_norm : now.relative_change();
    print_pair("", now.step, "rel res", now.residual_norm / now.rhs_norm, "rel dx", change);
  } else {
    const double change = sum_of_moduli ? *sum_of_moduli : Figures::squared(now.change_norm);
    print_pair("", now.step, "sumdx", change, "sumx", Figures::squared(now.solution_norm));
    print_pair("", now.step, "sumres", now.residual_norm, "sumrhs", now.rhs_norm);
  }
  if (now.step == 1 && now.residual_norm > now.rhs_norm) {
    print_pair("*** warning ", now.step, "sumres", now.residual_norm, "sumrhs", now.rhs_norm);
  }
}

// When the steps end, as the residual in the 2-norm says. What the answer is worth is judged apart from this.
class StoppingRule {
 public:
  struct Stop {
    bool used_up_automatic_steps = false;
    bool stalled = false;  // the residual stopped falling while x was still changing by much
  };

  StoppingRule(int limit, double rhs_norm) : limit_(std::abs(Offset{limit})), previous_(rhs_norm) {}

  std::optional<Stop> judge(const Figures& now) {
    if (limit_ == 0 && now.step == kAutomaticSteps) return Stop{.used_up_automatic_steps = true};
    // A first solve that was worse than none gets another chance.
    if (now.step == 1 && now.residual_norm > now.rhs_norm) previous_ = 2 * now.residual_norm;
    if (now.step == limit_) return Stop{};
    if (kContraction * previous_ > now.residual_norm) {
      previous_ = now.residual_norm;
      return std::nullopt;
    }
    if (now.step < limit_ && now.step <= kPatientSteps) return std::nullopt;
    const bool still_moving = now.has_relative() && now.relative_change() > kLargeChange;
    return Stop{.stalled = still_moving};
  }

 private:
  Offset limit_;
  double previous_;  // the residual to improve on
};

// The best solution seen so far, by its backward error. A copy is kept only of one that later steps may spoil.
template <class T>
class BestSolution {
 public:
  BestSolution(std::span<T> solution, std::span<T> copy, int threads)
      : solution_(solution), copy_(copy), threads_(threads) {}

  double backward_error() const { return best_; }

  // Notes the backward error of the solution as it is now, and keeps a copy if it is the best and is not final.
  void note(double backward_error, bool final) {
    latest_is_best_ = backward_error < best_;
    if (!latest_is_best_) return;
    best_ = backward_error;
    if (final) return;
    parallel_copy<T>(solution_, copy_, threads_);
    copied_ = true;
  }

  // Puts the best back into the solution, if later steps spoilt it.
  void restore() const {
    if (!latest_is_best_ && copied_) parallel_copy<T>(copy_, solution_, threads_);
  }

 private:
  std::span<T> solution_;
  std::span<T> copy_;
  int threads_;
  double best_ = INFINITY;
  bool latest_is_best_ = false;
  bool copied_ = false;
};

// The trace of the accumulating mode shows the change in this norm. That is all that sets the mode apart, since its
// iterate has the working precision and can be summed in the solution itself.
template <class T>
double sum_of_moduli(std::span<T> x, int threads) {
  return ordered_sum(x.size(), threads, [&](Offset i) { return magnitude(x[i]); });
}

// Whether the verdict lets a solution of this backward error stand, which is NaN where x is not finite.
bool passes_verdict(double backward_error) {
  return passes(Judgement::kBackwardError,
                SolveMeasure{.finite = std::isfinite(backward_error), .backward_error = backward_error});
}

// The steps after the rule has stopped, in the automatic mode, while the solution fails the verdict and the residual
// keeps falling fast enough: x then converges, even where its backward error stays, as it does while the steps cancel
// a large error of x digit by digit.
bool extends(int limit, const Figures& now, double residual_norm, double latest) {
  if (limit != 0 || now.step >= kMostAutomaticSteps || passes_verdict(latest)) return false;
  return residual_norm < kContraction * now.residual_norm;
}

// Where the solution and the right-hand sides are, and the blocks of the refinement.
template <class T>
struct RefinementBlocks {
  std::span<T> rhs;
  std::span<T> solution;
  std::span<T> correction;
  std::span<T> residual;
  std::span<T> copy;  // of the best solution
};

// When the solution overwrites b, a block of the workspace's vectors keeps the right-hand sides, and x is free for the
// correction.
template <class T>
RefinementBlocks<T> refinement_blocks(const FactoredSystem& system, std::span<T> b, std::span<T> x, bool in_place) {
  const auto [residual, spare, copy] = system.work_blocks<T, 3>();
  if (in_place) return {spare, b, x, residual, copy};
  return {b, x, spare, residual, copy};
}

// `measure` knows |A| if it has measured the first solve, whose backward error is `first_backward_error`, else NaN.
template <class T>
RefinementResult refine(FactoredSystem& system, RefinementPlan plan, RefinementBlocks<T> blocks, BackwardError& measure,
                        double first_backward_error) {
  const int threads = system.threads(), limit = plan.limit;
  const auto [rhs, solution, correction, residual, copy] = blocks;
  // Where the terms of A x would leave the doubles, though x and b do not, the residual is that of A and b times
  // 2^-shift, and so is its correction until it is added.
  int shift = 0;
  const auto residual_of_solution = [&] { return measure.residual<T>(rhs, solution, residual, shift); };
  const auto backward_error = [&] { return measure.of<T>(rhs, solution, residual, shift); };

  BestSolution<T> best(solution, copy, threads);
  double residual_norm = residual_of_solution();
  best.note(std::isnan(first_backward_error) ? backward_error() : first_backward_error, false);
  Figures now{.rhs_norm = std::ldexp(parallel_norm2<T>(rhs, threads), -shift),
              .solution_norm = parallel_norm2<T>(solution, threads)};
  std::optional<StoppingRule::Stop> stop;
  for (StoppingRule rule(limit, now.rhs_norm);;) {
    ++now.step;
    now.residual_norm = residual_norm;
    system.apply_inverse(residual, correction);
    if (shift > 0) {
      for_each_index(std::ssize(correction), threads,
                     [&](Offset i) { correction[i] = times_power_of_two(correction[i], shift); });
    }
    parallel_add(correction, solution, threads);
    now.change_norm = parallel_norm2<T>(correction, threads);
    if (system.verbose()) trace(now, limit < 0 ? std::optional(sum_of_moduli(correction, threads)) : std::nullopt);
    if (!stop) stop = rule.judge(now);

    residual_norm = residual_of_solution();
    const double latest = backward_error();
    const bool final = stop && !extends(limit, now, residual_norm, latest);
    best.note(latest, final);
    if (final) break;
  }

  best.restore();
  return {.steps = now.step,
          .used_up_automatic_steps = stop->used_up_automatic_steps && now.step == kAutomaticSteps,
          .backward_error = best.backward_error(),
          .stalled = stop->stalled};
}

// The first solve goes into a block of work, `solved`, and reaches the caller only by the pass that measures it, once
// the rows of A are known to keep the rules: a refusal leaves b and x as they were. In place, that pass puts b in
// `kept` before it overwrites it. Returns the backward error of the solution.
template <class T>
double solve_and_measure(FactoredSystem& system, BackwardError& measure, std::span<T> b, std::span<T> x,
                         std::span<T> solved, std::span<T> kept, std::span<TermAndRowSum<T>> work, StageTimes& times) {
  {
    const StageTimer timer(times, Stage::kSolve);
    system.solve_into_x(b.data(), solved.data());
  }
  Delivery<T> delivery{.copies = {{{solved, x}}}};
  if (system.overwrites_b()) delivery.copies = {{{b, kept}, {solved, b}}};
  if (const std::optional<double> omega = measure.of_solved<T>(b, solved, work, delivery)) return *omega;
  const SparseOperator& matrix = system.matrix();
  auto defect = check_stored_rows(matrix.type, matrix.matrix);
  // The team and the serial search test the same rules, so this names the defect that the first found.
  if (!defect) throw Failure(ErrorCode::kInternal, 0);
  throw InputError(InputFault::kStructure, std::move(defect));
}

// An answer that needs no refinement takes one block of work and a column, and one more in place. Refinement that
// starts at once takes its own blocks first, and the first solve goes into that of the residual.
template <class T>
RefinementResult solve_then_refine(FactoredSystem& system, RefinementPlan plan, std::span<T> b, std::span<T> x,
                                   StageTimes& times) {
  BackwardError measure(system.matrix(), system.columns());
  // The caller's matrix was checked before the iteration that left x.
  if (plan.from_x) return refine(system, plan, refinement_blocks(system, b, x, false), measure, NAN);
  const bool in_place = system.overwrites_b();
  if (plan.at_once) {
    const RefinementBlocks<T> blocks = refinement_blocks(system, b, x, in_place);
    const std::span<T> kept = in_place ? blocks.rhs : std::span<T>();
    const double first =
        solve_and_measure(system, measure, b, x, blocks.residual, kept, system.column_after<T, 3>(), times);
    return refine(system, plan, blocks, measure, first);
  }

  const std::array<std::span<T>, 2> room =
      in_place ? system.work_blocks<T, 2>() : std::array{system.work_blocks<T, 1>()[0], std::span<T>()};
  const auto work = in_place ? system.column_after<T, 2>() : system.column_after<T, 1>();
  const double first = solve_and_measure(system, measure, b, x, room[0], room[1], work, times);
  if (passes_verdict(first)) return {.backward_error = first};
  // The refinement needs room that may move what is kept, and x is free once the solution is in b.
  const int threads = system.threads();
  if (in_place) parallel_copy<T>(room[1], x, threads);
  const RefinementBlocks<T> blocks = refinement_blocks(system, b, x, in_place);
  if (in_place) parallel_copy<T>(x, blocks.rhs, threads);
  return refine(system, plan, blocks, measure, first);
}

}  // namespace

RefinementResult solve_and_refine(FactoredSystem& system, RefinementPlan plan, void* b, void* x, StageTimes& times) {
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
    return solve_then_refine(system, plan, system.block_at<T>(b), system.block_at<T>(x), times);
  });
}

}  // namespace vost
