// The pivot threshold.
#include "factor/threshold.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "support/team.h"

namespace vost {
namespace {

// The largest modulus off the diagonal of a triangle, whose rows start with their diagonal entry.
template <class T>
double largest_coupling(const CsrMatrix& matrix, int threads) {
  constexpr Offset kRowsPerThread = 20000;
  const T* const a = matrix.values<T>();
  double largest = 0;
  std::mutex mutex;
  parallel_ranges(matrix.n, kRowsPerThread, threads, [&](Index first, Index last) {
    double mine = 0;
    for (Index row = first; row < last; ++row) {
      for (Index k = matrix.row_begin(row) + 1; k < matrix.row_end(row); ++k) {
        if (abs1(a[k]) > mine) mine = std::max(mine, std::abs(a[k]));
      }
    }
    const std::lock_guard lock(mutex);
    largest = std::max(largest, mine);
  });
  return largest;
}

}  // namespace

double pivot_threshold(const Settings& settings, const CsrMatrix& matrix) {
  const double exponent = std::abs(static_cast<double>(settings.factor.perturbation_exponent));
  if (exponent == 0) return 0;
  const double eps = std::exp(-exponent * std::numbers::ln10);
  if (!is_indefinite(settings.type)) return eps;

  const double largest = has_complex_values(settings.type) ? largest_coupling<Complex>(matrix, settings.threads)
                                                           : largest_coupling<double>(matrix, settings.threads);
  if (largest == 0) return eps;
  return largest >= 1 ? eps / std::sqrt(largest) : eps * std::sqrt(largest);
}

}  // namespace vost
