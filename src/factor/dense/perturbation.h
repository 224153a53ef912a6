// Static pivoting: a pivot that is too small is replaced and counted, and the factorization goes on.
#pragma once

#include <cmath>
#include <type_traits>

#include "support/scalar.h"

namespace vost {

template <class T>
struct Perturbation {
  Real<T> threshold = 0;
  Real<T> replacement = 0;

  // Without a threshold only exact zeros are replaced, by `for_zero`. In single precision a threshold below the
  // rounding error counts as none, and the replacement is 1e-8 for every kind of factor.
  static Perturbation of(double eps, double for_zero) {
    if constexpr (std::is_same_v<T, float>) {
      if (eps <= 5e-8) return {0, 1e-8f};
    } else {
      if (eps == 0) return {0, for_zero};
    }
    return {static_cast<Real<T>>(eps), static_cast<Real<T>>(eps)};
  }

  // The sign is that of the real part, also of a zero.
  T in_place_of(T pivot) const { return std::copysign(replacement, std::real(pivot)); }

  bool replace_if_small(T& pivot) const {
    // The first test spares nearly every complex pivot its modulus.
    if (abs1(pivot) > 2 * threshold || !(std::abs(pivot) <= threshold)) return false;
    pivot = in_place_of(pivot);
    return true;
  }
};

}  // namespace vost
