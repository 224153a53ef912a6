// The determinant is the product of the pivots, without the scaling, and with a sign for every interchange.
#include "factor/determinant.h"

#include <limits>
#include <numbers>
#include <vector>

#include "dense/interchanges.h"

namespace vost {
namespace {

// The complex determinant has the accuracy of single precision, pi included.
constexpr Complex kLogOfMinusOne{0, std::numbers::pi_v<float>};

Complex log_of_pivot(Complex pivot) {
  using Limits = std::numeric_limits<float>;
  const bool fits_single = abs1(pivot) >= Limits::min() && abs1(pivot) <= Limits::max();
  return fits_single ? Complex(std::log(std::complex<float>(pivot))) : Complex(log_magnitude(pivot), std::arg(pivot));
}

template <class T>
Complex log_determinant_of_block(const Panel<const T>& panel, MatrixType type) {
  Complex sum = 0;
  if constexpr (is_complex<T>) {
    const auto change_sign = [&](Index, Index) { sum += kLogOfMinusOne; };
    for_each_interchange(panel.ipiv, panel.width, change_sign);
    if (panel.jpiv) for_each_interchange(panel.jpiv, panel.width, change_sign);
    for (Index k = 0; k < panel.width; ++k) sum += log_of_pivot(panel.l(k, k));
  } else if (is_indefinite(type)) {
    sum = log_abs_determinant(BlockDiagonal<T>::of(panel.l, panel.ipiv), panel.width);
  } else {
    for (Index k = 0; k < panel.width; ++k) sum += std::log(std::abs(double{panel.l(k, k)}));
    if (is_positive_definite(type)) sum *= 2;
  }
  return sum;
}

// A cycle of m elements is m - 1 interchanges.
template <class Permutation>
bool is_odd(const Permutation& permutation) {
  std::vector<bool> seen(permutation.size());
  bool odd = false;
  for (Index start = 0; start < std::ssize(permutation); ++start) {
    if (seen[start]) continue;
    for (Index i = permutation[start]; i != start; i = permutation[i]) {
      seen[i] = true;
      odd = !odd;
    }
  }
  return odd;
}

// Of fronts that delayed pivots: the pivots' D, or U's diagonal with a sign for the rows and the columns that the
// pivots took, in the order they were taken, as permutations of the factor's order.
Complex log_determinant_of_fronts(const FrontFactor& fronts, MatrixType type) {
  Complex sum = 0;
  if (is_triangle(type)) {
    std::vector<Index> pairs;
    for (const Front& front : fronts.fronts) {
      pairs.assign(front.eliminated, 1);
      for (Index k = 0; k < front.eliminated; ++k) pairs[k] = front.sizes[k] == 1 ? 1 : -1;
      const double* const d = front.values_as<double>();
      sum += log_abs_determinant(BlockDiagonal<double>{d, d + 1, front.order() + Offset{1}, pairs.data()},
                                 front.eliminated);
    }
    return sum;
  }
  std::vector<Index> row_taken, column_taken;
  visit_caller_type(type, [&]<class T>(std::type_identity<T>) {
    for (const Front& front : fronts.fronts) {
      const MatrixView<const T> pivots = packed_view(front.values_as<T>(), front.order(), front.eliminated);
      for (Index k = 0; k < front.eliminated; ++k) {
        row_taken.push_back(front.rows[k]);
        column_taken.push_back(front.columns[k]);
        sum += is_complex<T> ? log_of_pivot(pivots(k, k)) : Complex(std::log(std::abs(pivots(k, k))));
      }
    }
  });
  if (has_complex_values(type) && is_odd(row_taken) != is_odd(column_taken)) sum += kLogOfMinusOne;
  return sum;
}

}  // namespace

double log_determinant_of_scaling(const Analysis& analysis, const Scaling& scaling) {
  if (!scaling.applies()) return 0;
  double sum = 0;
  for (Index k = 0; k < analysis.structure.first_column(analysis.first_schur_supernode); ++k) {
    sum += std::log(scaling.of_column(analysis.input_column(k))) + std::log(scaling.of_row(analysis.input_row(k)));
  }
  return sum;
}

Complex log_determinant(const Analysis& analysis, const Factor& factor) {
  const MatrixType type = factor.settings.type;
  if (!has_determinant(type)) return 0;

  Complex sum = 0;
  if (factor.fronts) {
    sum = log_determinant_of_fronts(*factor.fronts, type);
  } else {
    visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
      const FactorPanels<const T> panels(analysis.structure, factor);
      for (Index s = 0; s < analysis.first_schur_supernode; ++s) sum += log_determinant_of_block(panels[s], type);
    });
  }
  if (has_complex_values(type) && is_odd(analysis.matching)) sum += kLogOfMinusOne;
  return sum - log_determinant_of_scaling(analysis, factor.scaling(analysis));
}

double log_determinant_at_bad_pivot(const Analysis& analysis, const Factor& factor, const Array<bool>& attempted) {
  const MatrixType type = factor.settings.type;
  if (!is_triangle(type)) return -std::numeric_limits<double>::infinity();
  if (has_complex_values(type) || attempted.empty()) return 0;

  // A Cholesky step leaves a bad pivot as it found it, and the columns after it unrooted.
  const FactorPanels<const double> panels(analysis.structure, factor);
  double sum = 0;
  for (Index s = 0; s < analysis.first_schur_supernode; ++s) {
    if (!attempted[s]) continue;
    const Panel<const double> panel = panels[s];
    for (Index k = 0; k < panel.width && panel.l(k, k) > 0; ++k) sum += 2 * std::log(panel.l(k, k));
  }
  return sum;
}

}  // namespace vost
