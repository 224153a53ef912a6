// The subgraphs of a dissection, and the storage in which they replace one another.
#pragma once

#include <vector>

#include "nd/context.h"
#include "nd/graph.h"
#include "nd/graph_view.h"
#include "nd/side.h"

namespace vost::nd {

// A subgraph owns a range of positions in the order and a range of list entries, and its parts divide both.
struct Subgraph {
  Graph graph;
  const Index* label = nullptr;  // its vertices' numbers in the whole graph
  Index first = 0;               // position
  Index first_entry = 0;
  int shelf = 0;
};

// Two shelves, each with room for the whole graph. A subgraph lies on one at its own ranges and is split onto the
// other, where whatever lay there before was an ancestor and is no longer needed. Scratch is shared out by the same
// ranges. So any number of threads work on different subgraphs without allocating or locking.
class SubgraphStore {
 public:
  // `weights` may be empty, for all 1.
  SubgraphStore(GraphView graph, std::span<const Index> weights, int threads);

  const Subgraph& whole() const { return whole_; }

  // A subgraph's share of the scratch, and an arena that begins with such a share.
  std::span<std::byte> scratch_of(const Subgraph& subgraph);
  Arena arena(std::span<std::byte> scratch) { return {ledger_, scratch}; }

  // The two sides, in position order. Their vertices and lists keep their relative order.
  std::vector<Subgraph> split_sides(Context& context, const Subgraph& parent, std::span<const Side> side);
  // The connected components that are left without the separator.
  std::vector<Subgraph> split_components(Context& context, const Subgraph& parent, std::span<const Side> side);

 private:
  struct Shelf {
    Shelf(Ledger& ledger, GraphView graph);
    Array<List> lists;
    Array<Index> weight;
    Array<Index> label;
    Array<Index> adjncy;
  };

  template <class Part>
  class Splitter;

  Ledger ledger_;
  std::array<Shelf, 2> shelves_;
  Array<std::byte> slab_;
  Subgraph whole_;
};

}  // namespace vost::nd
