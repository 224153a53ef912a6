// Phase -22: checks the call, which has passed no input check, and hands it to the selected inversion.
#include "interface/driver.h"
#include "interface/structure_check.h"
#include "inverse/selected_inversion.h"
#include "records/failure.h"
#include "support/blas_threads.h"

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

}  // namespace

int invert_selected(const Call& call) {
  constexpr int kRefused = static_cast<int>(ErrorCode::kInput);
  Basic* const basic = call.handle.basic();
  Factor* const factor = basic ? basic->find_factor(call.matrix_number) : nullptr;
  if (!factor || factor->settings.type != call.type()) return kRefused;
  const Analysis& analysis = *basic->analysis;
  if (!can_be_inverted(analysis, *factor) || !has_analysed_shape(call, analysis)) return kRefused;

  const InversionSettings settings = decode_inversion(call, analysis);
  const SerialBlas serial_blas;
  try {
    if (settings.full_pattern && check_for_analysis(call.type(), call.matrix(), basic->ledger)) return kRefused;
    selected_inversion(analysis, *factor, settings, {call.ia, call.ja, call.a});
  } catch (const std::bad_alloc&) {
    return kNoMemoryForWork;
  }
  return 0;
}

}  // namespace vost
