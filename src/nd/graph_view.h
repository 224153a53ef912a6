// The form in which the orderings receive a graph.
#pragma once

#include <span>

#include "support/scalar.h"

namespace vost::nd {

// An undirected graph, counted from 0: every edge is listed from both ends, once each, and there are no loops.
struct GraphView {
  std::span<const Index> xadj;  // one entry for each vertex and one more: where its list starts in adjncy
  std::span<const Index> adjncy;

  Index size() const { return xadj.empty() ? 0 : static_cast<Index>(xadj.size()) - 1; }
  Index entries() const { return xadj.empty() ? 0 : xadj.back(); }
  Index degree(Index v) const { return xadj[v + 1] - xadj[v]; }
  std::span<const Index> neighbours(Index v) const { return adjncy.subspan(xadj[v], degree(v)); }
};

// The least share of a thread in a loop that does little for each vertex.
inline constexpr Offset kVerticesPerThread = 16384;

}  // namespace vost::nd
