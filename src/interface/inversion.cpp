// Phase -22: checks what the input check leaves to it, the factor that the call names, and hands it to the selected
// inversion.
#include <exception>
#include <optional>

#include "accuracy/inverse_measure.h"
#include "accuracy/stable_refactor.h"
#include "factor/factorize.h"
#include "interface/driver.h"
#include "interface/error_report.h"
#include "interface/input_check.h"
#include "interface/request.h"
#include "inverse/pivot_correction.h"
#include "inverse/selected_inversion.h"
#include "records/failure.h"
#include "support/blas_threads.h"
#include "support/text.h"

namespace vost {
namespace {

InversionSettings decode_inversion(const Call& call, const Analysis& analysis) {
  return {.preservation = *decode_preservation(call.iparam),
          .full_pattern = call.iparam[Iparam::kFullInverse] == 1 && is_triangle(call.type()),
          .timed = call.message_level == 1,
          .threads = blas_safe_threads(std::min(call.threads(), analysis.settings.threads))};
}

// Arrays that an earlier call has expanded, above all, are no longer the analysed ones.
bool has_analysed_shape(const Call& call, const Analysis& analysis) {
  return call.a && call.ia && call.ja && call.n == analysis.n() && call.matrix().nnz() == analysis.nnz;
}

// An earlier phase -22, or the caller, may have written over the values since they were factored.
bool holds_factored_values(const Call& call, const Factor& factor, int threads) {
  return values_fingerprint(call.matrix(), call.type(), threads) == factor.changes.values_fingerprint;
}

// The entries are measured against A, so its values must be those that were factored.
int refuse_other_values(const Call& call) {
  if (call.verbose()) {
    print_error_line(
        "[VOSTREL] *** error vostrel: a no longer holds the values that were factored, against which phase -22 "
        "measures the inverse: pass them again");
  }
  return static_cast<int>(ErrorCode::kInput);
}

// The correction for replaced pivots would cost more than the inversion is worth.
int refuse_correction(const Call& call, const Factor& factor) {
  if (call.verbose()) {
    print_error_line(
        "[VOSTREL] *** error vostrel: the inverse cannot be corrected for %lld perturbed pivots m: phase -22 "
        "corrects at most %d, and m (n + nnz) up to %lld times the values of the factor",
        static_cast<long long>(factor.changes.pivots.size()), static_cast<int>(kMostCorrectedPivots),
        static_cast<long long>(kCorrectionValuesPerFactorValue));
  }
  return static_cast<int>(ErrorCode::kInput);
}

// A request that phase -22 cannot serve, with its reason at message level 1.
int refuse_inversion(const Call& call, const std::string& reason) {
  if (call.verbose()) print_error_line("[VOSTREL] *** error vostrel: phase -22 %s", reason.c_str());
  return static_cast<int>(ErrorCode::kInput);
}

// Fronts that delay pivots, made for their inverse to be swept.
std::optional<Settings> swept_fronts_settings(const Settings& analysed_with, const Factor& factor) {
  std::optional<Settings> settings = delayed_settings(analysed_with, factor);
  if (settings) settings->factor.delay_threshold = kInverseDelayThreshold;
  return settings;
}

// Inverts a factor of the call's own with these settings, measured and judged as the caller's would be: false where it
// cannot be made, or inverted for want of memory, or its correction would cost too much, or where fronts that delay
// pivots still had to replace one, as of a matrix singular to working precision; the failure of its measure is thrown.
template <class T>
bool invert_with(const Call& call, const Analysis& analysis, const Settings& stable, const InversionSettings& settings,
                 InverseMeasurement<T>& measurement, Ledger& work_ledger) {
  std::optional<SecondFactor> second;
  try {
    second.emplace(analysis, stable, call.matrix(), work_ledger);
  } catch (...) {
    return false;
  }
  const Factor& made = second->factor();
  if (costs_too_much(second->analysis(), made) || !fronts_can_be_inverted(second->analysis(), made) ||
      (made.fronts && made.counts.perturbed > 0)) {
    return false;
  }
  InversionSettings of_second = settings;
  of_second.preservation = Preservation::kDiscarded;
  try {
    selected_inversion<T>(second->analysis(), second->factor(), of_second, {call.ia, call.ja, call.a}, measurement,
                          work_ledger);
  } catch (const Failure& failure) {
    if (failure.error == ErrorCode::kNumerical) throw;
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Where the inverse of the factor fails the measure in a way that a second factor may mend, A is factored once more
// with the most stable pivoting that its type allows, and that factor is measured, inverted and judged in its place;
// where its measure fails too, since pivoting inside supernodes may grow it as well, so is one on a matching by
// product where the caller's was constrained, then, where A is small enough, a factor of one supernode, whose
// pivoting chooses from all of A, and last fronts that delay the pivots they cannot take, inverted by refined solves
// where those cost little enough. The last failure is the call's. Where none can be
// made, or inverted for want of memory, or its correction would cost too much, the first failure stands. Its inverse
// lies on the pattern of an analysis of its own, so one that was to replace the caller's factor spends that, as an
// inverse in its place would, and leaves the export nothing to give.
template <class T>
void invert_second_factor(const Call& call, const Analysis& analysis, Factor& factor, const InversionSettings& settings,
                          InverseMeasurement<T>& measurement, Ledger& work_ledger) {
  std::exception_ptr failure = std::current_exception();
  bool inverted = false;
  const bool of_fronts = factor.fronts != nullptr;
  const std::optional<Settings> remedies[] = {
      stable_settings(analysis.settings, factor, false), unconstrained_settings(analysis.settings, factor),
      one_supernode_pays(analysis.n()) ? stable_settings(analysis.settings, factor, false, true) : std::nullopt,
      of_fronts ? std::nullopt : swept_fronts_settings(analysis.settings, factor)};
  for (const std::optional<Settings>& stable : remedies) {
    if (inverted) break;
    if (!stable) continue;
    try {
      inverted = invert_with<T>(call, analysis, *stable, settings, measurement, work_ledger);
    } catch (const Failure&) {
      failure = std::current_exception();
    }
  }
  if (!inverted) std::rethrow_exception(failure);
  if (settings.preservation == Preservation::kInPlace && !of_fronts) {
    factor.values = {};
    factor.state = FactorState::kInverted;
  }
}

}  // namespace

int invert_selected(const Call& call) {
  // Without rows, for one, the arrays would pass for an empty diagonal matrix.
  if (const std::optional<InputError>& refusal = found(call).refusal(Road::kInversion)) {
    return refuse_as_found(call, *refusal);
  }
  Basic* const basic = call.handle.basic();
  Factor* const factor = basic ? basic->find_factor(call.matrix_number) : nullptr;
  if (!factor) {
    return refuse_inversion(
        call, formatted("finds no factor of matrix number %d: phases 11 and 22 must come first", call.matrix_number));
  }
  if (factor->settings.type != call.type()) {
    return refuse_inversion(
        call, formatted("finds a factor of type %d, not %d", static_cast<int>(factor->settings.type), call.mtype));
  }
  const Analysis& analysis = *basic->analysis;
  if (!fronts_can_be_inverted(analysis, *factor)) {
    return refuse_inversion(call,
                            "finds a factor whose fronts passed pivots on, as the one of these settings stopped at a "
                            "pivot: under a matching they do not hold the entries of A^-1 that phase -22 gives, and "
                            "its inverse by solves would cost too much; without one (iparam(13) = 0) they do");
  }
  if (!can_be_inverted(analysis, *factor)) {
    return refuse_inversion(call,
                            "inverts no factor of the types 2, 4 and -4, nor one in single precision, in files, by "
                            "parts, with a Schur block, or that its inverse has replaced");
  }
  if (!has_analysed_shape(call, analysis)) {
    return refuse_inversion(call, "needs a, ia and ja of the order and the number of entries that were analysed");
  }

  const InversionSettings settings = decode_inversion(call, analysis);
  if (costs_too_much(analysis, *factor)) return refuse_correction(call, *factor);
  const SerialBlas serial_blas;
  try {
    // The inverse is written on the analysed pattern, and A may be factored again from it. The mirror onto both
    // triangles walks the same rows, and a triangle has no symmetry of its pattern to check.
    check_analysed_matrix(call, analysis);
    if (!holds_factored_values(call, *factor, settings.threads)) {
      return refuse_other_values(call);
    }
    const SparseOperator a{call.matrix(), call.type(), false, settings.threads};
    const InverseArrays arrays{call.ia, call.ja, call.a};
    // Like the inversion's, the measure's work does not count in the handle's memory figures.
    Ledger work_ledger;
    visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
      InverseMeasurement<T> measurement(a, work_ledger);
      try {
        selected_inversion<T>(analysis, *factor, settings, arrays, measurement, basic->ledger);
      } catch (const Failure& failure) {
        if (!second_factor_may_mend(failure, *factor)) throw;
        invert_second_factor<T>(call, analysis, *factor, settings, measurement, work_ledger);
      }
    });
  } catch (const std::bad_alloc&) {
    if (call.verbose()) print_error_report(current_failure(Block::kNumericWork), call);
    return kNoMemoryForWork;
  } catch (const Failure& failure) {
    if (call.verbose()) print_error_report(current_failure(Block::kNumericWork), call);
    return static_cast<int>(failure.error);
  }
  return 0;
}

}  // namespace vost
