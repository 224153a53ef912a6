// The search for one augmenting path.
#include "analysis/path_search.h"

#include <algorithm>
#include <limits>

namespace vost {
namespace {

constexpr Index kNoColumn = -1;
constexpr std::size_t kLargeDeadEnd = 256;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kFar = std::numeric_limits<double>::max();

}  // namespace

PathSearch::PathSearch(const WeightedRows& weights, Assignment& assignment, std::optional<double> dual_floor,
                       Ledger& ledger)
    : weights_(weights),
      assignment_(assignment),
      dual_floor_(dual_floor),
      heap_order_(ledger, Block::kMatchingWork, weights.columns),
      heap_priority_(ledger, Block::kMatchingWork, weights.columns),
      heap_position_(ledger, Block::kMatchingWork, weights.columns, MaxHeap::kAbsent),
      queue_{heap_order_.data(), heap_priority_.data(), heap_position_.data()},
      predecessor_(ledger, Block::kMatchingWork, weights.columns),
      entry_column_(ledger, Block::kMatchingWork, weights.rows),
      is_settled_(ledger, Block::kMatchingWork, weights.columns, false),
      settled_(LedgerAllocator<Settled>(ledger, Block::kMatchingWork)) {}

// The rows that stay unmatched fit where they were.
void PathSearch::augment() {
  const LedgerVector<Index> roots(assignment_.unmatched_rows.begin(), assignment_.unmatched_rows.end(),
                                  settled_.get_allocator());
  assignment_.unmatched_rows.clear();
  for (const Index row : roots) {
    if (!augment_from(row)) assignment_.unmatched_rows.push_back(row);
  }
  if (has_dead_ends_) restore_feasibility();
}

bool PathSearch::augment_from(Index root) {
  const Index end = find_path(root);
  update_duals(root);
  // Every surplus row of a singular matrix would search the same dead end again, which is quadratic if that is large.
  if (end == kNoColumn && queue_.empty() && settled_.size() >= kLargeDeadEnd) {
    has_dead_ends_ = true;
  } else {
    for (const Settled& settled : settled_) is_settled_[settled.column] = false;
  }
  entry_column_[root] = kNoColumn;
  for (Index column = end; column != kNoColumn; column = entry_column_[predecessor_[column]]) {
    assignment_.row_of[column] = predecessor_[column];
  }
  return end != kNoColumn;
}

// Returns the free column at which the path ends, if there is one.
Index PathSearch::find_path(Index root) {
  queue_.clear();
  settled_.clear();
  distance_ = 0;
  nearest_free_ = limit_ = kFar;

  Index end = scan(root);
  for (std::size_t scanned = 0; end == kNoColumn;) {
    if (scanned < settled_.size()) {
      end = scan(assignment_.row_of[settled_[scanned++].column]);
    } else if (!has_open_column()) {
      break;
    } else if (const double next = -queue_.priority[queue_.top()]; next > limit_) {
      distance_ = std::max(distance_, limit_);
      break;
    } else {
      distance_ = next;
      end = settle_nearest();
    }
  }
  return end;
}

// Columns that cost nothing more to reach bypass the queue; a free one among them is returned at once.
Index PathSearch::scan(Index row) {
  const double u = assignment_.u[row];
  if (dual_floor_) limit_ = std::min(limit_, distance_ + u - *dual_floor_);
  for (const auto& [column, weight] : weights_.row(row)) {
    if (is_settled_[column]) continue;
    const double step = u + assignment_.v[column] - weight, distance = distance_ + step;
    if (distance > nearest_free_) continue;
    if (is_free(column)) nearest_free_ = distance;
    if (queue_.contains(column) && -queue_.priority[column] <= distance) continue;

    predecessor_[column] = row;
    const bool costs_more = dual_floor_ ? step > kEpsilon * distance_ : distance > kEpsilon;
    if (costs_more) {
      queue_.offer(column, -distance);
    } else if (is_free(column)) {
      return column;
    } else {
      if (dual_floor_ && queue_.contains(column)) queue_.remove(column);
      settle(column);
    }
  }
  return kNoColumn;
}

void PathSearch::settle(Index column) {
  is_settled_[column] = true;
  settled_.push_back({column, distance_});
  const Index row = assignment_.row_of[column];
  entry_column_[row] = column;
  __builtin_prefetch(weights_.row(row).data());  // its turn to be scanned comes soon
}

// Drops the columns at the queue's top that were settled while they waited, and says whether any is left.
bool PathSearch::has_open_column() {
  while (!queue_.empty() && is_settled_[queue_.top()]) queue_.pop();
  return !queue_.empty();
}

Index PathSearch::settle_nearest() {
  Index end = kNoColumn;
  do {
    const Index column = queue_.pop();
    if (!is_free(column)) {
      settle(column);
    } else {
      end = column;
      if (!dual_floor_) break;
    }
  } while (has_open_column() && -queue_.priority[queue_.top()] == distance_);
  return end;
}

// Makes the reduced cost of every edge on a shortest path zero.
void PathSearch::update_duals(Index root) {
  assignment_.u[root] -= distance_;
  for (const auto& [column, distance] : settled_) {
    assignment_.v[column] += distance_ - distance;
    assignment_.u[assignment_.row_of[column]] -= distance_ - distance;
  }
}

// The searches have not seen the entries in dead ends, and may have left their reduced costs negative.
void PathSearch::restore_feasibility() {
  for (Index row = 0; row < weights_.rows; ++row) {
    for (const auto& [column, weight] : weights_.row(row)) {
      assignment_.u[row] = std::max(assignment_.u[row], weight - assignment_.v[column]);
    }
  }
}

}  // namespace vost
