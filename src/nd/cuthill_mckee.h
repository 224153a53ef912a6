// Reverse Cuthill-McKee ordering, the other way to order the leaves of a dissection.
#pragma once

#include <vector>

#include "nd/graph_view.h"

namespace vost::nd {

// The vertices in order (new to old). Isolated ones come last, and a graph without edges keeps its own order.
std::vector<Index> reverse_cuthill_mckee(GraphView graph);

}  // namespace vost::nd
