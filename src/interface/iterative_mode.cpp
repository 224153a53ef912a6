// Hands a call with iparam(32) = 1 to the toolkit, one right-hand side at a time, and tells the caller how it ended.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "accuracy/verdict.h"
#include "interface/driver.h"
#include "interface/error_report.h"
#include "interface/input_check.h"
#include "interface/request.h"
#include "records/failure.h"
#include "records/matrix.h"
#include "records/structure_check.h"
#include "support/text.h"
#include "toolkit/bridge/iterative_mode.h"
#include "toolkit/bridge/methods.h"
#include "vostrel/solver_methods.h"

namespace vost {
namespace {

using enum Iparam;
using enum Dparam;

constexpr int kRefused = static_cast<int>(ErrorCode::kInput);

bool is_served(int mtype) { return type_row(MatrixType{mtype}).iterative; }

// The toolkit's codes of a run that ended without the tolerance.
constexpr int kIterationLimit = static_cast<int>(toolkit::KrylovStatus::kIterationLimit);
constexpr int kNoImprovement = static_cast<int>(toolkit::KrylovStatus::kNoImprovement);
constexpr int kLastBreakdown = static_cast<int>(toolkit::KrylovStatus::kRhoZero);

int truncated(double value) {
  using Limits = std::numeric_limits<int>;
  return std::isnan(value) ? 0 : static_cast<int>(std::clamp<double>(value, Limits::min(), Limits::max()));
}

void fill_settings(qira_pars& pars, const Call& call) {
  const RealParameters dparam = call.dparam;
  InitQiraPars(0, &pars);
  const bool by_amd = static_cast<Ordering>(call.iparam[kOrdering]) == Ordering::kAmd;
  const toolkit::IterativeChoice choice =
      toolkit::choose_iterative_setup(call.type(), call.iparam[kKrylovMethod], by_amd);
  pars.solver_type = choice.method;
  pars.precon_type = choice.precon;
  pars.level_preorder = choice.preorder;
  pars.verbosity = call.message_level;
  pars.iparam = call.iparam.data();
  pars.dparam = dparam.data();
  pars.max_iters = truncated(dparam[kMaxIterations]);
  pars.tolerance = dparam[kTolerance];
  pars.min_level_size = truncated(dparam[kExactOrder]);
  pars.max_levels = truncated(dparam[kMaxLevels]);
  pars.drop_tol = dparam[kDropTolerance];
  pars.schur_sparsify_tol = std::min(dparam[kDropTolerance], dparam[kSchurDropTolerance]);
  pars.fill_factor = truncated(dparam[kMaxFill]);
  pars.kappa = dparam[kInverseBound];
  pars.max_iters_no_improvement = truncated(dparam[kPatience]);
}

struct Convergence {
  double residual = std::numeric_limits<double>::quiet_NaN();
  int steps = -1;
  toolkit::MeasuredEnd end;  // of the run, where there was one

  bool was_solved() const { return steps >= 0; }
  std::optional<toolkit::MeasuredEnd> run() const { return was_solved() ? std::optional(end) : std::nullopt; }
};

// The figures of the preconditioner go straight to the caller, so those that a phase does not write stay.
int run_toolkit(const Call& call, Phase phase, Index column, Convergence& convergence) {
  const bool is_complex = has_complex_values(call.type());
  const auto column_of = [&](void* vectors) {
    return vectors ? static_cast<double*>(vectors) + Offset{column} * call.n * (is_complex ? 2 : 1) : nullptr;
  };
  const IntegerParameters iparam = call.iparam;
  int expected_negatives = iparam[kIterativeOption];
  return toolkit::run_iterative_phase(decode_transposed(call), &qiraPars, call.n, is_complex, call.mtype, call.ia,
                                      call.ja, static_cast<double*>(call.a), column_of(call.b), static_cast<int>(phase),
                                      iparam[kOverwrite], column_of(call.x), &qiraInfo, &expected_negatives,
                                      &iparam[kPerturbedPivots], &iparam[kPositivePivots], &iparam[kNegativePivots],
                                      &call.dparam[kLogDeterminant], &iparam[kFactorEntries], &convergence.residual,
                                      &convergence.steps, &convergence.end);
}

// A run of no steps, or to a tolerance that is negative, infinite or not a number, cannot give what the caller asks
// for: every answer would meet an infinite one.
bool has_usable_limits(const Call& call) {
  const double limit = call.dparam[kMaxIterations];
  const double tolerance = call.dparam[kTolerance];
  if (!(limit >= 1)) {
    if (call.verbose()) {
      print_error_line(
          "[VOSTREL] *** error vostrel: iterative mode: dparam(1) %g allows no iteration; it is the greatest number of "
          "iterations, at least 1, and vostrelinit writes 300 with solver 1 for the types -2, 6 and 11",
          limit);
    }
    return false;
  }
  if (!(tolerance >= 0) || std::isinf(tolerance)) {
    if (call.verbose())
      print_error_line(
          "[VOSTREL] *** error vostrel: iterative mode: dparam(2) %g is no tolerance; it is the relative residual to "
          "reach, finite and at least 0",
          tolerance);
    return false;
  }
  return true;
}

// The toolkit refuses rows that are out of order, so only the values of rows in order are looked at.
Index row_with_non_finite_value(const Call& call) {
  const Index* const ia = call.ia;
  // Nor are the values of a type that the mode refuses, which may not even be that type's.
  if (!is_served(call.mtype)) return 0;
  if (!ia || !call.a || call.n < 0 || ia[0] != 1 || !std::is_sorted(ia, ia + call.n + 1)) return 0;
  return first_non_finite_row(call.matrix(), call.type(), call.threads());
}

void explain_stop(int error, const Call& call, const Convergence& convergence) {
  const double residual = convergence.residual;
  const double tolerance = call.dparam[kTolerance];
  const int steps = convergence.steps;
  if (error == kIterationLimit) {
    // Some methods count the step that found the limit reached as one more; the limit is what the caller set.
    return print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: relative residual %.3e above the tolerance %.3e "
        "after %d iterations, the limit; x is the best found",
        residual, tolerance, truncated(call.dparam[kMaxIterations]));
  }
  if (error == kNoImprovement) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: relative residual %.3e above the tolerance %.3e "
        "stopped improving after %d iterations; x is the best found",
        residual, tolerance, steps);
  }
  if (kLastBreakdown <= error && error < kNoImprovement) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: the method broke down after %d iterations, at the "
        "relative residual %.3e; x is the best found",
        steps, residual);
  }
  if (error == static_cast<int>(ErrorCode::kMemory)) {
    return print_error_line("[VOSTREL] *** error vostrel: iterative mode: not enough memory; see vostrel-ml.out");
  }
  if (error == static_cast<int>(ErrorCode::kNumerical)) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: the preconditioner could not be built, or its "
        "direct solve failed; see vostrel-ml.out");
  }
  print_error_line("[VOSTREL] *** error vostrel: iterative mode: the toolkit stopped with %d; see vostrel-ml.out",
                   error);
}

// How the run ended, and which value of b, if any, it could not have solved for.
void explain(int error, const Call& call, const Convergence& convergence) {
  if (!call.verbose() || error == 0 || error == static_cast<int>(ErrorCode::kInput)) return;
  explain_stop(error, call, convergence);
  if (error == static_cast<int>(ErrorCode::kMemory)) return;
  if (const std::string cause = non_finite_rhs_text(call); !cause.empty()) {
    print_error_line("[VOSTREL] *** error vostrel: iterative mode: %s", cause.c_str());
  }
}

// With the lines of the direct solver's input check, at message level 1.
int refuse_input(const Call& call, InputFault fault, std::optional<Defect> defect = std::nullopt) {
  if (call.verbose()) {
    print_error_report({.error = ErrorCode::kInput, .detail = static_cast<int>(fault), .defect = std::move(defect)},
                       call);
  }
  return kRefused;
}

// What the input check found, with its lines: the toolkit would solve a matrix without rows, and refuse one with
// fewer entries than rows without saying why. 0 if the call passes.
int check_arguments(const Call& call) {
  if (const std::optional<InputError>& refusal = found(call).refusal(Road::kIterative)) {
    return refuse_as_found(call, *refusal);
  }
  // A type that the mode does not serve is named first, by the toolkit's refusal and its line.
  if (solves(call.phase) && is_served(call.mtype) && !has_usable_limits(call)) return kRefused;
  return 0;
}

// The first array that the toolkit needs and that is null. It writes the solution into b where x is null.
std::optional<std::string> missing_array(const Call& call) {
  const bool solves_into_b = call.iparam[kOverwrite] == 1;
  const std::tuple<const void*, const char*, bool> uses[] = {
      {call.a, "a", true},
      {call.ia, "ia", true},
      {call.ja, "ja", true},
      {call.b, "b", solves(call.phase)},
      {call.x, "x", solves(call.phase) && !solves_into_b},
  };
  for (const auto& [array, name, needed] : uses) {
    if (needed && !array) return formatted("%s is null, and phase %d needs it", name, static_cast<int>(call.phase));
  }
  return std::nullopt;
}

// The toolkit takes a row without entries for inconsistent, where the direct road's rules allow it; 0 if none.
Index first_empty_row(const Call& call) {
  for (Index row = 0; row < call.n; ++row) {
    if (call.ia[row + 1] == call.ia[row]) return row + 1;
  }
  return 0;
}

// The toolkit names what it refuses on standard output, at every message level. At level 1 the reason follows on
// standard error, as for any call that fails.
void explain_refusal(const Call& call) {
  if (!call.verbose()) return;
  if (!is_served(call.mtype)) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: it takes the types -2, 2, 6 and 11, not %d: set iparam(32) to 0 "
        "for the direct solver",
        call.mtype);
  }
  if (auto missing = missing_array(call)) {
    refuse_input(call, InputFault::kMissingArray, Defect{DefectCode::kArgument, std::move(*missing)});
    return;
  }
  if (auto defect = check_stored_rows(call.type(), call.matrix())) {
    refuse_input(call, InputFault::kStructure, std::move(defect));
    return;
  }
  if (const Index row = first_empty_row(call)) {
    return print_error_line("[VOSTREL] *** error vostrel: iterative mode: row %d holds no entry, so A is singular",
                            row);
  }
  if (has_complex_values(call.type())) {
    print_error_line(
        "[VOSTREL] *** error vostrel: iterative mode: iparam(42) %d chooses a method for real values; for type %d, "
        "0 chooses SQMR",
        call.iparam[kKrylovMethod], call.mtype);
  }
}

// A call that releases need not give dparam.
int release(const Call& call) {
  if (call.dparam.data()) fill_settings(qiraPars, call);
  precon_free(std::exchange(precon, nullptr), static_cast<int>(call.phase));
  return 0;
}

// A solve that ended before a run measured an x has reached no residual, whatever x holds: dparam(34) says so, where
// a 0 left from before would claim an exact answer.
int without_run(const Call& call, int error) {
  if (solves(call.phase)) {
    call.dparam[kResidual] = std::numeric_limits<double>::quiet_NaN();
    call.dparam[kIterations] = 0;
  }
  return error;
}

}  // namespace

int run_iterative_mode(const Call& call) {
  if (call.phase == Phase::kReleaseAll) return release(call);
  if (!has_steps(call.phase)) return 0;
  if (!call.dparam.data()) return kRefused;
  if (const int refusal = check_arguments(call)) return without_run(call, refusal);
  if (const Index row = row_with_non_finite_value(call)) {
    const Outcome outcome{.error = ErrorCode::kNumerical, .detail = kNonFiniteValue, .facts = {.row = row}};
    if (call.verbose()) print_error_report(outcome, call);
    return without_run(call, static_cast<int>(outcome.error));
  }
  fill_settings(qiraPars, call);

  // The toolkit measured the run's answer; the verdict judges it.
  const auto judged = [&](int status, const Convergence& convergence) {
    return judge_iterated(status, convergence.run(), qiraPars.tolerance);
  };
  Convergence worst;
  int error = run_toolkit(call, call.phase, 0, worst);
  if (error == kRefused) explain_refusal(call);
  if (!worst.was_solved()) {
    explain(error, call, worst);
    return without_run(call, error);
  }
  error = judged(error, worst);
  for (Index column = 1; column < call.nb; ++column) {
    Convergence next;
    const int status = judged(run_toolkit(call, Phase::kSolve, column, next), next);
    if (error == 0 || !next.was_solved()) error = status;
    // A stop has taken the preconditioner with it.
    if (!next.was_solved()) break;
    if (next.residual > worst.residual || std::isnan(next.residual)) worst.residual = next.residual;
    worst.steps = std::max(worst.steps, next.steps);
  }
  call.dparam[kResidual] = worst.residual;
  call.dparam[kIterations] = worst.steps;
  explain(error, call, worst);
  return error;
}

}  // namespace vost
