// The nested-dissection engine as the rest of the library calls it. It makes no random choice: a result depends on
// the graph and the options alone, whatever the number of threads. Failures are std::bad_alloc and UnknownCoarsening.
#pragma once

#include <bit>
#include <span>
#include <vector>

#include "nd/graph_view.h"
#include "nd/options.h"

namespace vost::nd {

// Positions first .. last of an order.
struct Domain {
  Index first;
  Index last;
};

// A separator above the domains; it may be empty. Its two sides lie in front of it.
struct TopSeparator {
  Domain positions;
  Index left = 0;  // the first position of each side
  Index right = 0;
  Index node = -1;  // the first bisection is node 0, and the sides of node j are the nodes 2 j + 1 and 2 j + 2

  int depth() const { return std::bit_width<unsigned>(node + 1) - 1; }
};

struct Ordering {
  std::vector<Index> perm;      // new to old
  std::vector<Domain> domains;  // the subtrees that are not empty, in position order; separators lie between and after
  std::vector<TopSeparator> separators;  // in no order
  Index pruned = 0;                      // so many of the last positions hold vertices that were set aside
};

// The most domains that the exported entries and iparam(28) = 1 ask for.
inline constexpr Index kMostDomains = 128;

// Orders a graph, and lists its subtrees at the depth where there are `domains` of them, rounded up to a power of two.
// The order itself does not depend on `domains`. Separators are kept light by the vertices' `weights` (none: all 1).
Ordering nested_dissection(GraphView graph, const Options& options, Index domains, int threads,
                           std::span<const Index> weights = {});

struct Partition {
  std::vector<Index> part;  // of each vertex
  Index edge_cut = 0;
};

// What the borders between the parts of a partition keep small: the edges that they cut, or the vertices on them,
// which is what an elimination order within the parts asks for.
enum class Border { kEdges, kVertices };

// A k-way partition into parts of equal size, on up to `threads`. Of more parts than vertices, the last stay empty.
// Like the ordering, it makes no random choice.
Partition partition(GraphView graph, Index parts, Border border = Border::kEdges, int threads = 1);

}  // namespace vost::nd
