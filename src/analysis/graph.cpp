// Builds the matrix graph, and the graphs over groups of its vertices.
#include "analysis/graph.h"

#include <algorithm>

#include "support/team.h"

namespace vost {
namespace {

// Builds graphs by handing symmetric_graph a function that emits edges; tidy_lists then sorts the
// resulting lists and removes repeats. The matrix graph takes its edges from stored entries, and
// the condensed graph from links between groups. Padding first condenses the graph to learn which
// groups touch, then joins their members completely.
constexpr Index kNoGroup = -1;
constexpr Offset kVerticesPerThread = 20'000;

// Vertices in no group keep kNoGroup, which the callers test for or skip.
Array<Index> group_of_vertices(Index n, const Groups& groups, Ledger& ledger) {
  Array<Index> group_of(ledger, Block::kOrderingWork, n, kNoGroup);
  for (Index g = 0; g < groups.size(); ++g) {
    for (const Index v : groups[g]) group_of[v] = g;
  }
  return group_of;
}

}  // namespace

void tidy_lists(Graph& graph, Ledger& ledger, int threads) {
  const Index n = graph.view().size();
  Array<Index> xadj(ledger, Block::kOrderingWork, Offset{n} + 1);
  parallel_ranges(n, kVerticesPerThread, threads, [&](Offset begin, Offset end) {
    for (Offset v = begin; v < end; ++v) {
      const auto list = graph.adjncy.slice(graph.xadj[v], graph.xadj[v + 1]);
      if (!std::ranges::is_sorted(list)) std::ranges::sort(list);
      // Each length goes one slot ahead, so that the running sum below turns lengths 3, 0, 2 into
      // starts 0, 3, 3, 5.
      xadj[v + 1] = static_cast<Index>(std::unique(list.begin(), list.end()) - list.begin());
    }
  });
  xadj[0] = 0;
  for (Index v = 0; v < n; ++v) xadj[v + 1] += xadj[v];
  // Equal totals mean that no list had a repeat. The lists were sorted in place, so the graph can
  // stay as it is.
  if (xadj[n] == graph.xadj[n]) return;

  Array<Index> adjncy(ledger, Block::kOrderingWork, xadj[n]);
  parallel_ranges(n, kVerticesPerThread, threads, [&](Offset begin, Offset end) {
    for (Offset v = begin; v < end; ++v) {
      std::copy_n(graph.adjncy.data() + graph.xadj[v], xadj[v + 1] - xadj[v], adjncy.data() + xadj[v]);
    }
  });
  graph = {std::move(xadj), std::move(adjncy)};
}

Graph matrix_graph(const CsrMatrix& matrix, std::span<const Index> matching, Ledger& ledger, int threads) {
  const auto entries = [&](auto link) {
    for (Index k = 0; k < matrix.n; ++k) {
      // Only the rows are permuted; the columns keep their numbers.
      const Index row = matching.empty() ? k : matching[k];
      for (Index p = matrix.row_begin(row), end = matrix.row_end(row); p < end; ++p) link(k, matrix.column(p));
    }
  };
  return symmetric_graph(matrix.n, entries, ledger, threads);
}

Graph condensed(GraphView graph, const Groups& groups, Ledger& ledger, int threads) {
  const Array<Index> group_of = group_of_vertices(graph.size(), groups, ledger);
  Array<Index> linked_to(ledger, Block::kOrderingWork, groups.size());
  const auto edges = [&](auto link) {
    // Marks left by an earlier run of this function would suppress edges in the next one.
    std::ranges::fill(linked_to, kNoGroup);
    for (Index g = 0; g < groups.size(); ++g) {
      for (const Index v : groups[g]) {
        for (const Index u : graph.neighbours(v)) {
          const Index h = group_of[u];
          // Each pair is emitted from its lower group, which also skips the group itself and
          // ungrouped vertices, as kNoGroup is below every g. The mark holds the last group linked
          // to h, so many links between two groups give one edge.
          if (h > g && std::exchange(linked_to[h], g) != g) link(g, h);
        }
      }
    }
  };
  return symmetric_graph(groups.size(), edges, ledger, threads);
}

Graph padded(GraphView graph, const Groups& groups, Ledger& ledger, int threads) {
  // The groups, and each vertex in none as a group of its own.
  Groups all = groups_with_room(graph.size(), graph.size(), Block::kOrderingWork);
  for (Index g = 0; g < groups.size(); ++g) all.add(groups[g]);
  const Array<Index> group_of = group_of_vertices(graph.size(), groups, ledger);
  // Vertices outside the groups must be added too, because condensing would drop them and their
  // edges.
  for (Index v = 0; v < graph.size(); ++v) {
    if (group_of[v] == kNoGroup) all.add({&v, 1});
  }
  const Graph between = condensed(graph, all, ledger, threads);
  const auto edges = [&](auto link) {
    const auto join = [&](Index g, Index h) {
      for (const Index u : all[g]) {
        for (const Index v : all[h]) {
          // Inside a group, u < v takes each pair once and leaves out loops. Groups {1, 2} and {5}
          // with an edge 1-5 give 1-2, 1-5 and 2-5.
          if (g != h || u < v) link(u, v);
        }
      }
    };
    for (Index g = 0; g < all.size(); ++g) {
      join(g, g);
      for (const Index h : between.view().neighbours(g)) {
        if (h > g) join(g, h);
      }
    }
  };
  return symmetric_graph(graph.size(), edges, ledger, threads);
}

}  // namespace vost
