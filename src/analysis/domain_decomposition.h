// The constrained minimum degree ordering, which keeps the interface of a domain decomposition for last.
#pragma once

#include <vector>

#include "nd/graph_view.h"

namespace vost {

// The vertices in constrained minimum degree order. With one part it is the plain minimum degree ordering.
std::vector<Index> constrained_minimum_degree(nd::GraphView graph, Index parts);

}  // namespace vost
