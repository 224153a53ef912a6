// The elimination tree of an ordered graph, and the number of entries in each column of its factor.
#pragma once

#include <span>
#include <vector>

#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost {

inline constexpr Index kNoParent = -1;

// A graph in the numbering of an elimination order.
struct OrderedGraph {
  nd::GraphView graph;
  std::span<const Index> perm;  // new to old
  std::span<const Index> invp;

  Index size() const { return graph.size(); }

  template <class Visitor>
  void for_each_neighbour(Index k, Visitor&& visit) const {
    for (const Index v : graph.neighbours(perm[k])) visit(invp[v]);
  }
};

struct EliminationTree {
  Array<Index> parent;  // of each column: its first row below the diagonal, or kNoParent
  Array<Index> count;   // of each column of L, with the diagonal

  // Below the diagonal, column k has the rows of column k - 1: they can share a supernode.
  bool continues_chain(Index k) const { return parent[k - 1] == k && count[k - 1] == count[k] + 1; }
};

// In time almost linear in the size of the graph, however large the factor.
EliminationTree elimination_tree(const OrderedGraph& graph, Ledger& ledger);

// The position of each node in a postorder of a forest. Of the children of a node, the one with the greatest weight
// comes last; the others keep their order.
std::vector<Index> postorder(std::span<const Index> parent, std::span<const Index> weight);

}  // namespace vost
