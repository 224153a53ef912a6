// The verdict, case by case: what each measure must reach to pass, and the failure and facts of one that does not. The
// bounds are written out here, so that a change to any of them, or to a rule, fails a case.
#include "accuracy/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace vost::test {
namespace {

using enum Judgement;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

double above(double bound) { return std::nextafter(bound, kInf); }
double below(double bound) { return std::nextafter(bound, 0.0); }

// What a judge_ function said: nothing if it returned.
struct Said {
  int detail = 0;  // 0 where it passed
  FailureFacts facts = {};
};

Said said_by(const std::function<void()>& judge) {
  try {
    judge();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.error, ErrorCode::kNumerical);
    return {failure.detail, failure.facts};
  }
  return {};
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expect_said(const Said& said, const Said& expected, const char* where) {
  EXPECT_EQ(said.detail, expected.detail) << where;
  EXPECT_EQ(said.facts.row, expected.facts.row) << where;
  EXPECT_PRED2(same, said.facts.backward_error, expected.facts.backward_error) << where;
  EXPECT_PRED2(same, said.facts.bound, expected.facts.bound) << where;
  EXPECT_EQ(said.facts.steps, expected.facts.steps) << where;
  EXPECT_EQ(said.facts.doubt.perturbed, expected.facts.doubt.perturbed) << where;
  EXPECT_EQ(said.facts.doubt.weak, expected.facts.doubt.weak) << where;
  EXPECT_EQ(said.facts.doubt.single, expected.facts.doubt.single) << where;
  EXPECT_EQ(said.facts.in_floats, expected.facts.in_floats) << where;
  EXPECT_EQ(said.facts.condition, expected.facts.condition) << where;
}

// A solve of the whole system is judged by its backward error unless the caller waives it. One that yields some stages
// or some rows, or leaves a Schur block, is judged by its finiteness, or by its flagged rows, unless the factor gives
// reason to doubt it: then by the backward error of the whole solve that it is part of, where it runs every stage, and
// else it cannot pass.
TEST(Verdict, JudgesASolveByWhatItsSettingsLeaveMeasurable) {
  using enum MatrixType;
  constexpr PartialSolve kPartial = PartialSolve::kFullVectors;
  struct Case {
    MatrixType type;
    SolveSettings solve;
    Index schur_size;
    bool waived, doubtful;
    Judgement judgement;
  };
  const Case cases[] = {
      {kRealPositiveDefinite, {}, 0, false, false, kBackwardError},
      {kRealPositiveDefinite, {}, 0, false, true, kBackwardError},
      {kRealIndefinite, {}, 0, true, true, kFiniteness},
      {kRealIndefinite, {.split = 1}, 0, false, false, kFiniteness},
      {kRealIndefinite, {.split = 1}, 0, true, true, kFiniteness},
      {kRealIndefinite, {.split = 1}, 0, false, true, kUnmeasurable},
      {kRealIndefinite, {.split = -2}, 0, false, true, kUnmeasurable},
      {kRealPositiveDefinite, {.split = 2}, 0, false, true, kUnmeasurable},
      // Without a D to split off, a mode that names stages by their digits names them all.
      {kRealPositiveDefinite, {.split = -1}, 0, false, true, kBackwardError},
      {kRealUnsymmetric, {.split = -23}, 0, false, true, kBackwardError},
      {kRealIndefinite, {}, 4, false, false, kFiniteness},
      {kRealIndefinite, {}, 4, false, true, kBackwardError},
      {kRealIndefinite, {}, 4, true, true, kFiniteness},
      {kComplexSymmetric, {.partial = kPartial}, 0, false, false, kFlaggedRows},
      {kComplexSymmetric, {.partial = kPartial}, 0, false, true, kBackwardError},
      {kComplexSymmetric, {.partial = PartialSolve::kCompactVectors}, 0, true, true, kFlaggedRows},
      {kComplexSymmetric, {.split = 1, .partial = kPartial}, 4, true, false, kFlaggedRows},
      {kComplexSymmetric, {.split = 1, .partial = kPartial}, 0, false, true, kUnmeasurable},
      // What is not a stage of the solve or a mode of refinement does not change it.
      {kRealIndefinite, {.transposed = true, .overwrite_b = true, .parallel = false}, 0, false, false, kBackwardError},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.type = c.type;
    settings.analysis.schur_size = c.schur_size;
    settings.solve = c.solve;
    EXPECT_EQ(judgement_of(settings, c.waived, c.doubtful), c.judgement)
        << static_cast<int>(c.type) << " " << c.solve.split << " " << static_cast<int>(c.solve.partial) << " "
        << c.schur_size << " " << c.waived << " " << c.doubtful;
  }
}

// A solve passes with a backward error of at most 1e-10, and with a finite x where nothing more can be measured; one
// that cannot be measured for doubt fails with that doubt. A value of A that is not finite is named before any fault
// of the solve.
TEST(Verdict, PassesASolveOrSaysWhyNot) {
  struct Case {
    const char* where;
    Judgement judgement;
    SolveMeasure measure;
    Index non_finite_row;  // that the scan finds; -1 for no scan
    Said expected;
  };
  const Case cases[] = {
      {"at the bound", kBackwardError, {.finite = true, .backward_error = 1e-10, .steps = 2}, -1, {}},
      {"exact", kBackwardError, {.finite = true, .backward_error = 0}, -1, {}},
      {"of the smallest double", kBackwardError, {.finite = true, .backward_error = kTiny}, -1, {}},
      {"above the bound",
       kBackwardError,
       {.finite = true, .backward_error = above(1e-10), .steps = 3},
       -1,
       {kInaccurateSolution, {.backward_error = above(1e-10), .bound = 1e-10, .steps = 3}}},
      {"far above",
       kBackwardError,
       {.finite = true, .backward_error = 1e300, .steps = 20},
       0,
       {kInaccurateSolution, {.backward_error = 1e300, .bound = 1e-10, .steps = 20}}},
      {"stalled",
       kBackwardError,
       {.finite = true, .backward_error = 1e-3, .steps = 4, .stalled = true},
       -1,
       {kRefinementFailed, {.backward_error = 1e-3, .bound = 1e-10, .steps = 4}}},
      {"stalled within the bound",
       kBackwardError,
       {.finite = true, .backward_error = below(1e-10), .steps = 4, .stalled = true},
       -1,
       {}},
      {"of x that is not finite", kBackwardError, {.finite = false, .backward_error = 0}, -1, {kNonFiniteSolution}},
      {"of a residual that is not finite", kBackwardError, {.finite = true}, -1, {kNonFiniteSolution}},
      {"infinite", kBackwardError, {.finite = true, .backward_error = kInf, .stalled = true}, -1, {kNonFiniteSolution}},
      {"of a matrix with a NaN",
       kBackwardError,
       {.finite = true, .backward_error = 1e-3, .stalled = true},
       7,
       {kNonFiniteValue, {.row = 7}}},
      {"of a matrix with a NaN, not finite", kFiniteness, {.finite = false}, 1, {kNonFiniteValue, {.row = 1}}},
      {"unmeasured", kFiniteness, {.finite = true, .backward_error = NAN}, -1, {}},
      {"unmeasured and poor", kFiniteness, {.finite = true, .backward_error = 1}, -1, {}},
      {"unmeasured, not finite", kFiniteness, {.finite = false}, 0, {kNonFiniteSolution}},
      {"of flagged rows", kFlaggedRows, {.finite = true, .backward_error = NAN}, -1, {}},
      {"of flagged rows, not finite", kFlaggedRows, {.finite = false}, -1, {kNonFiniteSolution}},
      {"of doubtful stages",
       kUnmeasurable,
       {.finite = true, .backward_error = 0, .doubt = {.perturbed = 2, .single = true}},
       0,
       {kUnmeasuredStages, {.doubt = {.perturbed = 2, .single = true}}}},
      {"of doubtful stages, not finite",
       kUnmeasurable,
       {.finite = false, .doubt = {.weak = 1}},
       -1,
       {kNonFiniteSolution}},
      {"of doubtful stages of a matrix with a NaN", kUnmeasurable, {.finite = true}, 5, {kNonFiniteValue, {.row = 5}}},
  };
  for (const Case& c : cases) {
    bool scanned = false;
    NonFiniteRowScan scan;
    if (c.non_finite_row >= 0) {
      scan = [&] {
        scanned = true;
        return c.non_finite_row;
      };
    }
    const bool passed = c.expected.detail == 0;
    EXPECT_EQ(passes(c.judgement, c.measure), passed) << c.where;
    expect_said(said_by([&] { judge_solve(c.judgement, c.measure, scan); }), c.expected, c.where);
    // An answer that passes pays for no scan.
    if (passed) {
      EXPECT_FALSE(scanned) << c.where;
    }
  }
}

// A CG/CGS iteration that failed is a failure of its own, unless a value of A that is not finite explains it.
TEST(Verdict, NamesTheCauseOfAFailedIteration) {
  struct Case {
    Index non_finite_row;  // that the scan finds; -1 for no scan
    Said expected;
  };
  const Case cases[] = {{-1, {kIterationFailed}}, {0, {kIterationFailed}}, {3, {kNonFiniteValue, {.row = 3}}}};
  for (const Case& c : cases) {
    NonFiniteRowScan scan;
    if (c.non_finite_row >= 0) scan = [&] { return c.non_finite_row; };
    expect_said(said_by([&] { judge_failed_iteration(scan); }), c.expected, "of a failed iteration");
  }
}

// The determinant and the inertia pass where the probe's backward error is within 1e-10, or 1e-5 of a factor in floats,
// whether or not the factor grew or perturbed pivots; and as they come where the measure is waived.
TEST(Verdict, PassesTheFiguresOrSaysWhyNot) {
  struct Case {
    const char* where;
    Judgement judgement;
    FiguresMeasure measure;
    Said expected;
  };
  const Case cases[] = {
      {"at the bound", kBackwardError, {.backward_error = 1e-10}, {}},
      {"above the bound",
       kBackwardError,
       {.backward_error = above(1e-10)},
       {kUntoldFigures, {.backward_error = above(1e-10), .bound = 1e-10}}},
      {"in floats", kBackwardError, {.single = true, .backward_error = 1e-5}, {}},
      {"in floats, above",
       kBackwardError,
       {.single = true, .backward_error = above(1e-5)},
       {kUntoldFigures, {.backward_error = above(1e-5), .bound = 1e-5, .in_floats = true}}},
      {"not measured", kBackwardError, {}, {kUntoldFigures, {.backward_error = NAN, .bound = 1e-10}}},
      {"grown, and measured", kBackwardError, {.weak = 2, .backward_error = 1e-12}, {}},
      {"grown, above the bound",
       kBackwardError,
       {.weak = 2, .backward_error = 1e-9},
       {kUntoldFigures, {.backward_error = 1e-9, .bound = 1e-10, .doubt = {.weak = 2}}}},
      {"perturbed, and measured", kBackwardError, {.perturbed = 1, .backward_error = 1e-12}, {}},
      {"perturbed and grown, above the bound",
       kBackwardError,
       {.weak = 2, .perturbed = 1, .backward_error = 1e-8},
       {kUntoldFigures, {.backward_error = 1e-8, .bound = 1e-10, .doubt = {.perturbed = 1, .weak = 2}}}},
      {"waived, perturbed", kFiniteness, {.perturbed = 3}, {}},
      {"waived", kFiniteness, {}, {}},
      {"waived, grown", kFiniteness, {.weak = 1}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(c.judgement, c.measure), c.expected.detail == 0) << c.where;
    expect_said(said_by([&] { judge_figures(c.judgement, c.measure); }), c.expected, c.where);
  }
}

// An inverse needs a condition below 1e15 and refined solves within 1e-10 before it is made, then finite entries
// within 1e-8 of those solves. The entries' own check serves alone where the condition has no say.
TEST(Verdict, PassesAnInverseOrSaysWhyNot) {
  struct Case {
    const char* where;
    InverseMeasure measure;
    Said reference, entries;  // of judge_inverse_reference and of judge_inverse_entries; judge_inverse asks both
  };
  const Case cases[] = {
      {"good", {.condition = 1e3, .reference_backward_error = 1e-16, .deviation = 1e-12, .finite = true}, {}, {}},
      {"at every bound",
       {.condition = below(1e15), .reference_backward_error = 1e-10, .deviation = 1e-8, .finite = true},
       {},
       {}},
      {"exact", {.condition = 1, .finite = true}, {}, {}},
      {"singular",
       {.condition = 1e15, .finite = true},
       {kSingularInverse, {.backward_error = 1e15, .bound = 1e15}},
       {}},
      {"of a matrix of zeros",
       {.condition = kInf, .finite = true},
       {kSingularInverse, {.backward_error = kInf, .bound = 1e15}},
       {}},
      {"of an estimate that is NaN",
       {.condition = NAN, .finite = true},
       {kSingularInverse, {.backward_error = NAN, .bound = 1e15}},
       {}},
      {"of a factor that grew", {.condition = 1e20, .grown = true, .finite = true}, {kUnstableInverse}, {}},
      {"of a factor that grew, regular", {.condition = 1e3, .grown = true, .finite = true}, {}, {}},
      {"of a factor that grew at more pivots than were checked",
       {.condition = 1e3, .grown = true, .unchecked_weak_lines = 1, .finite = true},
       {kUnstableInverse},
       {}},
      {"unchecked",
       {.condition = 1e3, .reference_backward_error = above(1e-10), .finite = true},
       {kUncheckedInverse, {.backward_error = above(1e-10), .bound = 1e-10}},
       {}},
      {"unchecked by NaN",
       {.condition = 1e3, .reference_backward_error = NAN, .finite = true},
       {kUncheckedInverse, {.backward_error = NAN, .bound = 1e-10}},
       {}},
      {"singular and unchecked",
       {.condition = 1e16, .reference_backward_error = 1, .finite = true},
       {kSingularInverse, {.backward_error = 1e16, .bound = 1e15}},
       {}},
      {"inaccurate",
       {.condition = 1e3, .deviation = above(1e-8), .finite = true},
       {},
       {kInaccurateInverse, {.backward_error = above(1e-8), .bound = 1e-8}}},
      {"inaccurate, as uncertain as the condition leaves the lines",
       {.condition = 1e11, .deviation = 2e-5, .uncertainty = 1e-5, .finite = true},
       {},
       {kInaccurateInverse, {.backward_error = 2e-5, .bound = 1e-8, .condition = 1e11}}},
      {"inaccurate by NaN",
       {.condition = 1e3, .deviation = NAN, .finite = true},
       {},
       {kInaccurateInverse, {.backward_error = NAN, .bound = 1e-8}}},
      {"off the identity's diagonal, at the bound",
       {.condition = 1024, .identity_residual = 1e-8 / 1024, .finite = true},
       {},
       {}},
      {"off the identity's diagonal, within rounding",
       {.condition = 1e14, .identity_residual = -1e-16, .finite = true},
       {},
       {}},
      {"off the identity's diagonal",
       {.condition = 1024, .identity_residual = above(1e-8 / 1024), .finite = true},
       {},
       {kInverseOffIdentity, {.backward_error = above(1e-8 / 1024) * 1024, .bound = 1e-8}}},
      {"off the identity's diagonal by NaN",
       {.condition = 1e3, .identity_residual = NAN, .finite = true},
       {},
       {kInverseOffIdentity, {.backward_error = NAN, .bound = 1e-8}}},
      {"not finite", {.condition = 1e3, .deviation = 1e-12, .finite = false}, {}, {kNonFiniteInverse}},
      {"not finite and inaccurate", {.condition = 1e3, .deviation = NAN, .finite = false}, {}, {kNonFiniteInverse}},
      {"singular and not finite",
       {.condition = 1e15, .deviation = NAN, .finite = false},
       {kSingularInverse, {.backward_error = 1e15, .bound = 1e15}},
       {kNonFiniteInverse}},
      {"of one entry a row, singular",
       {.condition = 1e300, .reference_backward_error = NAN, .deviation = kTiny, .finite = true},
       {kSingularInverse, {.backward_error = 1e300, .bound = 1e15}},
       {}},
  };
  for (const Case& c : cases) {
    expect_said(said_by([&] { judge_inverse_reference(c.measure); }), c.reference, c.where);
    expect_said(said_by([&] { judge_inverse_entries(c.measure); }), c.entries, c.where);
    // The condition and the solves are judged first: they come before the entries are made.
    const Said& first = c.reference.detail != 0 ? c.reference : c.entries;
    expect_said(said_by([&] { judge_inverse(c.measure); }), first, c.where);
  }
}

// A Schur block passes within 1e-10, or 1e-5 where it is held in floats, and with a finite S v where the solves are
// not measured.
TEST(Verdict, PassesASchurBlockOrSaysWhyNot) {
  struct Case {
    const char* where;
    Judgement judgement;
    SchurMeasure measure;
    Said expected;
  };
  const Case cases[] = {
      {"at the bound", kBackwardError, {.finite = true, .backward_error = 1e-10}, {}},
      {"above the bound",
       kBackwardError,
       {.finite = true, .backward_error = above(1e-10)},
       {kInaccurateSchur, {.backward_error = above(1e-10), .bound = 1e-10}}},
      {"in floats", kBackwardError, {.finite = true, .backward_error = 1e-5, .single = true}, {}},
      {"in floats, above",
       kBackwardError,
       {.finite = true, .backward_error = above(1e-5), .single = true},
       {kInaccurateSchur, {.backward_error = above(1e-5), .bound = 1e-5, .in_floats = true}}},
      {"of solves that are not finite",
       kBackwardError,
       {.finite = true, .backward_error = NAN},
       {kInaccurateSchur, {.backward_error = NAN, .bound = 1e-10}}},
      {"not finite", kBackwardError, {.finite = false, .backward_error = 0}, {kNonFiniteSchur}},
      {"unmeasured", kFiniteness, {.finite = true, .backward_error = NAN}, {}},
      {"unmeasured, not finite", kFiniteness, {.finite = false, .single = true}, {kNonFiniteSchur}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(c.judgement, c.measure), c.expected.detail == 0) << c.where;
    expect_said(said_by([&] { judge_schur_complement(c.judgement, c.measure); }), c.expected, c.where);
  }
}

// The iterative mode answers 0 where a claim's true relative residual is within 10 times the tolerance, or that of a
// stop of the monitor within the tolerance, and otherwise -101 for a claim and the stop for a stop; a code of the
// toolkit's own, where no method ran, and a caller who judges for itself have the last word.
TEST(Verdict, JudgesAnIteratedAnswerByItsTrueResidual) {
  using enum toolkit::KrylovStatus;
  struct Case {
    int toolkit_code;
    std::optional<toolkit::KrylovStatus> status;  // none where no method ran
    bool claimed;
    double relative_residual, tolerance;
    bool caller_judges;
    int code;
  };
  // Tolerances that are powers of two, so that ten times them is exact.
  constexpr double kTolerance = 0x1p-20, kSmallest = 0x1p-1000;
  const Case cases[] = {
      {0, kConverged, true, kTolerance / 2, kTolerance, false, 0},
      {0, kConverged, true, 10 * kTolerance, kTolerance, false, 0},
      {-101, kConverged, true, above(10 * kTolerance), kTolerance, false, -101},
      {0, kConverged, true, 10 * kSmallest, kSmallest, false, 0},
      {-101, kConverged, true, above(10 * kSmallest), kSmallest, false, -101},
      {0, kConverged, true, 0, 0, false, 0},
      {-101, kConverged, true, kTiny, 0, false, -101},
      {-101, kConverged, true, NAN, kTolerance, false, -101},
      {-101, kConverged, true, kInf, 0x1p1000, false, -101},
      {0, kConverged, false, 1, kTolerance, true, 0},
      {0, kConverged, false, NAN, kTolerance, true, 0},
      // Fresh starts after a claim that ran out of steps or broke down: the claim's drift is allowed.
      {0, kIterationLimit, true, 10 * kTolerance, kTolerance, false, 0},
      {-100, kIterationLimit, true, above(10 * kTolerance), kTolerance, false, -100},
      {0, kBreakdown, true, 10 * kTolerance, kTolerance, false, 0},
      // A stop of the monitor, whose x meets the tolerance or not; no drift is allowed it.
      {-100, kIterationLimit, false, 0, kTolerance, false, 0},
      {-100, kIterationLimit, false, kTolerance, kTolerance, false, 0},
      {-100, kIterationLimit, false, above(kTolerance), kTolerance, false, -100},
      {-101, kNoImprovement, false, kTolerance / 2, kTolerance, false, 0},
      {-101, kNoImprovement, false, 10 * kTolerance, kTolerance, false, -101},
      {-101, kNoImprovement, false, NAN, kTolerance, false, -101},
      {0, kBreakdown, false, kTolerance, kTolerance, false, 0},
      {-102, kBreakdown, false, above(kTolerance), kTolerance, false, -102},
      {-103, kRhoZero, false, NAN, kTolerance, false, -103},
      {-103, kRhoZero, false, NAN, kTolerance, true, -103},
      {-100, kIterationLimit, false, 0, kTolerance, true, -100},
      {-2, std::nullopt, false, 0, kTolerance, false, -2},
      {-4, std::nullopt, false, 0, kTolerance, true, -4},
  };
  for (const Case& c : cases) {
    std::optional<toolkit::MeasuredEnd> run;
    if (c.status) {
      run = toolkit::MeasuredEnd{.status = *c.status,
                                 .tested = !c.caller_judges,
                                 .claimed = c.claimed,
                                 .relative_residual = c.relative_residual};
      // The toolkit's own code is its record's, by the same rule.
      EXPECT_EQ(static_cast<int>(toolkit::measured_status(*run, c.tolerance)), c.toolkit_code)
          << static_cast<int>(*c.status) << " " << c.claimed << " " << c.relative_residual << " " << c.tolerance;
    }
    EXPECT_EQ(judge_iterated(c.toolkit_code, run, c.tolerance), c.code)
        << c.toolkit_code << " " << c.relative_residual << " " << c.tolerance << " " << c.caller_judges;
  }
}

}  // namespace
}  // namespace vost::test
