// The three parts of a bisected graph.
#pragma once

#include <array>
#include <cstdint>

#include "support/scalar.h"

namespace vost::nd {

enum Side : std::uint8_t { kLeft, kRight, kSeparator };

inline Side opposite(Side side) { return static_cast<Side>(side ^ 1); }

// The vertex weight of each part.
using SideWeights = std::array<Index, 3>;

}  // namespace vost::nd
