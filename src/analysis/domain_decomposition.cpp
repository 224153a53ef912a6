// Turns a k-way partition into interiors and a thin interface.
#include "analysis/domain_decomposition.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "analysis/buckets.h"
#include "nd/engine.h"
#include "nd/minimum_degree.h"
#include "records/failure.h"

namespace vost {
namespace {

constexpr Index kInteriorHeldBack = 2;  // the last interior vertices, which wait with the interface

// Unlike std::shuffle, this gives the same order with every standard library.
Array<Index> scrambled(Index n, Ledger& ledger) {
  Array<Index> order(ledger, Block::kOrderingWork, n);
  std::iota(order.begin(), order.end(), 0);
  std::minstd_rand random;
  for (Index k = n - 1; k > 0; --k) std::swap(order[k], order[random() % (k + 1)]);
  return order;
}

// Of the two ends of a cut edge one is enough. Each vertex in turn leaves the interface, unless it has a neighbour in
// the interior of another part.
Array<bool> thin_interface(nd::GraphView graph, std::span<const Index> part, Ledger& ledger) {
  Array<bool> in_interface(ledger, Block::kOrderingWork, graph.size(), true);
  for (const Index v : scrambled(graph.size(), ledger)) {
    in_interface[v] =
        std::ranges::any_of(graph.neighbours(v), [&](Index u) { return part[u] != part[v] && !in_interface[u]; });
  }
  return in_interface;
}

// The partition has one error code, whatever the cause, as the dissections have, unless the caller tells a lack of
// memory apart. It has a thread for each part.
std::vector<Index> part_labels(nd::GraphView graph, Index parts) {
  try {
    return nd::partition(graph, parts, nd::Border::kVertices, static_cast<int>(parts)).part;
  } catch (const std::bad_alloc&) {
    if (OrderingsReportMemory::active()) throw;
    throw Failure(ErrorCode::kReordering, kOrderingFailed);
  }
}

}  // namespace

LedgerVector<Index> constrained_minimum_degree(nd::GraphView graph, Index parts, Ledger& ledger) {
  const LedgerAllocator<Index> memory(ledger, Block::kOrderingWork);
  parts = std::min(parts, graph.size());
  if (parts < 2) return nd::minimum_degree(graph, memory);

  std::vector<Index> labels = part_labels(graph, parts);
  const Array<bool> in_interface = thin_interface(graph, labels, ledger);
  for (Index v = 0; v < graph.size(); ++v) labels[v] += in_interface[v] ? parts : 0;
  // The vertices by label: the interiors of the parts, then their interfaces.
  Array<Index> start, vertices;
  fill_buckets(
      2 * parts,
      [&](auto emit) {
        for (Index v = 0; v < graph.size(); ++v) emit(labels[v], v);
      },
      start, vertices, ledger, Block::kOrderingWork);
  const Index first_held_back = std::max(start[parts] - kInteriorHeldBack, 0);
  return nd::minimum_degree(graph, memory, {}, vertices.slice(first_held_back, graph.size()));
}

}  // namespace vost
