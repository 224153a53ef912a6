// Static pivoting: a pivot that is too small is replaced and counted, and the factorization goes on.
#pragma once

#include <cmath>
#include <type_traits>
#include <vector>

#include "support/scalar.h"

namespace vost {

// What takes the place of a zero pivot when there is no threshold.
inline constexpr double kZeroReplacement = 1e-8;
inline constexpr double kZeroReplacementInLu = 1e-13;

// A pivot that was replaced: its column of the factor, in the order after the interchanges, and what was added to it.
struct ReplacedPivot {
  Index column;
  Complex change;
};

template <class T>
struct Perturbation {
  Real<T> threshold = 0;
  Real<T> replacement = 0;
  std::vector<ReplacedPivot>* log = nullptr;  // if any, where each replacement is written down
  Index first_column = 0;                     // of the block, which the log adds to the step

  // Without a threshold only exact zeros are replaced, by `for_zero`. In single precision a threshold below the
  // rounding error counts as none, and every kind of factor has the same replacement.
  static Perturbation of(double eps, double for_zero = kZeroReplacement) {
    if constexpr (std::is_same_v<T, float>) {
      constexpr double kRoundingError = 5e-8;
      if (eps <= kRoundingError) return {0, static_cast<float>(kZeroReplacement)};
    } else {
      if (eps == 0) return {0, for_zero};
    }
    return {static_cast<Real<T>>(eps), static_cast<Real<T>>(eps)};
  }

  // The sign is that of the real part, also of a zero.
  T in_place_of(T pivot) const { return std::copysign(replacement, std::real(pivot)); }

  // The same, writing its replacements down in `to`, for the block that starts at column `first`.
  Perturbation noting(std::vector<ReplacedPivot>* to, Index first) const { return {threshold, replacement, to, first}; }

  bool replace_if_small(T& pivot, Index step) const {
    // The first test spares nearly every complex pivot its modulus.
    if (abs1(pivot) > 2 * threshold || !(std::abs(pivot) <= threshold)) return false;
    replace(pivot, in_place_of(pivot), step);
    return true;
  }

  void replace(T& pivot, T by, Index step) const {
    if (log) log->push_back({first_column + step, Complex(by) - Complex(pivot)});
    pivot = by;
  }
};

}  // namespace vost
