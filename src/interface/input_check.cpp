// The rules for a call's arguments. The first one that is broken names the error.
#include "interface/input_check.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "analysis/analyse.h"
#include "interface/diagonal_shortcut.h"
#include "interface/request.h"
#include "support/text.h"

namespace vost {
namespace {

using enum InputFault;

void require(bool holds, InputFault fault) {
  if (!holds) throw InputError(fault);
}

// An array of the call, whether its phase reads or writes it, and what makes it do so: an entry of iparam or a
// condition. The text is made only for an array that is missing, so that a call that passes allocates nothing here.
struct ArrayUse {
  const void* array;
  const char* name;
  bool needed;
  const char* condition = "";
  std::optional<Iparam> setting = std::nullopt;
};

std::string reason_of(const Call& call, const ArrayUse& use) {
  if (!use.setting) return use.condition;
  return formatted(" for iparam(%d) = %d", static_cast<int>(*use.setting), call.iparam[*use.setting]);
}

// A solve measures its residual unless refinement is switched off.
bool refines(const Call& call) { return call.iparam[Iparam::kRefinement] != kNoRefinement; }
constexpr char kUnlessUnrefined[] = " unless iparam(8) = -99";

ArrayUse use_of_pattern(const Call& call, const void* array, const char* name) {
  if (call.phase == Phase::kSolve) return {array, name, refines(call), kUnlessUnrefined};
  return {array, name, has_steps(call.phase)};
}

ArrayUse use_of_values(const Call& call) {
  if (factors(call.phase)) return {call.a, "a", true};
  if (analyses(call.phase)) return {call.a, "a", analysis_reads_values(call), "", Iparam::kMatching};
  return {call.a, "a", solves(call.phase) && refines(call), kUnlessUnrefined};
}

// An analysis reads the caller's order or the flags of a partial solve, or writes the order it chose; a
// factorization writes the order of elimination.
ArrayUse use_of_perm(const Call& call) {
  using enum Iparam;
  const auto wanted_for = [&](Iparam k) { return ArrayUse{call.perm, "perm", true, "", k}; };
  if (factors(call.phase) && call.iparam[kPivotOrder] > 0) return wanted_for(kPivotOrder);
  if (!analyses(call.phase)) return {call.perm, "perm", false};
  if (decode_partial_solve(call.iparam) != PartialSolve::kOff) return wanted_for(kPartialSolve);
  return call.iparam[kPermutation] != 0 ? wanted_for(kPermutation) : ArrayUse{call.perm, "perm", false};
}

// The determinant is written by every call that factors or solves, if it is asked for; a diagonal matrix has it
// written always.
ArrayUse use_of_results(const Call& call) {
  ArrayUse use{call.dparam.data(), "dparam", factors(call.phase) || solves(call.phase)};
  if (has_entry_count_of_diagonal(call)) {
    use.condition = " for a matrix of one entry a row";
  } else {
    use.needed = use.needed && call.iparam[Iparam::kDeterminant] == 1;
    use.setting = Iparam::kDeterminant;
  }
  return use;
}

// The first of the arrays that the call needs and that is null.
std::optional<std::string> first_missing(const Call& call, std::span<const ArrayUse> uses) {
  for (const ArrayUse& use : uses) {
    if (!use.needed || use.array) continue;
    return formatted("%s is null, and phase %d needs it%s", use.name, static_cast<int>(call.phase),
                     reason_of(call, use).c_str());
  }
  return std::nullopt;
}

// In the order of the arguments, for the steps of a phase, which are the call's own but where earlier phases of a
// diagonal matrix skipped theirs. Without rows or right-hand sides the arrays are empty, and may be null.
std::optional<std::string> missing_array(const Call& call, Phase steps) {
  if (call.n < 1) return std::nullopt;
  Call run = call;
  run.phase = steps;
  const bool solves_some = solves(steps) && call.nb >= 1;
  const ArrayUse uses[] = {
      use_of_values(run),  use_of_pattern(run, call.ia, "ia"), use_of_pattern(run, call.ja, "ja"),
      use_of_perm(run),    {call.b, "b", solves_some},         {call.x, "x", solves_some},
      use_of_results(run),
  };
  return first_missing(call, uses);
}

void refuse_missing(std::optional<std::string> message) {
  if (message) throw InputError(kMissingArray, Defect{DefectCode::kArgument, std::move(*message)});
}

void check_matrix_number(const Call& call, const KeptValues& kept) {
  require(kept.max_fac_store == 0 || call.max_fac_store <= kept.max_fac_store, kMaxFacStoreGrew);
  require(call.max_fac_store >= 1 && call.matrix_number <= call.max_fac_store, kMatrixNumberTooLarge);
  const bool names_factor = factors(call.phase) || call.phase >= Phase::kFactor;
  require(call.matrix_number >= 1 || !names_factor, kMatrixNumberTooSmall);
}

// An analysis serves the definite and the indefinite form of its type, and no other.
void check_matrix(const Call& call, const KeptValues& kept) {
  require(is_matrix_type(call.mtype), kUnknownType);
  require(kept.mtype == 0 || std::abs(call.mtype) == std::abs(kept.mtype), kTypeChanged);
  require(kept.n == 0 || call.n == kept.n, kOrderChanged);
  require(call.n >= 1, kNoRows);
  // A solve need not be shown the matrix.
  if (call.phase != Phase::kSolve) require(call.ia && call.ia[call.n] > call.n, kEntryCount);
}

void check_options(const Call& call) {
  require(!solves(call.phase) || call.nb >= 1, kNoRightHandSide);
  require(call.iparam[Iparam::kOverwrite] == 0 || call.iparam[Iparam::kOverwrite] == 1, kOverwriteSwitch);
  require(decode_ordering(call.iparam).has_value(), kOrdering);
}

}  // namespace

bool is_known_phase(Phase phase) {
  using enum Phase;
  constexpr Phase kPhases[] = {kAnalyse, kAnalyseFactor, kAnalyseFactorSolve, kFactor, kFactorSolve,
                               kSolve,   kReleaseFactor, kReleaseAll,         kInvert, kIdentify,
                               kVersion};
  return std::ranges::find(kPhases, phase) != std::end(kPhases);
}

void check_input(const Call& call, Basic& basic) {
  normalise_parts(call.iparam);
  require(Phase::kReleaseAll <= call.phase && call.phase <= Phase::kSolve, kPhaseRange);
  normalise_threads(call);
  check_matrix_number(call, basic.kept);
  refuse_missing(missing_array(call, call.phase));
  check_matrix(call, basic.kept);
  check_options(call);
  basic.kept = {call.mtype, call.n, call.max_fac_store, *decode_ordering(call.iparam), call.verbose()};
}

bool lacks_an_array(const Call& call) { return missing_array(call, call.phase).has_value(); }

void check_arrays_of_steps(const Call& call, Phase steps) { refuse_missing(missing_array(call, steps)); }

void check_analysed_matrix(const Call& call, const Analysis& analysis, MatrixUse use) {
  const ArrayUse matrix[] = {{call.a, "a", true}, {call.ia, "ia", true}, {call.ja, "ja", true}};
  refuse_missing(first_missing(call, matrix));
  require(call.ia[call.n] == analysis.nnz + 1, kEntryCount);
  const bool checked_by_solve = use == MatrixUse::kMeasuringAnswer;
  if (auto defect = checked_by_solve ? std::nullopt
                                     : check_stored_rows(call.type(), call.matrix(), call.threads(), call.known_rows)) {
    throw InputError(kStructure, std::move(defect));
  }
  if (use != MatrixUse::kFactoring || analyses(call.phase)) return;
  const int threads = std::min(call.threads(), analysis.settings.threads);
  require(pattern_fingerprint(call.matrix(), threads) == analysis.pattern_fingerprint, kPatternChanged);
}

}  // namespace vost
