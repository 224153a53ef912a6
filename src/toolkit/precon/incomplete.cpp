// Rules and messages that the incomplete factorizations share: fill limits, small pivots and statistics.
#include "toolkit/precon/incomplete.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon.h"

namespace vost::toolkit {

// Turns fill factors into entry limits, checks strategies and matrices before a setup, and formats
// statistics and size estimates. The limits are computed in double and pass through to_count last,
// which caps them at the largest Index and turns negative values and NaN into 0. An unknown fill
// strategy aborts, whereas an unsuitable matrix is only reported to the caller.
Index to_count(double entries) { return entries > 0 ? static_cast<Index>(std::min<double>(entries, kNoFillLimit)) : 0; }

// A symmetric matrix stores one triangle, so its entries count twice except for the diagonal,
// which is taken to be full. With m = 100, nnz = 500 and a factor of 10 that makes 900 entries, 9
// in a row, and a limit of 90. An empty matrix divides 0 by 0, and to_count makes 0 of it.
Index average_fill_limit(const smat* A, double fill_factor) {
  const double whole_entries = A->sym ? 2.0 * A->nnz - A->m : A->nnz;
  return to_count(whole_entries * effective_fill_factor(fill_factor, A) / A->m);
}

void abort_on_fill_strategy(int strategy) {
  std::array<char, 64> message;
  std::snprintf(message.data(), message.size(), "Max fill strategy %d unknown.", strategy);
  abort_with_error(message.data());
}

bool is_factorable(const char* kind, const smat* A) {
  if (!can_set_up(kind, A)) return false;
  if (A->m == A->n) return true;
  TOOLKIT_ERROR("%s needs a square matrix, not one of %d x %d.", kind, A->m, A->n);
  return false;
}

// Both figures are set whatever the strategy, and for_row_of_length picks one: per column, 7
// entries with a factor of 1.5 allow 10.
FillLimit::FillLimit(const char* module, int strategy, double fill_factor, const smat* A)
    : per_column_(strategy == QIRA_FILL_MAX_PER_COLUMN),
      factor_(effective_fill_factor(fill_factor, A)),
      average_(average_fill_limit(A, fill_factor)) {
  const char* const kModule = module;
  if (per_column_) {
    TOOLKIT_DEBUG("  - Determine max_fill per col.");
  } else if (strategy == QIRA_FILL_MAX_AVERAGE) {
    TOOLKIT_DEBUG("  - Determine max_fill on avg. row length (max: %d).", average_);
  } else {
    abort_on_fill_strategy(strategy);
  }
}

const char* drop_style_name(int style) {
  // The signed size keeps the comparison with an int free of conversions.
  return style >= 0 && style < std::ssize(qira_drop_style_names) ? qira_drop_style_names[style] : "unknown";
}

double drop_base(int style, double pivot, const SparseColumn<double>& w) {
  switch (style) {
    case QIRA_DROP_DIAGONAL: return std::abs(pivot);
    case QIRA_DROP_INFINITY_NORM: return std::max(std::abs(pivot), w.largest_off_diagonal());
    default: return 0.0;
  }
}

void log_ratio(const char* label, Offset part, Offset other, double percentage) {
  TOOLKIT_STAT("%s%8" PRId64 " / %8" PRId64 " (%6.2f%%)", label, part, other, percentage);
}

void log_clipping(const DropCounts& counts, Offset factor_entries) {
  log_share("Number of clipped entries:   ", counts.clipped_entries, counts.clipped_entries + factor_entries);
  TOOLKIT_STAT("Number of clipped rows:      %8d", counts.clipped_columns);
}

double vector_bytes(double n) { return sizeof(double) * n + sizeof(vec); }

double permutation_bytes(double n) { return sizeof(Index) * n + sizeof(perm); }

double matrix_bytes(const smat* A) {
  constexpr double kRecordBytes = 112;  // a figure of the estimates, whatever the record's size on this platform
  // The conversions to double come before the products, so large counts cannot overflow. With a
  // 4-byte Index, 1000 entries and n = 100 give 12000 + 400 + 112 bytes.
  return (sizeof(double) + sizeof(Index)) * static_cast<double>(A->nnz) + sizeof(Index) * static_cast<double>(A->n) +
         kRecordBytes;
}

}  // namespace vost::toolkit
