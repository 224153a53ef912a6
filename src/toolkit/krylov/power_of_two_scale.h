// Scaling by powers of two, which is exact, so that a run on data far from 1 squares no value that overflows or
// vanishes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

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

// 2^exponent, for an exponent of at most kLargestExponent.
inline double power_of_two(int exponent) { return exponent == 0 ? 1 : std::ldexp(1.0, exponent); }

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
