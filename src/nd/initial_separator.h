// The first separator of a bisection, found on its coarsest graph.
#pragma once

#include "nd/context.h"
#include "nd/graph.h"
#include "nd/side.h"

namespace vost::nd {

// Grows the left side breadth first from a fixed vertex, improves the edge cut, and makes a separator of both ends
// of every cut edge.
SideWeights initial_separator(Context& context, const Graph& graph, std::span<Side> side);

}  // namespace vost::nd
