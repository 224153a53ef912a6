// Shortest augmenting paths: the search that both matchings make for each row that their cheap start leaves over.
#pragma once

#include <optional>

#include "analysis/bipartite_matching.h"
#include "support/max_heap.h"

namespace vost {

// Dijkstra's algorithm on the reduced costs u[i] + v[j] - weight, which it keeps from becoming negative. A search
// costs in proportion to the part of the graph that it reaches.
class PathSearch {
 public:
  // `kuhn_munkres` gives a floor below which it lets no row dual fall. Its search also differs in the ties: a step
  // counts as free relative to the distance gone, a column so reached leaves the queue at once, and of equally near
  // free columns it takes the last.
  PathSearch(const WeightedRows& weights, Assignment& assignment, std::optional<double> dual_floor, Ledger& ledger);

  // Matches each of the unmatched rows from which a path leads to a free column, unless the floor stops its search
  // first; no row loses its match.
  void augment();

 private:
  struct Settled {
    Index column;
    double distance;
  };

  bool is_free(Index column) const { return assignment_.row_of[column] == kUnmatched; }
  bool augment_from(Index root);
  Index find_path(Index root);
  Index scan(Index row);
  void settle(Index column);
  bool has_open_column();
  Index settle_nearest();
  void update_duals(Index root);
  void restore_feasibility();

  const WeightedRows& weights_;
  Assignment& assignment_;
  std::optional<double> dual_floor_;

  Array<Index> heap_order_;
  Array<double> heap_priority_;
  Array<Index> heap_position_;
  MaxHeap queue_;  // of columns, by their distance negated

  Array<Index> predecessor_;   // of a column: the row from which it was reached
  Array<Index> entry_column_;  // of a row: the column through which it was reached
  Array<bool> is_settled_;
  LedgerVector<Settled> settled_;  // the matched columns whose distance is final; their rows are scanned in this order

  bool has_dead_ends_ = false;  // columns that stay settled, since no path leads on from them

  double distance_ = 0;      // up to which the search has got
  double nearest_free_ = 0;  // the least distance at which a free column has been seen
  double limit_ = 0;         // the distance at which a row dual would reach the floor
};

}  // namespace vost
