// The solves whose answer is a part of x, measured where the factor gives reason to doubt them. A partial solve gives
// the flagged rows of x for a b that is zero elsewhere, and a solve beside a Schur block gives x1 = A11^-1 b1 and
// passes b2 through. Neither answer solves A x = b, but the flagged rows are a part of the whole solution for that b,
// which has a residual of A, and x1 has one of A11.
#pragma once

#include "accuracy/refinement.h"

namespace vost {

// How a whole system is solved and refined, with the remedies of the call's own solve.
class WholeSolve {
 public:
  virtual RefinementResult operator()(FactoredSystem& system, RefinementPlan plan, void* b, void* x,
                                      StageTimes& times) const = 0;
  // Beside a Schur block, where the refinement of x1 against A11 ended with `first`: a remedy's answer in x1, and its
  // measure, where it does better. `leading` solves with the caller's factor against A11, `system` against A.
  virtual RefinementResult leading_block_anew(const FactoredSystem& system, const FactoredSystem& leading, void* b1,
                                              void* x1, const RefinementResult& first, StageTimes& times) const = 0;

 protected:
  ~WholeSolve() = default;
};

// Solves as the system's settings ask, which name a partial solve, a Schur block or both, and refines as planned:
// - a partial solve solves the whole system for that b on the side, as `whole` does, and delivers its flagged rows
//   where the caller looks for them, and at full length all its rows;
// - beside a Schur block, x1 is refined against A11, and the rows of the block stay as the solve left them.
// The result is the measure of the whole solution on the side, or of x1 against A11.
RefinementResult solve_part_and_refine(FactoredSystem& system, const WholeSolve& whole, RefinementPlan plan, void* b,
                                       void* x, StageTimes& times);

}  // namespace vost
