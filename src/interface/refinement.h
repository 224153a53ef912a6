// Iterative refinement: r = b - A x, d = M^-1 r, x = x + d, for as long as that pays, and the verdict on the answer.
#pragma once

#include "interface/factored_system.h"

namespace vost {

// With `limit` 0 the automatic refinement takes its two steps, and then goes on while the backward error stands above
// its bound and still falls by the rate of contraction, up to this many steps in all.
inline constexpr int kMostAutomaticSteps = 20;

struct RefinementResult {
  int steps = 0;
  bool used_up_automatic_steps = false;
  double backward_error = 0;  // of the solution delivered, the best that was found
  int failure = 0;            // 0 for a sound answer, else the detail of the numerical failure
};

// Solves as the caller asked, then refines. With `limit` 0 the steps are automatic, otherwise at most |limit|; a
// negative one is the accumulating mode. Only the first solve is charged to `times`.
RefinementResult solve_and_refine(FactoredSystem& system, int limit, void* b, void* x, StageTimes& times);

}  // namespace vost
