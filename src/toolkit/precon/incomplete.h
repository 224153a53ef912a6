// Rules and messages that the incomplete factorizations share: fill limits, small pivots and statistics.
#pragma once

#include <limits>

#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/precon/sparse_column.h"

namespace vost::toolkit {

inline constexpr Index kNoFillLimit = std::numeric_limits<Index>::max();
inline constexpr double kLargestDouble = std::numeric_limits<double>::max();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

inline constexpr char kNotSymmetricMessage[] = "Use ILDL^T only with really symmetric matrices!";

// A fill factor of 0 or less stands for the order.
inline double effective_fill_factor(double fill_factor, const smat* A) { return fill_factor > 0 ? fill_factor : A->m; }

// Truncates toward zero, into the range from 0 to the largest Index.
Index to_count(double entries);

// The average length of a row of the whole matrix, times the fill factor.
Index average_fill_limit(const smat* A, double fill_factor);

// The entries for which a factor of A first has room. Growing may copy it, whereas room that stays unused costs
// nothing.
inline Index first_room(const smat* A) { return to_count(4.0 * A->nnz); }

[[noreturn]] void abort_on_fill_strategy(int strategy);

// Whether an incomplete LU can take A: square, with its rows and columns in bounds, since the factorization indexes
// its work arrays by them. Otherwise it logs why in the kind's name, and the setup returns 0.
bool is_factorable(const char* kind, const smat* A);

// The most entries of each column, by QIRA_FILL_MAX_AVERAGE or QIRA_FILL_MAX_PER_COLUMN.
class FillLimit {
 public:
  // Logs the choice in the name of a module, and aborts on any other strategy.
  FillLimit(const char* module, int strategy, double fill_factor, const smat* A);

  Index for_row_of_length(Index entries) const { return per_column_ ? to_count(entries * factor_) : average_; }

 private:
  bool per_column_;
  double factor_;
  Index average_;
};

// "unknown" for a style that has no name.
const char* drop_style_name(int style);

// What the drop tolerance multiplies in the diagonal and infinity-norm styles; 0 in any other.
double drop_base(int style, double pivot, const SparseColumn<double>& w);

// Below the threshold times the unit, or 0.
template <class T>
bool is_small_pivot(T pivot, double threshold, double unit) {
  return modulus(pivot) < threshold * unit || pivot == T{};
}

// A pivot of the threshold's modulus times the unit, in the direction of the given one, where 0 counts as negative.
template <class T>
T raised_pivot(T pivot, double threshold, double unit) {
  constexpr double kLastResort = 1e-8;  // a caller may have set no threshold, but 0 cannot be a pivot
  const double size = (threshold > 0 ? threshold : kLastResort) * unit;
  return pivot == T{} ? T{-size} : pivot / std::abs(pivot) * size;
}

// Counts the positions at which something happened.
struct Occurrences {
  Index count = 0;
  Index first = -1;

  void note(Index k) {
    if (count++ == 0) first = k;
  }
};

// 0 when the whole is.
inline double percent(double part, double whole) { return whole != 0 ? 100.0 * part / whole : 0.0; }

// Logs the label, then "part / other (percentage)".
void log_ratio(const char* label, Offset part, Offset other, double percentage);
inline void log_share(const char* label, Offset part, Offset whole) {
  log_ratio(label, part, whole, percent(part, whole));
}

// The lines on the fill limit, for a factor of so many entries.
void log_clipping(const DropCounts& counts, Offset factor_entries);

// The bytes of a real vector or a permutation of n entries, and of a real matrix, each with its record.
double vector_bytes(double n);
double permutation_bytes(double n);
double matrix_bytes(const smat* A);

}  // namespace vost::toolkit
