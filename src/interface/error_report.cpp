// The lines of the error report. Callers match them, so their irregular prefixes stay.
#include "interface/error_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <utility>

#include "accuracy/verdict.h"
#include "interface/request.h"
#include "support/memory.h"
#include "support/text.h"

namespace vost {
namespace {

// A solve whose factorization succeeded fails under a class of its own.
bool is_solve_failure(const Outcome& outcome) {
  if (outcome.error != ErrorCode::kNumerical) return false;
  switch (outcome.detail) {
    case kRefinementFailed:
    case kInaccurateSolution:
    case kNonFiniteSolution:
    case kUnmeasuredStages:
    case kIterationFailed:
    case kNoSquareRoot: return true;
    default: return false;
  }
}

const char* error_class_name(ErrorCode error) {
  switch (error) {
    case ErrorCode::kInput: return "sequence_ido,parameters";
    case ErrorCode::kMemory: return "insufficient_memory";
    case ErrorCode::kReordering: return "reordering_phase";
    case ErrorCode::kNumerical: return "numerical_factorization";
    case ErrorCode::kMatching: return "prereordering_mtype11,13";
    case ErrorCode::kOverflow: return "32-bit overflow problem";
    default: return "internal_error,unclass.";
  }
}

constexpr char kPhaseList[] = "the phases are 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3";

// The faults whose line starts with "Input check".
std::string input_check_text(InputFault fault, const Call& call, const Basic& basic) {
  using enum InputFault;
  const KeptValues& kept = basic.kept;
  const int phase = static_cast<int>(call.phase);
  const auto changed = [](const char* name, int now, int before) {
    return formatted("%s_new %d _old %d are incompatible", name, now, before);
  };
  switch (fault) {
    case kMaxFacStoreGrew: return changed("max_fac_store", call.max_fac_store, kept.max_fac_store);
    case kMatrixNumberTooLarge:
      return formatted("max_fac_store_in %d matrix_number_in %d", call.max_fac_store, call.matrix_number);
    case kMatrixNumberTooSmall:
      return formatted("matrix_number_new %d ido %d are incompatible", call.matrix_number, phase);
    case kTypeChanged: return changed("matrix_type", call.mtype, kept.mtype);
    case kOrderChanged: return changed("neqns", call.n, kept.n);
    case kNoRows: return formatted("neqns_new %d", call.n);
    case kEntryCount:
      return changed("ia(neqns+1)", call.ia ? static_cast<int>(call.ia[call.n] - Offset{1}) : 0,
                     basic.analysis ? basic.analysis->nnz : 0);
    case kNoRightHandSide: return formatted("nb_new  %d  ido %d are incompatible", call.nb, phase);
    case kOverwriteSwitch: return formatted("iparam(6) %d (out of bounds)", call.iparam[Iparam::kOverwrite]);
    case kOrdering: return formatted("preprocessing %d (out of bounds)", call.iparam[Iparam::kOrdering]);
    case kCompactVectors:
      return formatted("iparam(31) %d and the analysis are incompatible", call.iparam[Iparam::kPartialSolve]);
    case kPatternChanged:
      return formatted("ia and ja hold another pattern than was analysed: phase 11 must analyse it before phase %d",
                       phase);
    default: return formatted("matrix_type_new %d (out of bounds)", call.mtype);
  }
}

// What the caller must change, where the line of the fault does not say it; empty where it does.
std::string remedy_text(InputFault fault, const Call& call, const Basic& basic) {
  using enum InputFault;
  switch (fault) {
    case kMatrixNumberTooLarge:
    case kMatrixNumberTooSmall: return "matrix_number must lie between 1 and max_fac_store, which is at least 1";
    case kNoRows: return "neqns, the order of the matrix, must be at least 1";
    case kNoRightHandSide: return "nb, the number of right-hand sides, must be at least 1 in a phase that solves";
    case kOrdering:
      return formatted("iparam(2) %d names no ordering: it takes 0 to 4, and 2, nested dissection, is the default",
                       call.iparam[Iparam::kOrdering]);
    case kTypeChanged:
      return formatted(
          "the handle holds an analysis of type %d: phase 11 must analyse the matrix of type %d first, or "
          "vostrelinit start the handle anew with the parameters of type %d",
          basic.kept.mtype, call.mtype, call.mtype);
    case kEntryCount:
      if (basic.analysis && !analyses(call.phase)) {
        return formatted("the analysis was made for %d entries: phase 11 must analyse another pattern first",
                         basic.analysis->nnz);
      }
      return formatted(
          "a matrix of order %d needs at least %d entries, which ia(neqns+1) - 1 counts; ia and ja hold 32-bit "
          "indices from 1, and 64-bit ones give such a count",
          call.n, call.n);
    default: return {};
  }
}

// The factorization refuses the type before the settings.
std::string out_of_core_text(const Call& call) {
  if (!type_row(call.type()).factor_in_files) {
    return formatted("type %d has no out-of-core factorization, which only -2 and 6 have: set iparam(50) to 0",
                     call.mtype);
  }
  return "an out-of-core factor is in double precision, without a Schur block or partial solves: set iparam(29), "
         "(38) and (31), or iparam(50), to 0";
}

// Phase 33 finds no factor once the inverse has replaced it; any other phase that gets here finds no analysis.
std::string first_phase_text(const Call& call, const Basic& basic) {
  if (basic.analysis) return formatted("the inverse replaced factor %d: phase 22 must come first", call.matrix_number);
  return formatted("there is no analysis: phase 11 must come before phase %d", static_cast<int>(call.phase));
}

void explain_input(const Outcome& outcome, const Call& call, const Basic& basic) {
  using enum InputFault;
  const int phase = static_cast<int>(call.phase);
  if (outcome.detail < 0) {
    print_error_line("*** something wrong with diagonal matrix row %d", -outcome.detail);
    if (outcome.defect) print_error_line("[VOSTREL] *** Input check: %s", outcome.defect->message.c_str());
    return;
  }
  switch (const auto fault = static_cast<InputFault>(outcome.detail)) {
    case kPhaseRange:
      print_error_line("[VOSTREL ]*** Input check: ido_new %d (out of bounds)", phase);
      return print_error_line("[VOSTREL] *** Input check: %s", kPhaseList);
    case kUnknownPhase:
      print_error_line("*** wrong controlstep parameter ido %d", phase);
      return print_error_line("[VOSTREL] *** Input check: %s", kPhaseList);
    case kNothingToRelease:
      return print_error_line("[VOSTREL] *** error vostrel: wrong matrix number, clean %d", call.matrix_number);
    case kOutOfSequence:
      print_error_line("[VOSTREL] *** error vostrel: clean impossible (ido?)");
      return print_error_line("[VOSTREL] *** error vostrel: %s", first_phase_text(call, basic).c_str());
    case kMissingArray: return print_error_line("[VOSTREL] *** Input check: %s", outcome.defect->message.c_str());
    case kNotOutOfCore: return print_error_line("[VOSTREL] *** Input check: %s", out_of_core_text(call).c_str());
    case kStructure:
      print_error_line("[VOSTREL] *** Input check: ia and ja are malformed in row %d", outcome.defect->row);
      return print_error_line("%s", outcome.defect->message.c_str());
    default:
      print_error_line("[VOSTREL] *** Input check: %s", input_check_text(fault, call, basic).c_str());
      if (const std::string remedy = remedy_text(fault, call, basic); !remedy.empty()) {
        print_error_line("[VOSTREL] *** Input check: %s", remedy.c_str());
      }
  }
}

// The rows of b that a solve reads, column by column: all of them, those that `perm` flags, or in compact vectors,
// the flagged ones alone.
struct RhsRows {
  Index count = 0;               // of each column
  const Index* flags = nullptr;  // where only some are read
  bool read(Index row) const { return !flags || flags[row] != 0; }
};

RhsRows rhs_rows(const Call& call, const Basic& basic) {
  switch (decode_partial_solve(call.iparam)) {
    case PartialSolve::kOff: return {call.n};
    case PartialSolve::kFullVectors: return {call.n, call.perm};
    case PartialSolve::kCompactVectors: return {basic.analysis ? basic.analysis->flagged : 0};
  }
  return {};
}

// Names the first value of b that the solve read and that is not finite; empty if there is none. Only a failed answer
// looks, so that a solve that succeeds pays nothing for it. Where the solution has overwritten b, what b held is gone.
std::string rhs_text(const Call& call, RhsRows rows) {
  if (call.iparam[Iparam::kOverwrite] == 1 || !call.b) return {};
  // A complex value is finite when both its parts are.
  const Offset width = has_complex_values(call.type()) ? 2 : 1;
  const double* const b = static_cast<const double*>(call.b);
  for (Index column = 0; column < call.nb; ++column) {
    for (Index row = 0; row < rows.count; ++row) {
      const double* const value = b + width * (Offset{column} * rows.count + row);
      if ((std::isfinite(value[0]) && std::isfinite(value[width - 1])) || !rows.read(row)) continue;
      return formatted("the right-hand side holds a value that is not finite, at row %d of column %d", row + 1,
                       column + 1);
    }
  }
  return {};
}

std::string rhs_text(const Call& call, const Basic& basic) { return rhs_text(call, rhs_rows(call, basic)); }

void explain_non_finite_solution(const Call& call, const Basic& basic) {
  const std::string cause = rhs_text(call, basic);
  print_error_line("[VOSTREL] *** error vostrel: the solution is not finite%s%s", cause.empty() ? "" : ": ",
                   cause.c_str());
}

// What may have put the block off: pivots that were perturbed, or the floats that hold it.
void explain_inaccurate_schur(const FailureFacts& facts, const Call& call) {
  const int perturbed = call.iparam[Iparam::kPerturbedPivots];
  const std::string cause =
      facts.in_floats ? "; a factor in double precision (iparam(29) = 0) may do better"
      : perturbed > 0 ? formatted("; it was made with %d perturbed pivot%s, and a factor that keeps them did no better",
                                  perturbed, perturbed == 1 ? "" : "s")
                      : std::string();
  print_error_line(
      "[VOSTREL] *** error vostrel: the Schur complement fails its measure: against refined solves of A it reaches a "
      "backward error of %.2e only, above %.2e%s",
      facts.backward_error, facts.bound, cause.c_str());
}

// What speaks against a factor, joined by "and": the pivots that it replaced, those at which it grew (`grown` follows
// their count), and its floats where `single` is told.
std::string doubts_of_factor(const FactorDoubt& doubt, const char* grown, bool single) {
  const auto plural = [](Index count) { return count == 1 ? "" : "s"; };
  std::string causes;
  const auto add = [&](const std::string& cause) { causes += (causes.empty() ? "" : " and ") + cause; };
  if (doubt.perturbed > 0) {
    add(formatted("was made with %d perturbed pivot%s", doubt.perturbed, plural(doubt.perturbed)));
  }
  if (doubt.weak > 0) add(formatted("grew large at %d pivot%s%s", doubt.weak, plural(doubt.weak), grown));
  if (single && doubt.single) add("is in single precision");
  return causes;
}

// What speaks against a factor whose split solve could not be measured, and what would do without it.
void explain_unmeasured_stages(const FactorDoubt& doubt) {
  print_error_line(
      "[VOSTREL] *** error vostrel: the stages of a split solve (iparam(26)) cannot be measured against A, and the "
      "factor %s; a whole solve (iparam(26) = 0) is refined, and iparam(8) = -99 takes the stages as they are",
      doubts_of_factor(doubt, "", true).c_str());
}

// Why the determinant, and the inertia with it, may be far from A's.
void explain_untold_figures(const FailureFacts& facts, const Call& call) {
  const bool inertia = type_row(call.type()).inertia;
  const std::string causes = doubts_of_factor(facts.doubt, " that it kept", false);
  print_error_line(
      "[VOSTREL] *** error vostrel: the determinant%s cannot be told: the factor's solve of a probe reaches a backward "
      "error of %.2e only, above %.2e%s%s, and no second factor with stable pivoting did better; %s the factor's own",
      inertia ? " and the inertia" : "", facts.backward_error, facts.bound, causes.empty() ? "" : ", where it ",
      causes.c_str(), inertia ? "they are" : "it is");
}

void explain_inaccurate_solution(const FailureFacts& facts) {
  print_error_line(
      "[VOSTREL] *** error vostrel: backward error%s above%s after %d refinement steps; x is the best found",
      report_number_text(facts.backward_error).c_str(), report_number_text(facts.bound).c_str(), facts.steps);
}

// The row of A, from 1, that a column of the factor eliminates, counted from 1 too; 0 where the failure did not say.
Index input_row_of(const Basic& basic, Index pivot_column) {
  return pivot_column < 1 ? 0 : basic.analysis->input_column(pivot_column - 1) + 1;
}

// The first row, from 1, whose diagonal entry is not positive as a Cholesky factorization reads it (the real part of a
// Hermitian one), with that entry; row 0 where every one is positive.
std::pair<Index, double> first_non_positive_diagonal(const Call& call) {
  const CsrMatrix matrix = call.matrix();
  const Offset width = has_complex_values(call.type()) ? 2 : 1;
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index entry = matrix.row_begin(i); entry < matrix.row_end(i); ++entry) {
      if (matrix.column(entry) != i) continue;
      const double value = matrix.values<double>()[width * entry];
      if (!(value > 0)) return {i + 1, value};
    }
  }
  return {};
}

// A positive definite type stopped at a pivot: the row that shows why, and the types that factor such a matrix.
void explain_indefinite(const FailureFacts& facts, const Call& call, const Basic& basic) {
  const char* const remedy = has_complex_values(call.type()) ? "type -4 (Hermitian indefinite) or 13 factors it"
                                                             : "type -2 (symmetric indefinite) or 11 factors it";
  if (const auto [row, value] = first_non_positive_diagonal(call); row > 0) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: row %d holds the diagonal entry %g, where a positive definite matrix holds a "
        "positive one: %s",
        row, value, remedy);
  }
  if (const Index row = input_row_of(basic, facts.pivot_column); row > 0) {
    print_error_line(
        "[VOSTREL] *** error vostrel: the pivot of row %d is not positive, so A is not positive definite, or too near "
        "a singular matrix: %s",
        row, remedy);
  }
}

// A split solve that divides by the square root of D, which Bunch-Kaufman pivots or a negative pivot do not give.
void explain_no_square_root(const FailureFacts& facts, const Call& call, const Basic& basic) {
  const int split = call.iparam[Iparam::kSplitSolve];
  if (facts.pivot_blocks) {
    return print_error_line(
        "[VOSTREL] *** error vostrel: the split solve of iparam(26) = %d divides by the square root of D, which "
        "Bunch-Kaufman pivots (iparam(21) = %d) do not give: iparam(21) = 0 chooses diagonal pivots, and "
        "iparam(26) = 0 the whole solve",
        split, call.iparam[Iparam::kPivoting]);
  }
  const Index row = input_row_of(basic, facts.pivot_column);
  const std::string which = row > 0 ? formatted(" of row %d", row) : std::string();
  print_error_line(
      "[VOSTREL] *** error vostrel: the split solve of iparam(26) = %d divides by the square root of D, and the "
      "pivot%s is negative: iparam(26) = 0 chooses the whole solve",
      split, which.c_str());
}

// The first entry of a given order that is out of range or repeats an earlier one; `entry` counts from 1.
void explain_given_order(const Call& call, Index entry) {
  const Index value = call.perm[entry - 1];
  const std::string fault =
      value < 1 || value > call.n
          ? formatted("perm(%d) = %d lies outside 1 to %d", entry, value, call.n)
          : formatted("perm(%d) = %d, as perm(%lld) is", entry, value,
                      static_cast<long long>(std::find(call.perm, call.perm + entry, value) - call.perm + 1));
  print_error_line("[VOSTREL] *** error vostrel: iparam(5) = %d gives perm for the order, which is no permutation: %s",
                   call.iparam[Iparam::kPermutation], fault.c_str());
}

// The lines of an answer that was judged and found wanting; false for any other failure.
bool explain_judged(const Outcome& outcome, const Call& call, const Basic& basic) {
  const FailureFacts& facts = outcome.facts;
  switch (outcome.detail) {
    case kNonFiniteValue:
      print_error_line("[VOSTREL] *** error vostrel: row %d of the matrix holds a value that is not finite", facts.row);
      return true;
    case kNonFiniteSolution: explain_non_finite_solution(call, basic); return true;
    case kInaccurateSolution: explain_inaccurate_solution(facts); return true;
    case kSingularInverse:
      print_error_line(
          "[VOSTREL] *** error vostrel: A is singular to working precision: its condition in the 1-norm is estimated "
          "at %.2e, at least %.2e",
          facts.backward_error, facts.bound);
      return true;
    case kUncheckedInverse:
      print_error_line(
          "[VOSTREL] *** error vostrel: the entries of A^-1 cannot be checked: refined solves of A reach a backward "
          "error of %.2e only, above %.2e",
          facts.backward_error, facts.bound);
      return true;
    case kInaccurateInverse:
      print_error_line(
          "[VOSTREL] *** error vostrel: the entries of A^-1 differ from refined solves by %.2e of the largest, above "
          "%.2e",
          facts.backward_error, facts.bound);
      if (facts.condition > 0) {
        print_error_line(
            "[VOSTREL] *** error vostrel: A's condition, estimated at %.2e, leaves the refined solves themselves "
            "that uncertain: no inverse of A can be checked so closely",
            facts.condition);
      }
      return true;
    case kInverseOffIdentity:
      print_error_line(
          "[VOSTREL] *** error vostrel: the entries of A^-1 may be off by %.2e of the largest, above %.2e: the "
          "diagonal of A times them misses 1 by that over the condition",
          facts.backward_error, facts.bound);
      return true;
    case kUnstableInverse:
      // A second factor with better pivots has been tried where the type allows one.
      print_error_line(
          "[VOSTREL] *** error vostrel: the factor grew too much at pivots that it kept for A^-1 to be measured");
      return true;
    case kNonFiniteInverse:
      print_error_line("[VOSTREL] *** error vostrel: the entries of A^-1 do not fit a double");
      return true;
    case kInaccurateSchur: explain_inaccurate_schur(facts, call); return true;
    case kNonFiniteSchur:
      print_error_line("[VOSTREL] *** error vostrel: the Schur complement does not fit a double");
      return true;
    case kUnmeasuredStages: explain_unmeasured_stages(facts.doubt); return true;
    case kUntoldFigures: explain_untold_figures(facts, call); return true;
    case kNoPanels:
      print_error_line(
          "[VOSTREL] *** error vostrel: the factor passes pivots between its fronts, since the one of these settings "
          "stopped at a pivot, and this phase reads a factor by supernodes; type %d with a matching (iparam(13) = 1) "
          "gives one that pivots across the whole matrix",
          has_complex_values(call.type()) ? 13 : 11);
      return true;
    default: return false;
  }
}

void explain_numerical(const Outcome& outcome, const Call& call, const Basic& basic) {
  constexpr int kWorkTooSmall = -2;
  const int detail = outcome.detail;
  const int iteration = call.iparam[Iparam::kIterationOutcome];
  if (explain_judged(outcome, call, basic)) return;
  if (detail == kBadFile) {
    return print_error_line("[VOSTREL] *** error vostrel: out of core: %s", outcome.facts.file.c_str());
  }
  if (detail == kRefinementFailed) {
    print_error_line("[VOSTREL] *** error vostrel: iterative refinement contraction rate greater 0.9,");
    return explain_inaccurate_solution(outcome.facts);
  }
  if (detail == kIterationFailed) {
    print_error_line("[VOSTREL] *** error vostrel: cgs error iparam(20) %d", iteration);
    const std::string cause = rhs_text(call, basic);
    if (!cause.empty()) print_error_line("[VOSTREL] *** error vostrel: %s", cause.c_str());
    return;
  }
  if (iteration < 0) return print_error_line("[VOSTREL]*** error vostrel: cgs error iparam(20) %d", iteration);
  if (detail == kWorkTooSmall)
    return print_error_line("*** error vostrel: internal error, insuff. memory factorization");
  if (detail == kNoMemoryForWork) {
    return print_error_line("[VOSTREL] *** error vostrel: not enough memory for the work of the factorization");
  }
  const bool definite = is_positive_definite(call.type());
  print_error_line("[VOSTREL] *** error vostrel: %s", definite ? "zero or neg. pivot, A not spd" : "zero pivot");
  if (detail == kNoSquareRoot) return explain_no_square_root(outcome.facts, call, basic);
  if (definite && detail == kBadPivot && !outcome.facts.overflowed) explain_indefinite(outcome.facts, call, basic);
  if (outcome.facts.overflowed) {
    print_error_line("[VOSTREL] *** error vostrel: the factor grew beyond the largest number that it holds");
  }
  // These types neither pivot across supernodes nor perturb a pivot, so a matrix need not be singular to stop them;
  // where fronts that pass pivots on stood in and replaced one too, it is.
  if (outcome.facts.singular) {
    print_error_line(
        "[VOSTREL] *** error vostrel: fronts that pass such pivots on found none either: A is singular to working "
        "precision");
  } else if (is_structurally_symmetric(call.type())) {
    print_error_line(
        "[VOSTREL] *** error vostrel: type %d chooses each pivot within its block of columns and perturbs none, so "
        "a zero there stops it even where A is not singular; type %d pivots across the whole matrix",
        call.mtype, has_complex_values(call.type()) ? 13 : 11);
  }
}

void explain_memory(const Outcome& outcome, const Call& call, const Basic& basic) {
  print_error_line("*** error vostrel (memory allocation) %-8s, size to allocate: %" PRId64 " bytes",
                   block_name(outcome.detail), outcome.wanted_bytes);
  print_error_line("total memory wanted here: %" PRId64 " kbyte",
                   (basic.ledger.total() + outcome.wanted_bytes) / 1024 + 1);
  print_error_line("symbolic (max): %d symbolic (permanent): %d real(incl. 1 factor): %d",
                   call.iparam[Iparam::kPeakMemory], call.iparam[Iparam::kPermanentMemory],
                   call.iparam[Iparam::kNumericMemory]);
}

}  // namespace

std::string non_finite_rhs_text(const Call& call) { return rhs_text(call, RhsRows{call.n}); }

Outcome current_failure(Block block) {
  try {
    throw;
  } catch (InputError& refusal) {
    return {.error = refusal.error, .detail = refusal.detail, .defect = std::move(refusal.defect)};
  } catch (const Failure& failure) {
    return {.error = failure.error, .detail = failure.detail, .facts = failure.facts};
  } catch (const OutOfMemory& shortage) {
    return {ErrorCode::kMemory, static_cast<int>(shortage.block), shortage.bytes};
  } catch (const std::bad_alloc&) {
    return {ErrorCode::kMemory, static_cast<int>(block)};
  } catch (...) {
    return {ErrorCode::kInternal};
  }
}

int refuse_unreadable_call(const char* fault, int message_level) {
  if (message_level == 0) return static_cast<int>(ErrorCode::kInternal);
  print_error_line("[VOSTREL] *** error VOSTREL  (%-24s) error_num= %d", error_class_name(ErrorCode::kInput),
                   static_cast<int>(InputFault::kMissingArray));
  print_error_line("[VOSTREL] *** Input check: %s", fault);
  return static_cast<int>(ErrorCode::kInput);
}

void print_error_report(const Outcome& outcome, const Call& call) {
  // BASIC itself may be what could not be allocated.
  const Basic empty;
  const Basic& basic = call.handle.basic() ? *call.handle.basic() : empty;

  print_error_line("[VOSTREL] *** error VOSTREL  (%-24s) error_num= %d",
                   is_solve_failure(outcome) ? "solve_and_refinement" : error_class_name(outcome.error),
                   outcome.detail);
  switch (outcome.error) {
    case ErrorCode::kInput: return explain_input(outcome, call, basic);
    case ErrorCode::kMemory: return explain_memory(outcome, call, basic);
    case ErrorCode::kNumerical: return explain_numerical(outcome, call, basic);
    case ErrorCode::kReordering:
    case ErrorCode::kOverflow:
      print_error_line("*** error vostrel: reordering, symb. factorization");
      if (outcome.detail == kOrderingFailed && outcome.facts.row > 0) explain_given_order(call, outcome.facts.row);
      return;
    case ErrorCode::kMatching:
      print_error_line("*** error vostrel: preordering failed after %d neqns out of %d", -outcome.detail, call.n);
      print_error_line("struct. sing. or input/parameter problem (matrixtype 11,13)");
      // The matching fails only on a mode that it does not know.
      return print_error_line(
          "[VOSTREL] *** error vostrel: iparam(13) %d chooses no matching for type %d: it takes 0 to 4, and 0 is none",
          call.iparam[Iparam::kMatching], call.mtype);
    case ErrorCode::kInternal:
      // A scratch file of phase -22 names itself and the system's reason.
      if (!outcome.facts.file.empty()) print_error_line("[VOSTREL] *** error vostrel: %s", outcome.facts.file.c_str());
      return;
    default: return;
  }
}

}  // namespace vost
