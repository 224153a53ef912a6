// Iterative refinement: r = b - A x, d = M^-1 r, x = x + d, for as long as that pays, and the measure of the answer.
#pragma once

#include "accuracy/factored_system.h"
#include "records/stage_times.h"

namespace vost {

// With `limit` 0 the automatic refinement takes its two steps, and then goes on while the solution fails the verdict
// and its residual still falls by the rate of contraction, up to this many steps in all.
inline constexpr int kMostAutomaticSteps = 20;

struct RefinementResult {
  int steps = 0;
  bool used_up_automatic_steps = false;
  double backward_error = 0;  // of the solution delivered, the best that was found; NaN if it is not finite
  bool stalled = false;       // the residual stopped falling while x was still changing by much
};

// What the caller asked of refinement: with `limit` 0 the steps are automatic, otherwise at most |limit|; a negative
// one is the accumulating mode. Unless refinement starts `at_once`, a first solve that the verdict passes is the
// answer.
struct RefinementPlan {
  int limit = 0;
  bool at_once = false;
  bool from_x = false;  // x holds a solution into which b was not overwritten, and refinement starts from it
};

// Solves as the caller asked, unless x holds a solution already, measures, and refines as planned. Only the first
// solve is charged to `times`. The pass that measures the first solve checks the rows of the caller's matrix, and a
// matrix that breaks their rules is refused with b and x as they were; one that x came with has been checked before.
RefinementResult solve_and_refine(FactoredSystem& system, RefinementPlan plan, void* b, void* x, StageTimes& times);

}  // namespace vost
