// CG or CGS on the caller's matrix, with the factor of an earlier matrix as the preconditioner: when a kept factor is
// worth trying, how many iterations it may take, and what decides that its answer stands.
#pragma once

#include <optional>

#include "accuracy/acceleration.h"
#include "accuracy/factored_system.h"
#include "accuracy/verdict.h"
#include "records/stage_times.h"

namespace vost {

// Whether to factor rather than try the kept factor: where the last iteration failed (its outcome in iparam(20) is
// below 0), or where so few iterations cost as much as a factorization that they would not pay.
bool factoring_pays(const Acceleration& asked, const AccelerationState& state, int last_outcome);

// A factorization has not yet been weighed against the solves of its factor; until it is, a kept one does not pay.
void reset_iteration_limit(AccelerationState& state);

// Whether a failed iteration with a kept factor is tried once more with a fresh one: where the phase may factor, and
// the caller has not asked to iterate whatever a factorization would cost.
bool retries_with_fresh_factor(const Acceleration& asked, bool factored_now, bool phase_factors);

// What the caller asked of the iteration.
struct IterationRequest {
  const Acceleration& asked;
  int refinement;                // iparam(8), for the refinement that takes an iteration the rest of the way
  bool factored_now;             // the factor was made in this call
  double factorization_seconds;  // of the last factorization
};

// Whether an iteration on a factor of this call's matrix, which failed by its own test and left no x that passes,
// gives way to that factor's own solve, measured and refined as a solve without CG/CGS is: the iteration was to take
// the factor's answer further, and its failure, above all at a limit that follows the clock, says nothing against
// the factor. Not where the caller has switched refinement off, or asked for CG on complex values.
bool falls_back_to_own_solve(const IterationRequest& request, int outcome);

struct IterationResult {
  bool passed = false;                  // the answer is in b or x, as the caller asked
  SolveMeasure measure;                 // of the answer left in x
  std::optional<int> refinement_steps;  // where refinement took the answer on
};

// From M^-1 b in x, iterates up to the limit that the clock allows, measures, and refines an answer that falls short
// of the bound; of an iteration that fails, measures the x that it leaves, which passes as any answer does. The work is
// charged to `times` as that of CG/CGS. `outcome`, for iparam(20), is written as soon as it is known, so that a later
// step that fails leaves it for the next call to read.
IterationResult iterate_with_factor(FactoredSystem& system, const IterationRequest& request, AccelerationState& state,
                                    void* b, void* x, StageTimes& times, int& outcome);

// For an iteration that did not pass: delivers its answer all the same, and throws the Failure that says why.
void judge_iteration(const FactoredSystem& system, const IterationResult& result, int outcome, void* b, void* x,
                     const NonFiniteRowScan& scan);

}  // namespace vost
