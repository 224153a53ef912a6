// Iterative refinement: r = b - A x, d = M^-1 r, x = x + d, for as long as that pays.
#pragma once

#include "interface/factored_system.h"

namespace vost {

struct RefinementResult {
  int steps = 0;
  bool used_up_automatic_steps = false;
  bool failed = false;  // the residual stopped falling while x was still changing by much
};

// Solves as the caller asked, then refines. With `limit` 0 there are at most two steps, otherwise |limit|; a negative
// one is the accumulating mode. Only the first solve is charged to `times`.
RefinementResult solve_and_refine(FactoredSystem& system, int limit, void* b, void* x, StageTimes& times);

}  // namespace vost
