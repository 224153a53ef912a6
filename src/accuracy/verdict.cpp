// The verdict on every answer: the bounds, the exceptions that the caller may ask for, and the failure records.
#include "accuracy/verdict.h"

#include <cmath>

#include "solve/stages.h"

namespace vost {
namespace {

// Measures taken elsewhere come in here, and each is either let through in silence or turned into
// a thrown Failure. The passes() overloads answer without throwing, so that a caller can try a
// remedy first, while the judge functions throw through fail(), which never returns, so the first
// test that fails decides the detail reported. Comparisons are written so that a NaN fails its
// bound.
[[noreturn]] void fail(int detail, FailureFacts facts = {}) { throw Failure(ErrorCode::kNumerical, detail, facts); }

// Where the factor has no D to split off, the split modes may name every stage of the whole solve.
bool runs_every_stage(const Settings& settings) {
  return stages_of(settings.type, settings.solve.split) == stages_of(settings.type, kWholeSolve);
}

}  // namespace

// Doubt about the factor matters only to partial, split or Schur solves; a plain whole solve is
// held to its backward error unless waived.
Judgement judgement_of(const Settings& settings, bool waived, bool doubtful) {
  const SolveSettings& solve = settings.solve;
  const bool partial = solve.partial != PartialSolve::kOff;
  if (!partial && solve.split == 0 && settings.analysis.schur_size == 0) {
    return waived ? Judgement::kFiniteness : Judgement::kBackwardError;
  }
  if (waived || !doubtful) return partial ? Judgement::kFlaggedRows : Judgement::kFiniteness;
  // A split solve that still runs every stage yields a full solution, so its backward error can be
  // measured; otherwise a doubtful factor leaves nothing to judge by, and passes() refuses it.
  return runs_every_stage(settings) ? Judgement::kBackwardError : Judgement::kUnmeasurable;
}

bool passes(Judgement judgement, const SolveMeasure& measure) {
  if (judgement == Judgement::kUnmeasurable) return false;
  const bool measured = judgement == Judgement::kBackwardError;
  return measure.finite && (!measured || measure.backward_error <= kBackwardErrorBound);
}

void judge_solve(Judgement judgement, const SolveMeasure& measure, const NonFiniteRowScan& scan) {
  if (passes(judgement, measure)) return;
  // The scan runs only after a failure, and comes first so that a bad input value is reported
  // rather than the solution it spoiled. An empty scan, or a row of 0, falls through.
  if (const Index row = scan ? scan() : 0; row > 0) fail(kNonFiniteValue, {.row = row});
  if (!measure.finite) fail(kNonFiniteSolution);
  if (judgement == Judgement::kUnmeasurable) fail(kUnmeasuredStages, {.doubt = measure.doubt});
  // Only kBackwardError gets this far: the other judgements passed or threw above. An infinite or
  // NaN error counts as a non-finite solution, not an inaccurate one.
  if (!std::isfinite(measure.backward_error)) fail(kNonFiniteSolution);
  const FailureFacts facts{
      .backward_error = measure.backward_error, .bound = kBackwardErrorBound, .steps = measure.steps};
  fail(measure.stalled ? kRefinementFailed : kInaccurateSolution, facts);
}

bool passes(Judgement judgement, const FiguresMeasure& measure) {
  if (judgement != Judgement::kBackwardError) return true;
  return measure.backward_error <= (measure.single ? kSingleBound : kBackwardErrorBound);
}

void judge_figures(Judgement judgement, const FiguresMeasure& measure) {
  if (passes(judgement, measure)) return;
  fail(kUntoldFigures, {.backward_error = measure.backward_error,
                        .bound = measure.single ? kSingleBound : kBackwardErrorBound,
                        .doubt = {.perturbed = measure.perturbed, .weak = measure.weak},
                        .in_floats = measure.single});
}

void judge_failed_iteration(const NonFiniteRowScan& scan) {
  if (const Index row = scan ? scan() : 0; row > 0) fail(kNonFiniteValue, {.row = row});
  fail(kIterationFailed);
}

void judge_inverse_reference(const InverseMeasure& measure) {
  // Negated so that a NaN condition counts as singular too.
  if (!(measure.condition < kSingularCondition)) {
    if (measure.grown) fail(kUnstableInverse);
    fail(kSingularInverse, {.backward_error = measure.condition, .bound = kSingularCondition});
  }
  if (measure.unchecked_weak_lines > 0) fail(kUnstableInverse);
  if (!(measure.reference_backward_error <= kBackwardErrorBound)) {
    fail(kUncheckedInverse, {.backward_error = measure.reference_backward_error, .bound = kBackwardErrorBound});
  }
}

void judge_inverse(const InverseMeasure& measure) {
  // The reference goes first, since deviations from it mean nothing until it holds.
  judge_inverse_reference(measure);
  judge_inverse_entries(measure);
}

void judge_inverse_entries(const InverseMeasure& measure) {
  if (!measure.finite) fail(kNonFiniteInverse);
  if (!(measure.deviation <= kInverseErrorBound)) {
    // Where the lines themselves are that uncertain, A's condition keeps any inverse from being checked so closely.
    const double condition = measure.uncertainty > kInverseErrorBound ? measure.condition : 0;
    fail(kInaccurateInverse,
         {.backward_error = measure.deviation, .bound = kInverseErrorBound, .condition = condition});
  }
  // The lines are a sample; the diagonal of A A^-1 sees every row, as a backward error that the condition magnifies.
  double off_identity = 0;
  // A zero residual skips the product, which an infinite condition would turn into NaN; a NaN
  // residual still enters and fails below. A residual of 1e-14 with a condition of 1e6 gives 1e-8.
  if (!(measure.identity_residual <= 0)) off_identity = measure.identity_residual * measure.condition;
  if (!(off_identity <= kInverseErrorBound)) {
    fail(kInverseOffIdentity, {.backward_error = off_identity, .bound = kInverseErrorBound});
  }
}

bool passes(Judgement judgement, const SchurMeasure& measure) {
  const bool measured = judgement == Judgement::kBackwardError;
  const double bound = measure.single ? kSingleBound : kBackwardErrorBound;
  return measure.finite && (!measured || measure.backward_error <= bound);
}

void judge_schur_complement(Judgement judgement, const SchurMeasure& measure) {
  if (passes(judgement, measure)) return;
  // Past this line the block is finite, so only its backward error can have failed.
  if (!measure.finite) fail(kNonFiniteSchur);
  fail(kInaccurateSchur, {.backward_error = measure.backward_error,
                          .bound = measure.single ? kSingleBound : kBackwardErrorBound,
                          .in_floats = measure.single});
}

int judge_iterated(int toolkit_code, const std::optional<toolkit::MeasuredEnd>& run, double tolerance) {
  // Without a tested residual there is nothing to measure, and the toolkit's own code stands.
  if (!run || !run->tested) return toolkit_code;
  const toolkit::KrylovStatus status = toolkit::measured_status(*run, tolerance);
  // A residual within the tolerance is success, 0, whatever status the run ended with.
  if (status == toolkit::KrylovStatus::kConverged || run->relative_residual <= tolerance) return 0;
  return static_cast<int>(status);
}

}  // namespace vost
