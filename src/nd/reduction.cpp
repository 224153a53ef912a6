// Pruning and compression.
#include "nd/reduction.h"

#include <numeric>
#include <utility>

#include "nd/key_sort.h"
#include "support/memory.h"
#include "support/team.h"

namespace vost::nd {
namespace {

constexpr Index kNone = -1;
constexpr double kWorthwhileShare = 0.85;
constexpr Offset kEntriesPerThread = 65536;

// Runs body(first, last) on shares of `count` vertices, with as many threads as the graph's entries can keep busy.
template <class Body>
void for_shares(GraphView graph, Index count, int threads, Body&& body) {
  parallel_ranges(count, 1, threads_for(graph.entries(), kEntriesPerThread, threads), body);
}

// The key of a vertex is the sum over its closed neighbourhood, wrapped to 32 bits.
Array<KeyedVertex> neighbourhood_keys(GraphView graph, Ledger& ledger, int threads) {
  Array<KeyedVertex> keys(ledger, Block::kOrderingWork, graph.size());
  for_shares(graph, graph.size(), threads, [&](Index first, Index last) {
    for (Index v = first; v < last; ++v) {
      auto sum = static_cast<std::uint32_t>(v);
      for (Index u : graph.neighbours(v)) sum += static_cast<std::uint32_t>(u);
      keys[v] = {static_cast<Index>(sum), v};
    }
  });
  return keys;
}

// A lower vertex with the same closed neighbourhood as v, or v. Such a twin is a neighbour with the same key.
// `marked` is scratch, all 0 between calls, and sized on first need: most graphs have no candidate at all.
Index lower_twin(GraphView graph, std::span<const KeyedVertex> keys, Index v, std::vector<char>& marked) {
  const auto mark_neighbourhood = [&](char value) {
    marked.resize(graph.size());
    char* marks = marked.data();
    marks[v] = value;
    for (Index u : graph.neighbours(v)) marks[u] = value;
  };
  Index twin = v;
  bool is_marked = false;
  for (Index u : graph.neighbours(v)) {
    if (keys[u].key != keys[v].key || u > v || graph.degree(u) != graph.degree(v)) continue;
    if (!std::exchange(is_marked, true)) mark_neighbourhood(1);
    if (std::ranges::all_of(graph.neighbours(u), [&](Index w) { return marked[w]; })) {
      twin = u;
      break;
    }
  }
  if (is_marked) mark_neighbourhood(0);
  return twin;
}

// Numbers the groups, and orders their members, as the sorted keys first reach them. Turns `lowest`, the lowest
// vertex of each vertex's group, into the group's number.
void number_groups(std::span<const KeyedVertex> sorted, std::span<Index> lowest, Compression& compression) {
  std::vector<Index> number(lowest.size(), kNone);
  for (auto [key, v] : sorted) {
    Index& group = number[lowest[v]];
    if (group == kNone) {
      group = static_cast<Index>(compression.weight.size());
      compression.weight.push_back(0);
    }
    ++compression.weight[lowest[v] = group];
  }
  compression.cptr.resize(compression.weight.size());
  std::partial_sum(compression.weight.begin(), compression.weight.end(), compression.cptr.begin());
  compression.cind.resize(lowest.size());
  for (auto record = sorted.rbegin(); record != sorted.rend(); ++record) {
    compression.cind[--compression.cptr[lowest[record->vertex]]] = record->vertex;
  }
}

// All members have the same neighbours, so the first member's list gives the group's, in order of first appearance.
OwnedGraph group_graph(GraphView graph, const Compression& compression, std::span<const Index> group_of, int threads) {
  const auto groups = static_cast<Index>(compression.weight.size());
  const auto for_each_edge = [&](auto&& visit) {
    for_shares(graph, groups, threads, [&](Index first, Index last) {
      std::vector<Index> seen_from(groups, kNone);
      for (Index group = first; group < last; ++group) {
        seen_from[group] = group;
        Index rank = 0;
        for (Index u : graph.neighbours(compression.members(group).front())) {
          if (std::exchange(seen_from[group_of[u]], group) != group) visit(group, rank++, group_of[u]);
        }
      }
    });
  };
  OwnedGraph result{.xadj = std::vector<Index>(groups + 1), .adjncy = {}};
  for_each_edge([&](Index group, Index rank, Index) { result.xadj[group + 1] = rank + 1; });
  std::partial_sum(result.xadj.begin(), result.xadj.end(), result.xadj.begin());
  result.adjncy.resize(result.xadj.back());
  for_each_edge([&](Index group, Index rank, Index other) { result.adjncy[result.xadj[group] + rank] = other; });
  return result;
}

}  // namespace

std::optional<Pruning> prune(GraphView graph, double factor) {
  const Index n = graph.size();
  const double limit = factor * graph.entries() / std::max(n, 1);
  Pruning pruning{.graph = {}, .vertices = std::vector<Index>(n)};
  std::vector<Index> place(n);
  Index kept = 0, first_removed = n;
  for (Index v = 0; v < n; ++v) {
    place[v] = graph.degree(v) < limit ? kept++ : --first_removed;
    pruning.vertices[place[v]] = v;
  }
  if (kept == 0 || kept == n) return std::nullopt;

  auto& [xadj, adjncy] = pruning.graph;
  adjncy.reserve(graph.entries());
  xadj.resize(kept + 1);
  for (Index i = 0; i < kept; ++i) {
    for (Index u : graph.neighbours(pruning.vertices[i])) {
      if (place[u] < kept) adjncy.push_back(place[u]);
    }
    xadj[i + 1] = static_cast<Index>(adjncy.size());
  }
  return pruning;
}

// The groups are found before the keys are sorted, so a graph that does not compress is never sorted.
std::optional<Compression> compress(GraphView graph, int threads) {
  const Index n = graph.size();
  Ledger ledger;
  Array<KeyedVertex> keys = neighbourhood_keys(graph, ledger, threads);
  Array<Index> group_of(ledger, Block::kOrderingWork, n);
  for_shares(graph, n, threads, [&](Index first, Index last) {
    std::vector<char> marked;
    for (Index v = first; v < last; ++v) group_of[v] = lower_twin(graph, keys, v, marked);
  });
  Index groups = 0;
  for (Index v = 0; v < n; ++v) {
    groups += group_of[v] == v;
    group_of[v] = group_of[group_of[v]];
  }
  if (groups >= kWorthwhileShare * n) return std::nullopt;

  sort_by_key(keys, threads);
  Compression compression;
  number_groups(keys, group_of, compression);
  compression.graph = group_graph(graph, compression, group_of, threads);
  return compression;
}

}  // namespace vost::nd
