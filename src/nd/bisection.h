// Multilevel bisection: coarsen the graph, separate the coarsest one, and refine the separator on the way back.
#pragma once

#include <vector>

#include "nd/context.h"
#include "nd/graph.h"
#include "nd/side.h"

namespace vost::nd {

// Sets the side of every vertex of a graph that is not empty, and returns the separator in the order of its list.
std::vector<Index> find_separator(Context& context, const Graph& graph, std::span<Side> side);

}  // namespace vost::nd
