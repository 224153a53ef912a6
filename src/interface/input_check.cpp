// The rules for a call's arguments, in one table that every road reads. The first one that is broken names the error.
#include "interface/input_check.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "analysis/analyse.h"
#include "interface/defaults.h"
#include "interface/diagonal_shortcut.h"
#include "interface/error_report.h"
#include "interface/request.h"
#include "support/text.h"

namespace vost {
namespace {

using enum InputFault;

// One of 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3.
bool is_known_phase(Phase phase) {
  using enum Phase;
  constexpr Phase kPhases[] = {kAnalyse, kAnalyseFactor, kAnalyseFactorSolve, kFactor, kFactorSolve,
                               kSolve,   kReleaseFactor, kReleaseAll,         kInvert, kIdentify,
                               kVersion};
  return std::ranges::find(kPhases, phase) != std::end(kPhases);
}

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

// What the rules read besides the call: the values of the analysis that the handle keeps, none where the call makes a
// new one, and the mode of the road, since the iterative one reads its arguments in its own way.
struct Facts {
  KeptValues kept;
  bool iterative = false;
};

// A call of a positive phase names a factor.
bool names_no_factor_or_one(const Call& call, const Facts&) {
  const bool names_factor = factors(call.phase) || call.phase >= Phase::kFactor;
  return call.matrix_number >= 1 || !names_factor;
}

// A solve of the direct roads need not be shown the matrix. The iterative one leaves a null ia to the toolkit.
bool has_entry_count(const Call& call, const Facts& facts) {
  if (!facts.iterative && call.phase == Phase::kSolve) return true;
  if (!call.ia) return facts.iterative;
  return call.ia[call.n] > call.n;
}

// One rule of the input check: the fault that names it, and so its code and lines in the error report, the roads that
// it binds, and whether it binds whatever the phase, or only the phases whose arguments the road reads.
struct Rule {
  InputFault fault;
  unsigned roads;
  bool every_phase;
  bool (*holds)(const Call&, const Facts&);
};

constexpr unsigned kDirect = static_cast<unsigned>(Road::kDirect);
constexpr unsigned kShortcut = static_cast<unsigned>(Road::kShortcut);
constexpr unsigned kIterative = static_cast<unsigned>(Road::kIterative);
constexpr unsigned kInversion = static_cast<unsigned>(Road::kInversion);
constexpr unsigned kDirectRoads = kDirect | kShortcut;
constexpr unsigned kEveryRoad = kDirectRoads | kIterative | kInversion;

// In the order in which a road names the first that a call breaks. On the direct road a phase in range passes, even if
// it names no steps, which the driver then refuses. The shortcut serves the matrix that it is given, without the
// handle, so that the values of an analysis that the handle keeps do not bind it: a diagonal matrix may have been
// analysed by the shortcut since. An analysis serves the definite and the indefinite form of its type, and no other.
constexpr Rule kRules[] = {
    {kPhaseRange, kEveryRoad, true,
     [](const Call& c, const Facts& f) {
       const bool in_range = Phase::kReleaseFactor < c.phase && c.phase <= Phase::kSolve;
       return is_known_phase(c.phase) || (in_range && !f.iterative);
     }},
    {kMaxFacStoreGrew, kDirect, false,
     [](const Call& c, const Facts& f) {
       return f.kept.max_fac_store == 0 || c.max_fac_store <= f.kept.max_fac_store;
     }},
    {kMatrixNumberTooLarge, kDirectRoads, false,
     [](const Call& c, const Facts&) { return c.max_fac_store >= 1 && c.matrix_number <= c.max_fac_store; }},
    {kMatrixNumberTooSmall, kDirectRoads, false, names_no_factor_or_one},
    {kMissingArray, kDirectRoads, false,
     [](const Call& c, const Facts&) { return !missing_array(c, c.phase).has_value(); }},
    {kUnknownType, kDirectRoads | kIterative, false,
     [](const Call& c, const Facts&) { return is_matrix_type(c.mtype); }},
    {kTypeChanged, kDirect, false,
     [](const Call& c, const Facts& f) { return f.kept.mtype == 0 || std::abs(c.mtype) == std::abs(f.kept.mtype); }},
    {kOrderChanged, kDirect, false, [](const Call& c, const Facts& f) { return f.kept.n == 0 || c.n == f.kept.n; }},
    {kNoRows, kEveryRoad, false, [](const Call& c, const Facts&) { return c.n >= 1; }},
    {kKeptFactor, kInversion, false,
     [](const Call& c, const Facts&) { return decode_preservation(c.iparam).has_value(); }},
    {kEntryCount, kDirectRoads | kIterative, false, has_entry_count},
    {kNoRightHandSide, kDirectRoads | kIterative, false,
     [](const Call& c, const Facts&) { return !solves(c.phase) || c.nb >= 1; }},
    {kOverwriteSwitch, kDirectRoads, false,
     [](const Call& c, const Facts&) {
       return c.iparam[Iparam::kOverwrite] == 0 || c.iparam[Iparam::kOverwrite] == 1;
     }},
    {kOrdering, kDirectRoads, false, [](const Call& c, const Facts&) { return decode_ordering(c.iparam).has_value(); }},
};

InputError refusal_of(const Rule& rule, const Call& call) {
  if (rule.fault != kMissingArray) return InputError(rule.fault);
  return InputError(kMissingArray, Defect{DefectCode::kArgument, *missing_array(call, call.phase)});
}

int index_of(Road road) { return std::countr_zero(static_cast<unsigned>(road)); }

// The road of the call's mode, and whether the road reads the call's arguments, or only its phase: the driver checks a
// positive phase, and the iterative mode one with steps. The shortcut is one only for a phase with steps.
unsigned roads_of(const Call& call) {
  if (call.phase == Phase::kInvert) return kInversion;
  if (call.iparam[Iparam::kIterativeMode] == 1) return kIterative;
  return has_steps(call.phase) && has_entry_count_of_diagonal(call) ? kDirectRoads : kDirect;
}

bool reads_arguments(const Call& call, unsigned roads) {
  if (roads == kInversion) return true;
  if (roads == kIterative) return has_steps(call.phase);
  return call.phase > Phase::kReleaseFactor;
}

// What the driver writes into iparam before it checks a call: see check_call.
void settle_parameters(const Call& call) {
  if (!(call.phase > Phase::kReleaseFactor)) return;
  if (analyses(call.phase) && call.iparam[Iparam::kOwnSettings] == 0) write_default_table(call.type(), call.iparam);
  normalise_parts(call.iparam);
  if (call.phase <= Phase::kSolve) normalise_threads(call);
}

Facts facts_of(const Call& call, unsigned roads) {
  Facts facts{.kept = {}, .iterative = roads == kIterative};
  // An analysis forgets what the handle holds before it is checked.
  const Basic* basic = (roads & kDirect) && !analyses(call.phase) ? call.handle.basic() : nullptr;
  if (basic) facts.kept = basic->kept;
  return facts;
}

}  // namespace

const std::optional<InputError>& CallCheck::refusal(Road road) const {
  static const std::optional<InputError> kNone;
  return roads & static_cast<unsigned>(road) ? refusals[index_of(road)] : kNone;
}

bool CallCheck::passes(Road road) const { return (roads & static_cast<unsigned>(road)) && !refusals[index_of(road)]; }

CallCheck check_call(const Call& call) {
  CallCheck result;
  result.roads = roads_of(call);
  if (result.roads & kDirect) settle_parameters(call);
  const Facts facts = facts_of(call, result.roads);
  const bool reads = reads_arguments(call, result.roads);
  unsigned open = result.roads;
  for (const Rule& rule : kRules) {
    const unsigned bound = open & rule.roads;
    if (!bound || !(rule.every_phase || reads) || rule.holds(call, facts)) continue;
    for (unsigned road = 1; road <= kInversion; road <<= 1) {
      if (bound & road) result.refusals[std::countr_zero(road)] = refusal_of(rule, call);
    }
    open &= ~bound;
  }
  return result;
}

int refuse_as_found(const Call& call, const InputError& refusal) {
  if (!call.verbose()) return static_cast<int>(ErrorCode::kInput);
  if (refusal.detail == static_cast<int>(kKeptFactor)) {
    print_error_line(
        "[VOSTREL] *** error vostrel: phase -22 inverts nothing with iparam(36) %d, which takes 0 to 2: 0 replaces the "
        "factor by the inverse, 1 and 2 keep it, in memory or in scratch files",
        call.iparam[Iparam::kKeepFactor]);
  } else {
    print_error_report({.error = ErrorCode::kInput, .detail = refusal.detail, .defect = refusal.defect}, call);
  }
  return static_cast<int>(ErrorCode::kInput);
}

void accept_checked_call(const Call& call, Basic& basic) {
  if (const std::optional<InputError>& refusal = found(call).refusal(Road::kDirect)) throw *refusal;
  basic.kept = {call.mtype, call.n, call.max_fac_store, *decode_ordering(call.iparam), call.verbose()};
}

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
