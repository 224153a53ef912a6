// The pivot threshold, and the norm of the matrix that it follows.
#include "factor/supernode/threshold.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "support/team.h"

namespace vost {
namespace {

// Of the stored entries in front of the Schur rows, after the scaling, as the factorization reads them: of a
// Hermitian diagonal, the real part.
template <class T>
double largest_scaled_modulus(const CsrMatrix& matrix, const Scaling& scaling, Index leading, bool real_diagonal,
                              int threads) {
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
        const T value = real_diagonal && matrix.column(k) == row ? T(std::real(a[k])) : a[k];
        // |re| + |im| bounds the modulus, and spares nearly every complex value its square root.
        if (abs1(value) * scale > mine) mine = std::max(mine, std::abs(value) * scale);
      }
    }
    const std::lock_guard lock(mutex);
    largest = std::max(largest, mine);
  });
  return largest;
}

// The median modulus of up to kSamples couplings, taken at even steps through the entries, after the scaling; 0 if
// there are none. A multiple of A by a power of two has the same multiple of it.
template <class T>
double typical_coupling(const CsrMatrix& matrix, const Scaling& scaling, Index leading) {
  constexpr Offset kSamples = 4095;
  const T* const a = matrix.values<T>();
  const Offset step = std::max<Offset>(1, matrix.nnz() / kSamples);
  std::vector<double> moduli;
  for (Index row = 0; row < leading; ++row) {
    const Offset begin = matrix.row_begin(row), end = matrix.row_end(row);
    for (Offset k = begin + (step - begin % step) % step; k < end; k += step) {
      const Index column = matrix.column(static_cast<Index>(k));
      if (column >= leading || column == row) continue;
      const double scale = scaling.applies() ? scaling.of_row(row) * scaling.of_column(column) : 1;
      if (const double modulus = std::abs(a[k]) * scale; modulus > 0) moduli.push_back(modulus);
    }
  }
  if (moduli.empty()) return 0;
  const auto middle = moduli.begin() + std::ssize(moduli) / 2;
  std::nth_element(moduli.begin(), middle, moduli.end());
  return *middle;
}

// Whether every entry in front of the Schur rows that is not zero lies in the column matched to its row, where the
// matching moves rows: then the matrix as it is factored is diagonal, though its entries stand off A's diagonal. Most
// matrices show an entry that is not in their first rows, where the search ends.
template <class T>
bool is_matched_diagonal(const CsrMatrix& matrix, std::span<const Index> matching, Index leading, bool real_diagonal) {
  if (matching.empty()) return false;
  const T* const a = matrix.values<T>();
  for (Index row = 0; row < leading; ++row) {
    for (Index k = matrix.row_begin(row); k < matrix.row_end(row); ++k) {
      const Index column = matrix.column(k);
      const T value = real_diagonal && column == row ? T(std::real(a[k])) : a[k];
      if (column < leading && matching[column] != row && value != T{}) return false;
    }
  }
  return true;
}

}  // namespace

double largest_modulus(const CsrMatrix& matrix, const Settings& settings, const Scaling& scaling) {
  const Index leading = matrix.n - settings.analysis.schur_size;
  const bool real_diagonal = is_hermitian(settings.type);
  return has_complex_values(settings.type)
             ? largest_scaled_modulus<Complex>(matrix, scaling, leading, real_diagonal, settings.threads)
             : largest_scaled_modulus<double>(matrix, scaling, leading, false, settings.threads);
}

PivotThreshold pivot_threshold(const Settings& settings, const CsrMatrix& matrix, const Scaling& scaling,
                               std::span<const Index> matching) {
  const double exponent = std::abs(static_cast<double>(settings.factor.perturbation_exponent));
  PivotThreshold threshold{.relative = exponent == 0 ? 0 : std::exp(-exponent * std::numbers::ln10)};
  if (!is_indefinite(settings.type) && !is_unsymmetric(settings.type)) return threshold;
  // The couplings say how large the pivots of a healthy matrix are. The largest modulus would let a few huge diagonal
  // entries, as barrier terms make them, raise the threshold for every pivot and perturb a great many.
  const Index leading = matrix.n - settings.analysis.schur_size;
  const bool complex = has_complex_values(settings.type);
  double norm = complex ? typical_coupling<Complex>(matrix, scaling, leading)
                        : typical_coupling<double>(matrix, scaling, leading);
  const bool diagonal =
      norm == 0 || (complex ? is_matched_diagonal<Complex>(matrix, matching, leading, is_hermitian(settings.type))
                            : is_matched_diagonal<double>(matrix, matching, leading, false));
  if (diagonal) {
    // Without couplings, as the matrix is factored, the leading block is diagonal, and its pivots are its entries,
    // which no elimination changes and no refinement need correct. Only a zero one is replaced.
    threshold.relative = 0;
    norm = largest_modulus(matrix, settings, scaling);
  }
  if (norm > 0) threshold.norm = norm;
  return threshold;
}

}  // namespace vost
