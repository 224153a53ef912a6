// Partitions the columns into supernodes and lists their rows.
#include "analysis/symbolic.h"

#include <algorithm>

namespace vost {
namespace {

void partition_columns(Structure& structure, const EliminationTree& tree, SupernodeLimits limits, Ledger& ledger) {
  const Index n = structure.n;
  limits.starts.push_back(n);
  std::ranges::sort(limits.starts);
  auto next_start = limits.starts.begin();

  structure.snode = Array<Index>(ledger, Block::kStrucFi, n);
  for (Index k = 0, width = 0; k < n; ++k, ++width) {
    while (*next_start < k) ++next_start;
    if (k == 0 || k == *next_start || width >= limits.max_width || !tree.continues_chain(k)) {
      ++structure.nsuper;
      width = 0;
    }
    structure.snode[k] = structure.nsuper - 1;
  }

  structure.xsuper = Array<Index>(ledger, Block::kStrucFi, structure.nsuper + 1);
  structure.xsuper[structure.nsuper] = n + 1;
  for (Index k = n - 1; k >= 0; --k) structure.xsuper[structure.snode[k]] = k + 1;
}

void link_and_measure(Structure& structure, const EliminationTree& tree, Ledger& ledger) {
  structure.parent = Array<Index>(ledger, Block::kStrucFi, structure.nsuper);
  structure.xlindx = Array<Offset>(ledger, Block::kStrucFi, structure.nsuper + 1);
  structure.xlindx[0] = 1;
  for (Index s = 0; s < structure.nsuper; ++s) {
    const Index first = structure.first_column(s), end = structure.first_column(s + 1);
    const Index first_row_below = tree.parent[end - 1];
    structure.parent[s] = first_row_below == kNoParent ? kNoSupernode : structure.snode[first_row_below];
    structure.xlindx[s + 1] = structure.xlindx[s] + tree.count[first];
    structure.max_width = std::max(structure.max_width, end - first);
    structure.max_height = std::max(structure.max_height, tree.count[first]);
  }
}

// A row belongs to the supernodes on the paths from those of its neighbours up to its own. Rows are taken in
// increasing order, so the lists need no sorting.
void list_rows(Structure& structure, const OrderedGraph& graph, Ledger& ledger) {
  struct Cursor {
    Index* next;
    Index latest_row;
    Index parent;
  };
  structure.lindx = Array<Index>(ledger, Block::kStrucFi, structure.xlindx[structure.nsuper] - 1);
  Array<Cursor> cursors(ledger, Block::kStrucS2, structure.nsuper);
  for (Index s = 0; s < structure.nsuper; ++s) {
    cursors[s] = {&structure.lindx[structure.xlindx[s] - 1], -1, structure.parent[s]};
  }
  const auto append = [&](Index s, Index row) {
    *cursors[s].next++ = row + 1;
    cursors[s].latest_row = row;
  };
  for (Index row = 0; row < structure.n; ++row) {
    append(structure.snode[row], row);
    graph.for_each_neighbour(row, [&](Index column) {
      if (column > row) return;
      for (Index s = structure.snode[column]; cursors[s].latest_row != row; s = cursors[s].parent) append(s, row);
    });
  }
}

}  // namespace

Structure find_supernodes(const OrderedGraph& graph, const EliminationTree& tree, SupernodeLimits limits,
                          Ledger& ledger) {
  Structure structure;
  structure.n = graph.size();
  partition_columns(structure, tree, std::move(limits), ledger);
  link_and_measure(structure, tree, ledger);
  list_rows(structure, graph, ledger);
  return structure;
}

void lay_out_panels(Structure& structure, MatrixType type, Ledger& ledger) {
  structure.xlnz = Array<Offset>(ledger, Block::kStrucFi, Offset{structure.n} + 1);
  structure.xlnz[0] = 1;
  if (!is_triangle(type)) structure.xunz = Array<Offset>(ledger, Block::kStrucFi, structure.nsuper + 1, 0);
  for (Index s = 0; s < structure.nsuper; ++s) {
    const Supernode node = structure.supernode(s);
    for (Index k = node.first; k < node.end(); ++k) structure.xlnz[k + 1] = structure.xlnz[k] + node.height();
    if (!is_triangle(type)) structure.xunz[s + 1] = structure.xunz[s] + Offset{node.width} * node.rows_below().size();
  }
}

}  // namespace vost
