// The size up to which a pivot is replaced.
#pragma once

#include "records/matrix.h"
#include "records/settings.h"

namespace vost {

// 10^-|iparam(10)|, or 0 for none. For the indefinite types it is adapted to the size of the couplings.
double pivot_threshold(const Settings& settings, const CsrMatrix& matrix);

}  // namespace vost
