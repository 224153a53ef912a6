// Phase -22: checks the call, which has passed no input check, and hands it to the selected inversion.
#include "factor/factorize.h"
#include "interface/backward_error.h"
#include "interface/driver.h"
#include "interface/error_report.h"
#include "interface/structure_check.h"
#include "inverse/pivot_correction.h"
#include "inverse/selected_inversion.h"
#include "records/failure.h"
#include "support/blas_threads.h"
#include "support/text.h"

namespace vost {
namespace {

std::optional<Preservation> decode_preservation(int mode) {
  constexpr std::array kModes = {Preservation::kInPlace, Preservation::kHeapCopy, Preservation::kScratchFiles};
  if (mode < 0 || mode >= std::ssize(kModes)) return {};
  return kModes[mode];
}

InversionSettings decode_inversion(const Call& call, const Analysis& analysis) {
  return {.preservation = decode_preservation(call.iparam[Iparam::kKeepFactor]),
          .full_pattern = call.iparam[Iparam::kFullInverse] == 1 && is_triangle(call.type()),
          .timed = call.message_level == 1,
          .threads = blas_safe_threads(std::min(call.threads(), analysis.settings.threads))};
}

// Arrays that an earlier call has expanded, above all, are no longer the analysed ones.
bool has_analysed_shape(const Call& call, const Analysis& analysis) {
  return call.a && call.ia && call.ja && call.n == analysis.n() && call.matrix().nnz() == analysis.nnz;
}

// An earlier phase -22, or the caller, may have written over the values since they were factored.
bool holds_factored_values(const Call& call, const Factor& factor) {
  return !factor.changes.pivots.empty() &&
         values_fingerprint(call.matrix(), call.type()) == factor.changes.values_fingerprint;
}

// The correction for replaced pivots would cost more than the inversion is worth.
int refuse_correction(const Call& call, const Factor& factor) {
  if (call.verbose()) {
    print_ci(
        "[VOSTREL] *** error vostrel: the inverse cannot be corrected for %lld perturbed pivots m: phase -22 "
        "corrects at most %d, and m (n + nnz) up to %lld times the values of the factor",
        static_cast<long long>(factor.changes.pivots.size()), static_cast<int>(kMostCorrectedPivots),
        static_cast<long long>(kCorrectionValuesPerFactorValue));
  }
  return static_cast<int>(ErrorCode::kInput);
}

// Whether the first `entries` values that phase -22 wrote are finite.
bool inverse_is_finite(const Call& call, Index entries, int threads) {
  return visit_caller_type(call.type(), [&]<class T>(std::type_identity<T>) {
    return all_finite<T>({static_cast<const T*>(call.a), static_cast<std::size_t>(entries)}, threads);
  });
}

}  // namespace

int invert_selected(const Call& call) {
  constexpr int kRefused = static_cast<int>(ErrorCode::kInput);
  Basic* const basic = call.handle.basic();
  Factor* const factor = basic ? basic->find_factor(call.matrix_number) : nullptr;
  if (!factor || factor->settings.type != call.type()) return kRefused;
  const Analysis& analysis = *basic->analysis;
  if (!can_be_inverted(analysis, *factor) || !has_analysed_shape(call, analysis)) return kRefused;

  const InversionSettings settings = decode_inversion(call, analysis);
  if (settings.preservation && costs_too_much(analysis, *factor)) return refuse_correction(call, *factor);
  const bool holds_values = holds_factored_values(call, *factor);
  const SerialBlas serial_blas;
  try {
    if (settings.full_pattern && check_for_analysis(call.type(), call.matrix(), basic->ledger)) return kRefused;
    // Growth at pivots that were kept spoils the inverse by an amount that no figure of the factor bounds. Where pivots
    // were perturbed, the growth comes of them, and the correction and its estimate of error take care of it.
    if (factor->counts.weak > 0 && factor->counts.perturbed == 0)
      throw Failure(ErrorCode::kNumerical, kUnstableInverse);
    selected_inversion(analysis, *factor, settings, {call.ia, call.ja, call.a, holds_values});
    // The entries that the analysis knows of, which the caller's rows need not describe rightly.
    if (!inverse_is_finite(call, analysis.nnz, settings.threads)) {
      throw Failure(ErrorCode::kNumerical, kNonFiniteInverse);
    }
  } catch (const std::bad_alloc&) {
    return kNoMemoryForWork;
  } catch (const Failure& failure) {
    if (call.verbose()) error_info_fc(current_failure(Block::kWorkR0), call);
    if (call.verbose() && failure.detail == kInaccurateInverse && !holds_values) {
      print_ci(
          "[VOSTREL] *** error vostrel: a no longer holds the values that were factored, from which A would be "
          "factored again with larger perturbations");
    }
    return static_cast<int>(failure.error);
  }
  return 0;
}

}  // namespace vost
