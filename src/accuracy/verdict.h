// The one judge of an answer. A road measures what it delivers; this decides, from the request and the measurement,
// whether the call may answer 0, and otherwise which failure it reports. The methods compare measures of their own with
// targets of their own to steer themselves: the stopping rules of refinement and of CG/CGS, of the refined solves that
// check an inverse, of the Schur block's probe, and the Krylov layer's test of a convergence that a method claims. None
// of those decides whether a call answers 0.
#pragma once

#include <functional>
#include <optional>

#include "records/factor.h"
#include "records/failure.h"
#include "records/inverse_bound.h"
#include "records/settings.h"
#include "toolkit/krylov/measured_status.h"

namespace vost {

// iparam(8): no refinement, and no residual.
inline constexpr int kNoRefinement = -99;

// A solve passes with a backward error (see BackwardError) at most this.
inline constexpr double kBackwardErrorBound = 1e-10;

// A Schur block, or a factor, held in floats can be no closer to the matrix than they are: the block passes with a
// backward error (see SchurMeasure) at most this, and so do the figures (see FiguresMeasure) of the factor.
inline constexpr double kSingleBound = 1e-5;

// A matrix whose estimated condition in the 1-norm reaches this is singular to working precision: its inverse has
// no correct digit to give.
inline constexpr double kSingularCondition = 1e15;

// What the answer of a solve is judged by.
enum class Judgement {
  kBackwardError,  // of x against A as it was factored; of a partial solve, of the whole x whose flagged rows it
                   // gives; beside a Schur block, of the leading rows against the leading block A11
  kFiniteness,     // that x is finite: where the caller switched refinement off or waived it, and of split solves and
                   // solves with a Schur block from a factor that gives no reason to doubt them
  kFlaggedRows,    // that the flagged rows, the answer of a partial solve, are finite, where kFiniteness would be
  kUnmeasurable,   // none passes: the stages of a split solve from a factor that gives reason to doubt them, which
                   // no residual of A can judge
};

// How a solve with these settings is judged. `waived` is the caller's word that it needs no refinement: iparam(8) =
// kNoRefinement, or the negated count of perturbed pivots in iparam(14). `doubtful` says that the factor gives reason
// to doubt its solves (see FactorDoubt); the solves that answer with a part of x are then measured too.
Judgement judgement_of(const Settings& settings, bool waived, bool doubtful);

// What a road measured of the answer that it delivers.
struct SolveMeasure {
  bool finite = false;          // where the judgement looks
  double backward_error = NAN;  // for kBackwardError: of the x delivered, NaN if it or its residual is not finite
  int steps = 0;                // of refinement
  bool stalled = false;         // refinement stopped while x was still changing by much
  FactorDoubt doubt = {};       // for kUnmeasurable: what speaks against the factor
};

// Where the values of A were not scanned in this call, the first row that holds one that is not finite, or 0. It is
// asked only of an answer that fails, since such a value is then its likelier cause.
using NonFiniteRowScan = std::function<Index()>;

// Whether the answer passes, for a road that may try again.
bool passes(Judgement judgement, const SolveMeasure& measure);

// Returns if the answer passes, and otherwise throws the Failure that says why.
void judge_solve(Judgement judgement, const SolveMeasure& measure, const NonFiniteRowScan& scan = {});

// The determinant and the inertia are read off the pivots of a factor F. Where its unrefined solve x of a probe b has a
// small backward error, (A + E) x = b with E small, and F x = b: F is that close to A in the direction of x, and its
// figures are those of such a matrix. They pass so measured, whatever the pivots at which F grew, which the probe's
// solve passes through; F in floats can be no closer to A than they are. A factor that perturbed pivots reports its
// figures as they come, and so does every factor where the caller waives the measure.
bool passes(Judgement judgement, const FiguresMeasure& measure);

// Returns if the figures pass, and otherwise throws the Failure that says why. The factor stays, for the solves.
void judge_figures(Judgement judgement, const FiguresMeasure& measure);

// Throws the Failure of a solve whose CG/CGS iteration failed: a value of A that is not finite, where the scan finds
// one, since that is then the likelier cause.
[[noreturn]] void judge_failed_iteration(const NonFiniteRowScan& scan = {});

// What phase -22 measured before it wrote anything.
struct InverseMeasure {
  double condition = 0;                 // estimated, of A in the 1-norm
  bool grown = false;                   // the factor kept pivots at which it grew, so its solves may be far from A's
  Index unchecked_weak_lines = 0;       // of such pivots, more than the measure could afford to check
  double reference_backward_error = 0;  // of the refined solves that gave the lines of A^-1 that are checked
  double deviation = 0;  // the largest difference of a checked entry from a line of A^-1 by refined solves, plus
                         // the lines' own uncertainty, relative to their largest entry; NaN if either is not finite
  double uncertainty = 0;  // of the lines alone, so relative
  double identity_residual = 0;  // the most by which the diagonal of A times the entries misses 1 beyond rounding,
                                 // relative to its row of |A| times the largest entry; NaN if it is not a number
  bool finite = false;           // every entry that the call would write
};

// Before the inversion, which may spend the factor: returns if the condition and the refined solves allow an inverse
// to be checked, and otherwise throws the Failure that says why. The entries are not read. A factor that grew may
// make a regular A look singular.
void judge_inverse_reference(const InverseMeasure& measure);

// Returns if the inverse may be written, and otherwise throws the Failure that says why.
void judge_inverse(const InverseMeasure& measure);

// The part of judge_inverse that reads only the entries' own measure: `finite` and `deviation`. It serves alone where
// each entry is a quotient that is checked against A itself, as of a matrix of one entry a row, whose inverse is as
// good as its rounding whatever the condition of A.
void judge_inverse_entries(const InverseMeasure& measure);

// What a factorization measured of the Schur block S that it leaves. For a probe v over the block's rows, and y with
// A11 y = -A12 v by the factor's solves, refined where they fall short, A [y; v] = [0; S v] holds for the S of A.
struct SchurMeasure {
  bool finite = false;          // S v
  double backward_error = NAN;  // for kBackwardError: of [y; v] as a solution of A x = [0; S v], NaN if not finite
  bool single = false;          // S is held in floats
};

// Whether the block passes, for a road that may measure it again.
bool passes(Judgement judgement, const SchurMeasure& measure);

// Returns if the block passes, and otherwise throws the Failure that says why.
void judge_schur_complement(Judgement judgement, const SchurMeasure& measure);

// The error code of the iterative mode: the toolkit's own where no method ran, and else what the true relative residual
// of x says of the run, as toolkit::measured_status weighs it, and of a stop of the method's monitor (the limit,
// stagnation or a breakdown): that is no failure where x meets the tolerance. Where the measure weighs no claim, as
// where an optimizer's callback judges for itself, the method's own status.
int judge_iterated(int toolkit_code, const std::optional<toolkit::MeasuredEnd>& run, double tolerance);

}  // namespace vost
