// Shares the work of a factorization out among threads.
#pragma once

#include "records/analysis.h"

namespace vost {

// The structure and the update lists are complete. The plan takes fewer than `threads` where more would not pay.
FactorPlan plan_factorization(const Structure& structure, const UpdateLists& updates, int threads);

}  // namespace vost
