// Liu's elimination tree, and the column counts of Gilbert, Ng and Peyton.
#include "analysis/elimination_tree.h"

#include <numeric>

#include "support/permutation.h"

namespace vost {
namespace {

constexpr Index kNone = -1;

Array<Index> find_parents(const OrderedGraph& graph, Ledger& ledger) {
  Array<Index> parent(ledger, Block::kStrucS0, graph.size(), kNoParent);
  Array<Index> ancestor(ledger, Block::kStrucS2, graph.size());
  for (Index row = 0; row < graph.size(); ++row) {
    ancestor[row] = row;
    graph.for_each_neighbour(row, [&](Index k) {
      while (k < row) {
        const Index next = std::exchange(ancestor[k], row);
        if (next == k) parent[k] = row;
        k = next == k ? row : next;
      }
    });
  }
  return parent;
}

// The root of the finished subtree that holds k; the path is halved on the way.
Index find_root(Array<Index>& link, Index k) {
  while (link[k] != k) k = link[k] = link[link[k]];
  return k;
}

// Row i of L is a subtree of the elimination tree, and a column's count is the number of those subtrees that hold it.
// Each gives +1 to its leaves, and -1 to the parent of its root and to the meeting point of consecutive leaves; the sum
// over the descendants of a column is then 1 if the subtree holds it, and 0 if not. Taking every neighbour of i for a
// leaf changes nothing, since the meeting point with a descendant is the column itself.
Array<Index> count_columns(const OrderedGraph& graph, std::span<const Index> parent, Ledger& ledger) {
  const Index n = graph.size();
  Array<Index> count(ledger, Block::kStrucS0, n, 0);
  Array<Index> previous_leaf(ledger, Block::kStrucS2, n, kNone);
  Array<Index> link(ledger, Block::kStrucS2, n);
  std::iota(link.begin(), link.end(), 0);

  for (const Index column : inverse_of(postorder(parent, link))) {
    if (previous_leaf[column] == kNone) ++count[column];  // its row holds the diagonal alone
    graph.for_each_neighbour(column, [&](Index row) {
      if (row < column) return;
      ++count[column];
      const Index previous = std::exchange(previous_leaf[row], column);
      if (previous != kNone) --count[find_root(link, previous)];
    });
    if (parent[column] == kNoParent) continue;
    link[column] = parent[column];
    count[parent[column]] += count[column] - 1;
  }
  return count;
}

}  // namespace

EliminationTree elimination_tree(const OrderedGraph& graph, Ledger& ledger) {
  EliminationTree tree{find_parents(graph, ledger), {}};
  tree.count = count_columns(graph, tree.parent, ledger);
  return tree;
}

std::vector<Index> postorder(std::span<const Index> parent, std::span<const Index> weight) {
  const auto n = static_cast<Index>(parent.size());
  std::vector<Index> size(n, 1), last_child(n, kNone);
  for (Index k = 0; k < n; ++k) {
    if (parent[k] == kNoParent) continue;
    size[parent[k]] += size[k];
    Index& last = last_child[parent[k]];
    if (last == kNone || weight[k] >= weight[last]) last = k;
  }

  // From the roots down, each subtree takes the end of the room that its parent has left. Once a node is placed its
  // size is not needed, and holds the end of that room.
  std::vector<Index> position(n);
  std::vector<Index>& room_end = size;
  Index forest_end = n;
  for (Index k = n - 1; k >= 0; --k) {
    const Index up = parent[k];
    if (up != kNoParent && last_child[up] == k) {
      position[k] = position[up] - 1;
    } else {
      Index& end = up == kNoParent ? forest_end : room_end[up];
      position[k] = end - 1;
      end -= size[k];
    }
    room_end[k] = position[k] - (last_child[k] == kNone ? 0 : size[last_child[k]]);
  }
  return position;
}

}  // namespace vost
