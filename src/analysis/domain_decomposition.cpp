// Turns a k-way partition into interiors and a thin interface.
#include "analysis/domain_decomposition.h"

#include <algorithm>
#include <random>

#include "analysis/metis_calls.h"
#include "nd/minimum_degree.h"
#include "support/permutation.h"

namespace vost {
namespace {

constexpr Index kInteriorHeldBack = 2;  // the last interior vertices, which wait with the interface

// Unlike std::shuffle, this gives the same order with every standard library.
std::vector<Index> scrambled(Index n) {
  std::vector<Index> order = identity_permutation(n);
  std::minstd_rand random;
  for (Index k = n - 1; k > 0; --k) std::swap(order[k], order[random() % (k + 1)]);
  return order;
}

// Of the two ends of a cut edge one is enough. Each vertex in turn leaves the interface, unless it has a neighbour in
// the interior of another part.
std::vector<bool> thin_interface(nd::GraphView graph, std::span<const Index> part) {
  std::vector<bool> in_interface(graph.size(), true);
  for (const Index v : scrambled(graph.size())) {
    in_interface[v] =
        std::ranges::any_of(graph.neighbours(v), [&](Index u) { return part[u] != part[v] && !in_interface[u]; });
  }
  return in_interface;
}

}  // namespace

std::vector<Index> constrained_minimum_degree(nd::GraphView graph, Index parts) {
  parts = std::min(parts, graph.size());
  if (parts < 2) return nd::minimum_degree(graph);

  std::vector<Index> labels = metis::partition(graph, parts).part;
  const std::vector<bool> in_interface = thin_interface(graph, labels);
  for (Index v = 0; v < graph.size(); ++v) labels[v] += in_interface[v] ? parts : 0;
  const Groups decomposition = group_by_label(identity_permutation(graph.size()), labels, 2 * parts);
  const Index first_held_back = std::max(decomposition.start[parts] - kInteriorHeldBack, 0);
  return nd::minimum_degree(graph, {}, std::span(decomposition.members).subspan(first_held_back));
}

}  // namespace vost
