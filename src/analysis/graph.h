// The graphs that the orderings and the symbolic factorization work on.
#pragma once

#include <span>

#include "analysis/buckets.h"
#include "nd/graph_view.h"
#include "records/matrix.h"
#include "support/permutation.h"

namespace vost {

using nd::GraphView;

// Symmetric, without loops, counted from 0; every list is strictly increasing.
struct Graph {
  Array<Index> xadj;
  Array<Index> adjncy;

  GraphView view() const { return {xadj, adjncy}; }
};

// Sorts every list and drops what it repeats.
void tidy_lists(Graph& graph, Ledger& ledger, int threads);

// edges(link) calls link(u, v) for every edge, from either end and any number of times.
template <class Edges>
Graph symmetric_graph(Index n, Edges&& edges, Ledger& ledger, int threads = 1) {
  const auto both_ends = [&](auto emit) {
    edges([&](Index u, Index v) {
      if (u == v) return;
      emit(u, v);
      emit(v, u);
    });
  };
  Graph graph;
  fill_buckets(n, both_ends, graph.xadj, graph.adjncy, ledger, Block::kOrderingWork);
  tidy_lists(graph, ledger, threads);
  return graph;
}

// The graph of B + B^T, where row k of B is row matching[k] of the matrix, or row k if there is no matching.
Graph matrix_graph(const CsrMatrix& matrix, std::span<const Index> matching, Ledger& ledger, int threads);

// One vertex for each group. The graph's vertices that are in no group are left out.
Graph condensed(GraphView graph, const Groups& groups, Ledger& ledger, int threads = 1);

// The graph in which each group is a clique whose members have the neighbours of them all.
Graph padded(GraphView graph, const Groups& groups, Ledger& ledger, int threads = 1);

}  // namespace vost
