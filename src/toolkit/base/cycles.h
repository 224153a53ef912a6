// The statistics line on the cycles of a matching.
#pragma once

#include <limits>
#include <span>

#include "support/scalar.h"

namespace vost::toolkit {

// Logs how many cycles there are of each of the `most` smallest lengths, given their starts and the end of the last.
void log_cycle_lengths(std::span<const Index> starts, Index most = std::numeric_limits<Index>::max());

}  // namespace vost::toolkit
