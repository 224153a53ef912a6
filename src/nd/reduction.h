// Two ways to make a graph smaller before it is ordered: setting dense vertices aside, and merging identical ones.
#pragma once

#include <optional>
#include <vector>

#include "nd/graph_view.h"

namespace vost::nd {

struct OwnedGraph {
  std::vector<Index> xadj;
  std::vector<Index> adjncy;

  GraphView view() const { return {xadj, adjncy}; }
};

struct Pruning {
  OwnedGraph graph;             // of the kept vertices
  std::vector<Index> vertices;  // the kept ones in increasing order, then the others in decreasing order
};

// Keeps the vertices whose degree is below `factor` times the average. Nothing if that would be all of them, or none.
std::optional<Pruning> prune(GraphView graph, double factor);

// The vertices with the same closed neighbourhood form a group.
struct Compression {
  OwnedGraph graph;           // of the groups
  std::vector<Index> weight;  // the size of each group
  std::vector<Index> cptr;    // where its members start in cind
  std::vector<Index> cind;

  std::span<const Index> members(Index group) const { return std::span(cind).subspan(cptr[group], weight[group]); }
};

// Nothing unless there are fewer groups than 85 % of the vertices.
std::optional<Compression> compress(GraphView graph, int threads);

}  // namespace vost::nd
