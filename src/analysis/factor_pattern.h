// The pattern of L, column by column. Columns with nested patterns share their storage, so that time and memory go
// with the supernodes' row lists and not with the entries of L.
#pragma once

#include <span>

#include "analysis/elimination_order.h"
#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost {

inline constexpr Index kNoParent = -1;

// A graph in the numbering of an elimination order.
struct OrderedGraph {
  nd::GraphView graph;
  std::span<const Index> perm;  // new to old
  std::span<const Index> invp;
  std::span<const Range> leaves;  // increasing; no column in one has an earlier neighbour outside it
};

class FactorPattern {
 public:
  FactorPattern(const OrderedGraph& graph, int threads, Ledger& ledger);

  Index size() const { return static_cast<Index>(columns_.size()); }

  // The rows below the diagonal, increasing.
  std::span<const Index> rows(Index k) const { return {columns_[k].rows, static_cast<std::size_t>(count(k))}; }
  Index count(Index k) const { return columns_[k].count; }

  // In the elimination tree: the first of those rows, or kNoParent.
  Index parent(Index k) const { return columns_[k].parent; }

  // Whether the rows of the first column are the second and its rows. Side by side, the two can share a supernode.
  bool chained(Index k, Index next) const { return parent(k) == next && count(k) == count(next) + 1; }

 private:
  class Builder;

  struct Column {
    const Index* rows;
    Index count;
    Index parent;
  };

  Array<Column> columns_;
  LedgerVector<Array<Index>> storage_;
};

}  // namespace vost
