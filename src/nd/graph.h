// The weighted graph on which the steps of a bisection work.
#pragma once

#include <span>

#include "support/scalar.h"

namespace vost::nd {

// Where a vertex's neighbours lie. Gaps between lists let threads build a graph without knowing each other's counts.
struct List {
  Index begin;
  Index end;
};

// A view; the arrays belong to an arena, to a dissection's shelves or to the caller.
struct Graph {
  Index size = 0;
  Index entries = 0;  // of all lists together
  Index total_weight = 0;
  const List* lists = nullptr;
  const Index* adjncy = nullptr;
  const Index* weight = nullptr;
  const Index* edge_weight = nullptr;  // parallel to adjncy; only coarse graphs have it, elsewhere edges weigh 1

  Index degree(Index v) const { return lists[v].end - lists[v].begin; }
  std::span<const Index> neighbours(Index v) const { return {adjncy + lists[v].begin, adjncy + lists[v].end}; }
};

}  // namespace vost::nd
