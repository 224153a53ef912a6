// Pivot orders, in which the two members of each 2x2 pivot stand side by side.
#pragma once

#include "support/permutation.h"
#include "vostrel/reorder.h"

namespace vost::toolkit {

// The positions of each pivot of an order of n unknowns, from its marks.
Groups pivots_of(const bitvec* in1x1, Index n);

// The order (old to new) and the marks of a sequence of pivots.
void store_pivot_order(const Groups& pivots, perm* order, bitvec* in1x1);

}  // namespace vost::toolkit
