// The refinement loop, its stopping rule and its trace, and the judgement of what it delivers. The rule's norms run
// over all right-hand sides together; the judgement takes the worst of them.
#include "interface/refinement.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "interface/backward_error.h"
#include "records/failure.h"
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
  double solution_squared = 0;  // before the first step
  double residual_norm = 0;
  double change_squared = 0;

  bool has_relative() const { return rhs_norm != 0 && solution_squared != 0; }
};

void print_pair(const char* prefix, int step, const char* first_name, double first, const char* second_name,
                double second) {
  prints_ci("[VOSTREL] %sref_it:%3d %s%s %s%s", prefix, step, first_name, e12_3(first).c_str(), second_name,
            e12_3(second).c_str());
}

void trace(const Figures& now, double change) {
  if (now.has_relative()) {
    print_pair("", now.step, "rel res", now.residual_norm / now.rhs_norm, "rel dx", change / now.solution_squared);
  } else {
    print_pair("", now.step, "sumdx", change, "sumx", now.solution_squared);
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
    const bool still_moving = now.has_relative() && now.change_squared / now.solution_squared > kLargeChange;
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
    pvmovxy<T>(solution_, copy_, threads_);
    copied_ = true;
  }

  // Puts the best back into the solution, if later steps spoilt it.
  void restore() const {
    if (!latest_is_best_ && copied_) pvmovxy<T>(copy_, solution_, threads_);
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
  return ordered_sum(x.size(), threads, [&](Offset i) { return std::abs(x[i]); });
}

// The steps after the rule has stopped, in the automatic mode: the residual and the backward error, which also
// weighs the growth of x, must both keep falling fast enough.
bool extends(int limit, const Figures& now, double residual_norm, double previous, double latest) {
  if (limit != 0 || now.step >= kMostAutomaticSteps || !(latest > kBackwardErrorBound)) return false;
  return residual_norm < kContraction * now.residual_norm && latest < kContraction * previous;
}

template <class T>
RefinementResult refine(FactoredSystem& system, int limit, std::span<T> b, std::span<T> x, StageTimes& times) {
  const int threads = system.threads();
  const auto [residual, spare, copy] = system.work_blocks<T, 3>();
  // When the solution overwrites b, the spare block keeps the right-hand sides and x is free for the correction.
  const bool in_place = system.overwrites_b();
  const std::span<T> rhs = in_place ? spare : b;
  const std::span<T> solution = in_place ? b : x;
  const std::span<T> correction = in_place ? x : spare;
  if (in_place) pvmovxy(b, rhs, threads);
  {
    const StageTimer timer(times, Stage::kSolve);
    system.solve_as_asked(b.data(), x.data());
  }

  BackwardError measure(system.matrix(), system.columns());
  BestSolution<T> best(solution, copy, threads);
  const auto residual_of_solution = [&] { return amuxy_res_vostrel(system.matrix(), solution, rhs, residual); };
  const auto backward_error = [&] { return measure.of<T>(rhs, solution, residual); };

  Figures now{.rhs_norm = std::sqrt(pvnorm2(rhs, threads)), .solution_squared = pvnorm2(solution, threads)};
  double residual_squared = residual_of_solution();
  double previous = backward_error();
  best.note(previous, false);
  std::optional<StoppingRule::Stop> stop;
  for (StoppingRule rule(limit, now.rhs_norm);;) {
    ++now.step;
    now.residual_norm = std::sqrt(residual_squared);
    system.apply_inverse(residual, correction);
    pvaxyry(correction, solution, threads);
    now.change_squared = pvnorm2(correction, threads);
    if (system.verbose()) trace(now, limit < 0 ? sum_of_moduli(correction, threads) : now.change_squared);
    if (!stop) stop = rule.judge(now);

    residual_squared = residual_of_solution();
    const double latest = backward_error();
    const bool final = stop && !extends(limit, now, std::sqrt(residual_squared), previous, latest);
    best.note(latest, final);
    if (final) break;
    previous = latest;
  }

  best.restore();
  RefinementResult result{.steps = now.step,
                          .used_up_automatic_steps = stop->used_up_automatic_steps && now.step == kAutomaticSteps,
                          .backward_error = best.backward_error()};
  if (!(result.backward_error <= kBackwardErrorBound)) {
    const bool finite = std::isfinite(result.backward_error);
    result.failure = !finite ? kNonFiniteSolution : stop->stalled ? kRefinementFailed : kInaccurateSolution;
  }
  return result;
}

}  // namespace

RefinementResult solve_and_refine(FactoredSystem& system, int limit, void* b, void* x, StageTimes& times) {
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
    return refine(system, limit, system.block_at<T>(b), system.block_at<T>(x), times);
  });
}

}  // namespace vost
