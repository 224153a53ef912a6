// Extends a leaf by its halo: its neighbours outside, which are not joined to each other.
#include "nd/halo.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "nd/minimum_degree.h"
#include "nd/reduction.h"

namespace vost::nd {
namespace {

struct CutEdge {
  Index outer;
  Index inner;
  Index entry;  // of the inner end's list, where the outer end belongs
};

// The leaf's vertices come first.
OwnedGraph with_halo(GraphView leaf, std::span<const Index> labels, GraphView whole) {
  OwnedGraph graph{{0}, {}};
  graph.adjncy.reserve(2 * static_cast<std::size_t>(leaf.entries()));
  std::vector<CutEdge> cut;
  const auto entries = [&] { return static_cast<Index>(graph.adjncy.size()); };
  for (Index v = 0; v < leaf.size(); ++v) {
    graph.adjncy.insert(graph.adjncy.end(), leaf.neighbours(v).begin(), leaf.neighbours(v).end());
    if (leaf.degree(v) < whole.degree(labels[v])) {
      std::span<const Index> inner = leaf.neighbours(v);
      for (const Index u : whole.neighbours(labels[v])) {
        if (!inner.empty() && labels[inner.front()] == u) {
          inner = inner.subspan(1);
          continue;
        }
        cut.push_back({u, v, entries()});
        graph.adjncy.emplace_back();
      }
    }
    graph.xadj.push_back(entries());
  }

  std::ranges::sort(cut, {}, [](const CutEdge& edge) { return std::pair(edge.outer, edge.inner); });
  for (std::size_t k = 0; k < cut.size(); ++k) {
    graph.adjncy[cut[k].entry] = graph.view().size();
    graph.adjncy.push_back(cut[k].inner);
    if (k + 1 == cut.size() || cut[k + 1].outer != cut[k].outer) graph.xadj.push_back(entries());
  }
  return graph;
}

}  // namespace

std::vector<Index> halo_minimum_degree(GraphView leaf, std::span<const Index> labels, GraphView whole) {
  if (leaf.entries() == 0) return minimum_degree(leaf);  // every order has the same fill

  const OwnedGraph graph = with_halo(leaf, labels, whole);
  std::vector<Index> halo(graph.view().size() - leaf.size());
  std::iota(halo.begin(), halo.end(), leaf.size());
  return minimum_degree(graph.view(), {.omit_held_back = true}, halo);
}

}  // namespace vost::nd
