// Minimum degree for a leaf of a dissection that takes account of the separators around it.
#pragma once

#include <span>
#include <vector>

#include "nd/graph_view.h"

namespace vost::nd {

// Orders `leaf`, whose vertices are the `labels` of the whole graph and whose lists keep the order they have there.
// Their neighbours outside take part, held back, so that a vertex at the rim does not look cheaper than it is.
std::vector<Index> halo_minimum_degree(GraphView leaf, std::span<const Index> labels, GraphView whole);

}  // namespace vost::nd
