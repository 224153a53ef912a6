// The refinement loop, its stopping rule and its trace. All norms run over all right-hand sides together.
#include "interface/refinement.h"

#include <cmath>
#include <cstdlib>
#include <optional>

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

class StoppingRule {
 public:
  StoppingRule(int limit, double rhs_norm) : limit_(std::abs(Offset{limit})), previous_(rhs_norm) {}

  // The result, if this step is the last.
  std::optional<RefinementResult> judge(const Figures& now) {
    if (limit_ == 0 && now.step == kAutomaticSteps) return {{.steps = now.step, .used_up_automatic_steps = true}};
    // A first solve that was worse than none gets another chance.
    if (now.step == 1 && now.residual_norm > now.rhs_norm) previous_ = 2 * now.residual_norm;
    if (now.step == limit_) return {{.steps = now.step}};
    if (kContraction * previous_ > now.residual_norm) {
      previous_ = now.residual_norm;
      return std::nullopt;
    }
    if (now.step < limit_ && now.step <= kPatientSteps) return std::nullopt;
    const bool still_moving = now.has_relative() && now.change_squared / now.solution_squared > kLargeChange;
    return {{.steps = now.step, .failed = still_moving}};
  }

 private:
  Offset limit_;
  double previous_;  // the residual to improve on
};

// The trace of the accumulating mode shows the change in this norm. That is all that sets the mode apart, since its
// iterate has the working precision and can be summed in the solution itself.
template <class T>
double sum_of_moduli(std::span<T> x, int threads) {
  return ordered_sum(x.size(), threads, [&](Offset i) { return std::abs(x[i]); });
}

template <class T>
RefinementResult refine(FactoredSystem& system, int limit, std::span<T> b, std::span<T> x, StageTimes& times) {
  const int threads = system.threads();
  const auto [residual, spare] = system.work_blocks<T, 2>();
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

  Figures now{.rhs_norm = std::sqrt(pvnorm2(rhs, threads)), .solution_squared = pvnorm2(solution, threads)};
  for (StoppingRule rule(limit, now.rhs_norm);;) {
    ++now.step;
    now.residual_norm = std::sqrt(amuxy_res_vostrel(system.matrix(), solution, rhs, residual));
    system.apply_inverse(residual, correction);
    pvaxyry(correction, solution, threads);
    now.change_squared = pvnorm2(correction, threads);
    if (system.verbose()) trace(now, limit < 0 ? sum_of_moduli(correction, threads) : now.change_squared);
    if (const auto result = rule.judge(now)) return *result;
  }
}

}  // namespace

RefinementResult solve_and_refine(FactoredSystem& system, int limit, void* b, void* x, StageTimes& times) {
  return visit_caller_type(system.matrix().type, [&]<class T>(std::type_identity<T>) {
    return refine(system, limit, system.block_at<T>(b), system.block_at<T>(x), times);
  });
}

}  // namespace vost
