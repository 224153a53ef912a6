// From bytes and panels to the figures in iparam.
#include "interface/figures.h"

#include <algorithm>
#include <limits>

namespace vost {
namespace {

constexpr Offset kLargestFigure = std::numeric_limits<int>::max();

// The nominal sizes of the records, which keep the figures the same on every platform.
constexpr Offset kBasicBytes = 2560;
constexpr Offset kDescriptorBytes = 48;

// Clamps only from above: a negative figure would pass through unchanged.
int saturated(Offset figure) { return static_cast<int>(std::min(figure, kLargestFigure)); }

}  // namespace

// Adds one after the division, so 0 bytes give 1, and an exact 1024 give 2.
int kilobytes(Offset bytes) { return saturated(bytes / 1024 + 1); }

int record_kilobytes(int max_fac_store) {
  // Each part is rounded on its own: without factors this is 3 + 1 = 4, with 100 of them 3 + 5 =
  // 8.
  return kilobytes(kBasicBytes) + kilobytes(kDescriptorBytes * std::max(max_fac_store, 0));
}

void measure_analysis_memory(Basic& basic) {
  // Held as Offset so that the sums below cannot overflow int before they are clamped.
  const Offset records = record_kilobytes(basic.kept.max_fac_store);
  basic.memory.peak = saturated(records + kilobytes(basic.ledger.peak()));
  basic.memory.permanent = saturated(records + kilobytes(basic.ledger.total()));
}

void measure_numeric_memory(Basic& basic, const Factor& factor) {
  const Workspace& workspace = basic.workspace;
  // The bytes are summed first, so the three arrays share one rounding.
  basic.memory.numeric = kilobytes(factor.values.bytes() + workspace.work.bytes() + workspace.vectors.bytes());
}

void write_memory_figures(const MemoryFigures& figures, IntegerParameters iparam) {
  iparam[Iparam::kPeakMemory] = figures.peak;
  iparam[Iparam::kPermanentMemory] = figures.permanent;
  iparam[Iparam::kNumericMemory] = figures.numeric;
}

FactorSize factor_size(const Analysis& analysis) {
  if (analysis.settings.analysis.out_of_core()) return {1, 1};
  return {analysis.structure.l_size(), std::max<Offset>(analysis.structure.u_size(), 1)};
}

void write_factor_size(const Analysis& analysis, IntegerParameters iparam) {
  int& figure = iparam[Iparam::kFactorEntries];
  if (figure >= 0) return;
  const auto [l, u] = factor_size(analysis);
  // A total beyond int is told in thousands, as a negative: 3,000,000,000 entries give -3000001.
  // That still reads as a request at the next call, while a positive count ends the asking.
  figure = l + u <= kLargestFigure ? static_cast<int>(l + u) : -saturated((l + u) / 1000 + 1);
}

}  // namespace vost
