// One level of coarsening: vertices are matched in pairs, and every pair is contracted into one vertex.
#pragma once

#include "nd/context.h"
#include "nd/graph.h"

namespace vost::nd {

// The members of a coarse vertex; a single vertex is both.
struct Pair {
  Index first;
  Index second;
};

struct Matching {
  std::span<const Pair> pairs;  // in the order they were formed, which numbers the coarse vertices
  std::span<const Index> cmap;  // the coarse vertex of every fine one
};

// Matches by the rule that the options give for this level (0 is the finest). No pair joined by an edge weighs more
// than `max_weight`. The results of both steps stay in the arena.
Matching match(Context& context, const Graph& graph, int level, Index max_weight);

// A team's form of the first-free matching: each of `blocks` ranges of vertices is matched within itself, then the
// singles across ranges. `blocks` is halved while more than `share` of the vertices would remain. The dissection does
// not use it, since its pairs depend on the blocks.
Matching match_in_blocks(Context& context, const Graph& graph, Index max_weight, double share, int& blocks);

// A coarse list holds each neighbour once, in order of first appearance, with the weights of its edges summed.
Graph contract(Context& context, const Graph& fine, const Matching& matching);

}  // namespace vost::nd
