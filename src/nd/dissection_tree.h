// The dissection tree of a graph that has been pruned and compressed as far as it will be.
#pragma once

#include "nd/context.h"
#include "nd/engine.h"

namespace vost::nd {

// The domains lie at the depth that has `slots` subtrees (a power of two). Options::compress
// says whether the graph is a compressed one, which is refined more patiently.
Ordering dissect(GraphView graph, std::span<const Index> weights, const Options& options, Index slots, int threads,
                 Times* times);

}  // namespace vost::nd
