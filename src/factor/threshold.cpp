// The pivot threshold, and the norm of the matrix that it follows.
#include "factor/threshold.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "support/team.h"

namespace vost {
namespace {

// Finds the largest scaled modulus in the block ahead of the Schur rows and makes it the norm of
// the pivot threshold. Each range of rows keeps its own maximum and merges it at the end, while
// pivot_threshold() takes the relative size from the settings. Types that are neither indefinite
// nor unsymmetric return before the matrix is scanned.
template <class T>
double largest_scaled_modulus(const CsrMatrix& matrix, const Scaling& scaling, Index leading, int threads) {
  constexpr Offset kRowsPerThread = 20000;
  const T* const a = matrix.values<T>();
  double largest = 0;
  std::mutex mutex;
  parallel_ranges(leading, kRowsPerThread, threads, [&](Index first, Index last) {
    double mine = 0;
    for (Index row = first; row < last; ++row) {
      const double row_scale = scaling.applies() ? scaling.of_row(row) : 1;
      for (Index k = matrix.row_begin(row); k < matrix.row_end(row); ++k) {
        if (matrix.column(k) >= leading) continue;
        const double scale = scaling.applies() ? row_scale * scaling.of_column(matrix.column(k)) : 1;
        // |re| + |im| bounds the modulus, and spares nearly every complex value its square root.
        if (abs1(a[k]) * scale > mine) mine = std::max(mine, std::abs(a[k]) * scale);
      }
    }
    // Locked once per range, not per entry. A maximum does not depend on the order of merging, so
    // neither does the result.
    const std::lock_guard lock(mutex);
    largest = std::max(largest, mine);
  });
  return largest;
}

}  // namespace

double largest_modulus(const CsrMatrix& matrix, const Settings& settings, const Scaling& scaling) {
  const Index leading = matrix.n - settings.analysis.schur_size;
  return has_complex_values(settings.type) ? largest_scaled_modulus<Complex>(matrix, scaling, leading, settings.threads)
                                           : largest_scaled_modulus<double>(matrix, scaling, leading, settings.threads);
}

PivotThreshold pivot_threshold(const Settings& settings, const CsrMatrix& matrix, const Scaling& scaling) {
  const double exponent = std::abs(static_cast<double>(settings.factor.perturbation_exponent));
  // An exponent of 13 or -13 gives about 1e-13. Zero is handled apart, since the formula would
  // turn it into 1.
  PivotThreshold threshold{.relative = exponent == 0 ? 0 : std::exp(-exponent * std::numbers::ln10)};
  if (!is_indefinite(settings.type) && !is_unsymmetric(settings.type)) return threshold;
  const double norm = largest_modulus(matrix, settings, scaling);
  // The largest modulus is 0 for a block that is empty or all zeros; the norm then keeps its
  // initial value.
  if (norm > 0) threshold.norm = norm;
  return threshold;
}

}  // namespace vost
