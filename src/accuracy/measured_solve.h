// The solve of a call with its factor: how it is judged, whether refinement starts at once, and the solve, refined
// where its residual is measured, with the measure that the verdict reads.
#pragma once

#include <optional>

#include "accuracy/factored_system.h"
#include "accuracy/refinement.h"
#include "accuracy/verdict.h"
#include "records/stage_times.h"

namespace vost {

// What the caller asked of the solves, and what is known of the factor that makes them.
struct SolveRequest {
  int refinement = 0;   // iparam(8): 0 automatic, negative the accumulating mode, kNoRefinement none
  bool waived = false;  // the caller's negated count of perturbed pivots has waived refinement for this factor
  FactorDoubt doubt;    // see doubt_of()
};

// Where the factor is not as good as the matrix allows: by perturbed pivots, its growth or its precision. `perturbed`
// is the factor's count, or the one that the caller claims for this call.
FactorDoubt doubt_of(const Factor& factor, Index perturbed);

// Every solve of the whole system is measured, and so is any other where the factor gives reason to doubt it.
Judgement judgement_of(const Settings& settings, const SolveRequest& request);

// Refinement starts at once, without a first judgement, where the caller asks for steps, and where there is doubt.
bool refines_at_once(const SolveRequest& request);

// How what a factorization gives beside its factor is judged, the Schur block and the figures: the caller who waives
// the measure of the solves waives theirs.
Judgement factor_judgement_of(int refinement);

// What the verdict reads of a refined solve.
SolveMeasure measure_of(const RefinementResult& result);

// A factor that a solve made of its own where the call's failed its measure.
struct SecondFactorReport {
  Pivoting pivoting = Pivoting::kDelayed;
  bool answered = false;  // its answer was the better one, and stands
  Index delayed = 0;      // pivots that its fronts passed on to their parents, counted at each front
  Offset entries = 0;     // of its factor
  double seconds = 0;     // that its factorization took
};

// A solve as the verdict sees it.
struct MeasuredSolve {
  Judgement judgement;
  SolveMeasure measure;  // `steps` of refinement
  bool used_up_automatic_steps = false;
  std::optional<SecondFactorReport> second_factor{};  // the last one that was made
};

// Solves as the caller asked, into b or x, and measures by `judgement`; one judged by its backward error is refined
// as the request plans. Only the first solve is charged to `times`.
MeasuredSolve solve_with_measure(FactoredSystem& system, const SolveRequest& request, Judgement judgement, void* b,
                                 void* x, StageTimes& times);

// Refines the answer that x holds, an iterate of CG/CGS, into x, as a whole solve is refined: where refinement with
// this factor falls short and it may be bettered, by a second factor of the call's own.
RefinementResult refine_iterate(FactoredSystem& system, int refinement, void* b, void* x, StageTimes& times);

// Returns if the solve passes, and otherwise throws the Failure that says why. Only where the residual was measured
// may `scan` name a value of A that is not finite as the likelier cause.
void judge_measured_solve(const MeasuredSolve& solve, const NonFiniteRowScan& scan);

}  // namespace vost
