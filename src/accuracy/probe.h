// The vector in whose direction the one-sided measures look.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "support/scalar.h"

namespace vost {

// Values in [-1, 1) that are the same on every platform, so that the probe favours no structure of the matrix.
template <class T>
void fill_probe(std::span<T> v) {
  std::uint64_t state = 0x9e3779b97f4a7c15;
  const auto next = [&] {
    state = state * 6364136223846793005 + 1442695040888963407;
    return std::ldexp(static_cast<double>(state >> 11), -52) - 1;
  };
  for (T& value : v) {
    if constexpr (is_complex<T>) {
      value = {next(), next()};
    } else {
      value = next();
    }
  }
}

}  // namespace vost
