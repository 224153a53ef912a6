// The vector in whose direction the one-sided measures look.
#pragma once

#include <cstdint>
#include <span>

#include "support/scalar.h"

namespace vost {

// Values in [-1, 1) that are the same on every platform, so that the probe favours no structure of the matrix; each
// `draw` gives others.
template <class T>
void fill_probe(std::span<T> v, int draw = 0) {
  std::uint64_t state = 0x9e3779b97f4a7c15 * (2 * static_cast<std::uint64_t>(draw) + 1);
  const auto next = [&] {
    state = state * 6364136223846793005 + 1442695040888963407;
    return static_cast<double>(state >> 11) * 0x1p-52 - 1;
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
