// The bound that an inverse is held to, which the correction of its replaced pivots must keep too.
#pragma once

namespace vost {

// Relative to the largest entry of A^-1. Entries of A^-1 pass where those that were checked against refined solves
// are within this of it, and the correction of a factor's replaced pivots is trusted where the error that it may
// carry is at most this; otherwise phase -22 factors A again with larger replacements.
inline constexpr double kInverseErrorBound = 1e-8;

}  // namespace vost
