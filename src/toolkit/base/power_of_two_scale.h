// Scaling by powers of two, which is exact, so that a run on data far from 1 squares no value that overflows or
// vanishes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vostrel/smat.h"

namespace vost::toolkit {

// Of a power of two that is a double, and whose inverse is one too.
inline constexpr int kLargestExponent = 1022;

// The exponent of a power of two by which a norm must be divided so that its square, and those of the figures that
// scale with it, neither overflow nor vanish; 0 where there is no need, and for 0 or a norm that is not finite.
inline int exponent_to_remove(double norm) {
  constexpr double kSafe = 0x1p+100;
  if (!std::isfinite(norm) || norm == 0) return 0;
  return norm > 1 / kSafe && norm < kSafe ? 0 : std::clamp(std::ilogb(norm), -kLargestExponent, kLargestExponent);
}

// That exponent of the largest of the real and imaginary parts that A stores; 0 for a pattern. The Krylov methods run
// on A times 2^-exponent, and the preconditioners whose rules hold sizes of their own measure them by 2^exponent.
inline int matrix_exponent_to_remove(const smat* A) {
  if (!A->a) return 0;
  const std::int64_t parts = std::int64_t{A->ia[A->m]} * (A->is_complex ? 2 : 1);
  double largest = 0;
  for (std::int64_t k = 0; k < parts; ++k) largest = std::max(largest, std::abs(A->a[k]));
  return exponent_to_remove(largest);
}

// 2^exponent, for an exponent of at most kLargestExponent.
inline double power_of_two(int exponent) { return exponent == 0 ? 1 : std::ldexp(1.0, exponent); }

// What the sizes that a rule holds (a smallest pivot, a diagonal entry taken for zero) are measured by: the power of
// two of A's largest modulus where that lies beyond 2^+-100, as the Krylov methods bring A near 1 by it, and 1
// otherwise. So the rules scale with A, and a matrix near 1 keeps the bits of every result.
inline double size_unit(const smat* A) { return power_of_two(matrix_exponent_to_remove(A)); }

// Multiplies by 2^exponent, exactly, also where that is no double.
inline void scale_by_power_of_two(std::span<double> parts, int exponent) {
  if (exponent == 0) return;
  if (std::abs(exponent) > kLargestExponent) {
    for (double& part : parts) part = std::ldexp(part, exponent);
    return;
  }
  const double factor = power_of_two(exponent);
  for (double& part : parts) part *= factor;
}

}  // namespace vost::toolkit
