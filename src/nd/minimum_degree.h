// Multiple minimum degree ordering, of whole matrices and of the leaves of a dissection.
#pragma once

#include <span>
#include <vector>

#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost::nd {

struct MinimumDegreeRule {
  // Between two degree updates, independent vertices up to this far above the minimum degree are eliminated.
  Index delta = 0;
  // Vertices start one degree too low, so those with a single neighbour go first, along with the isolated ones.
  bool favour_untouched = false;
  // The order ends where the held-back vertices would begin.
  bool omit_held_back = false;
};

inline constexpr MinimumDegreeRule kLeafRule{.delta = 1, .favour_untouched = true};

// The vertices in elimination order (new to old). Those listed in `held_back` are ordered after all others, unless
// they are isolated: isolated vertices always come first.
std::vector<Index> minimum_degree(GraphView graph, MinimumDegreeRule rule = {}, std::span<const Index> held_back = {});

// The same with its memory, and the order's, from a ledger.
LedgerVector<Index> minimum_degree(GraphView graph, const LedgerAllocator<Index>& memory, MinimumDegreeRule rule = {},
                                   std::span<const Index> held_back = {});

}  // namespace vost::nd
