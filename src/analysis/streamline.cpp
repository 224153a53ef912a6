// A postorder of the elimination tree, and partition refinement within its chains. The order's ranges cut it into
// segments, and each of those is a task of its own that numbers its columns from 0.
#include "analysis/streamline.h"

#include <algorithm>

#include "analysis/factor_pattern.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Index kNone = -1;
constexpr Index kFewestRowsToJoin = 16;  // a shorter update gains nothing from runs
constexpr Offset kColumnsPerThread = 4'000;

// The rows that one chain has in a segment.
struct RowSet {
  std::span<const Index> rows;
  Index weight;  // all the rows that it has below itself
};

struct Segment {
  Segment(Range columns, const LedgerAllocator<RowSet>& memory) : range(columns), sets(memory), passed_on(memory) {}

  Range range;
  LedgerVector<RowSet> sets;
  LedgerVector<RowSet> passed_on;  // what its own chains have in later segments

  // Keeps the leading rows that lie here, and returns the others.
  RowSet take(RowSet set) {
    const auto inside = std::ranges::lower_bound(set.rows, range.end) - set.rows.begin();
    if (inside > 1) sets.push_back({set.rows.first(inside), set.weight});
    return {set.rows.subspan(inside), set.weight};
  }
};

LedgerVector<Segment> segments_of(const Order& order, const LedgerAllocator<Index>& memory) {
  LedgerVector<Index> ends({0, order.size()}, memory);
  for (const auto* ranges : {&order.leaves, &order.global_separators}) {
    for (const Range& range : *ranges) ends.insert(ends.end(), {range.begin, range.end});
  }
  std::ranges::sort(ends);
  LedgerVector<Segment> segments(memory);
  for (std::size_t k = 1; k < ends.size(); ++k) {
    if (ends[k - 1] < ends[k]) segments.emplace_back(Range{ends[k - 1], ends[k]}, memory);
  }
  return segments;
}

void collect_row_sets(LedgerVector<Segment>& segments, const FactorPattern& pattern, int threads) {
  parallel_tasks(std::ssize(segments), threads, [&](Offset task, int) {
    Segment& segment = segments[task];
    for (Index k = segment.range.begin; k < segment.range.end; ++k) {
      if (pattern.count(k) < kFewestRowsToJoin || pattern.chained(k, pattern.parent(k))) continue;
      const RowSet rest = segment.take({pattern.rows(k), pattern.count(k)});
      if (!rest.rows.empty()) segment.passed_on.push_back(rest);
    }
  });
  const auto end_of = [](const Segment& segment) { return segment.range.end; };
  for (const Segment& segment : segments) {
    for (RowSet set : segment.passed_on) {
      while (!set.rows.empty()) set = std::ranges::upper_bound(segments, set.rows.front(), {}, end_of)->take(set);
    }
  }
}

// The columns in postorder. The child with the most rows comes last: if any child is chained to its parent, it is.
LedgerVector<Index> postorder(const FactorPattern& pattern, Range range, const LedgerAllocator<Index>& memory) {
  const Index n = range.size();
  const auto parent = [&](Index k) {
    const Index up = pattern.parent(range.begin + k);
    return up == kNoParent || up >= range.end ? n : up - range.begin;  // n stands above the roots
  };
  Ledger& ledger = *memory.ledger();
  Array<Index> size(ledger, memory.block(), Offset{n} + 1, 1), last_child(ledger, memory.block(), Offset{n} + 1, kNone);
  for (Index k = 0; k < n; ++k) {
    size[parent(k)] += size[k];
    Index& last = last_child[parent(k)];
    if (last == kNone || pattern.count(range.begin + k) >= pattern.count(range.begin + last)) last = k;
  }

  // From the top down, each subtree takes the end of the room that is left below its parent.
  LedgerVector<Index> columns(n, memory);
  Array<Index> position(ledger, memory.block(), Offset{n} + 1), room_end(ledger, memory.block(), Offset{n} + 1);
  const auto place = [&](Index k, Index at) {
    position[k] = at;
    room_end[k] = at - (last_child[k] == kNone ? 0 : size[last_child[k]]);
  };
  place(n, n);
  for (Index k = n - 1; k >= 0; --k) {
    const Index up = parent(k);
    place(k, (last_child[up] == k ? position[up] : std::exchange(room_end[up], room_end[up] - size[k])) - 1);
    columns[position[k]] = k;
  }
  return columns;
}

// Columns in cells of consecutive positions. Each row set splits the cells that it cuts, so that its rows lie side by
// side; later sets only rearrange the inside of a cell, and leave the runs of earlier ones whole.
class ColumnCells {
 public:
  // A chain is a cell, but for its first column: that alone is sure to have all the rows, however the others are
  // ordered, so the chain stays one.
  ColumnCells(LedgerVector<Index>& columns, const FactorPattern& pattern, Index origin)
      : origin_(origin),
        column_at_(columns),
        position_(*columns.get_allocator().ledger(), columns.get_allocator().block(), std::ssize(columns)),
        cell_of_(columns.size(), kNone, columns.get_allocator()),
        cells_(columns.get_allocator()),
        touched_(columns.get_allocator()) {
    const auto n = static_cast<Index>(columns.size());
    invert(columns, position_);
    for (Index first = 0, end = 1; first < n; first = end++) {
      while (end < n && pattern.chained(origin + columns[end - 1], origin + columns[end])) ++end;
      for (Index at = first; at < end; ++at) {
        if (at <= first + 1) cells_.push_back({{at, at == first ? at + 1 : end}});
        cell_of_[columns[at]] = static_cast<Index>(cells_.size()) - 1;
      }
    }
  }

  void join(std::span<const Index> rows) {
    touched_.clear();
    for (const Index row : rows) {
      const Index c = cell_of_[row - origin_];
      if (cells_[c].rows++ == 0) touched_.push_back(c);
    }
    const auto is_cut = [&](Index c) { return cells_[c].rows < cells_[c].range.size(); };
    if (std::ranges::none_of(touched_, is_cut)) {
      for (const Index c : touched_) cells_[c].rows = 0;
      return;
    }
    std::ranges::sort(touched_, {}, [&](Index c) { return cells_[c].range.begin; });
    for (Index run_end = kNone; const Index c : touched_) run_end = split(c, run_end);
    for (const Index row : rows) move_to_offshoot(row - origin_);
  }

 private:
  struct Cell {
    Range range;
    Index rows = 0;      // of the present set, that have not been dealt with
    Index offshoot = 0;  // the cell that they go to
  };

  // The set's rows go to the front if they continue a run there, and otherwise to the back, where the next cell may
  // continue theirs. Returns the end of that run.
  Index split(Index c, Index run_end) {
    Cell& cell = cells_[c];
    const auto [begin, end] = cell.range;
    cell.offshoot = c;
    if (cell.rows == end - begin) return end;

    const Range taken = run_end == begin ? Range{begin, begin + cell.rows} : Range{end - cell.rows, end};
    cell.range = run_end == begin ? Range{taken.end, end} : Range{begin, taken.begin};
    cell.offshoot = static_cast<Index>(cells_.size());
    cells_.push_back({taken});
    return taken.end;
  }

  void move_to_offshoot(Index column) {
    Cell& cell = cells_[cell_of_[column]];
    const Index target = cells_[cell.offshoot].range.end - cell.rows--;
    if (std::exchange(cell_of_[column], cell.offshoot) == cell.offshoot) return;
    const Index displaced = column_at_[target];
    std::swap(column_at_[position_[column]], column_at_[target]);
    std::swap(position_[column], position_[displaced]);
  }

  Index origin_;  // the row that is column 0 here
  LedgerVector<Index>& column_at_;
  Array<Index> position_;
  LedgerVector<Index> cell_of_;
  LedgerVector<Cell> cells_;
  LedgerVector<Index> touched_;
};

// The heaviest sets choose first, since their updates cost the most.
void reorder(Segment& segment, const FactorPattern& pattern, std::span<Index> perm) {
  LedgerVector<Index> columns = postorder(pattern, segment.range, segment.sets.get_allocator());
  if (!segment.sets.empty()) {
    std::ranges::stable_sort(segment.sets, std::greater{}, &RowSet::weight);
    ColumnCells cells(columns, pattern, segment.range.begin);
    for (const RowSet& set : segment.sets) cells.join(set.rows);
  }
  for (Index& column : columns) column = perm[segment.range.begin + column];
  std::ranges::copy(columns, perm.begin() + segment.range.begin);
}

}  // namespace

void streamline(Order& order, nd::GraphView graph, int threads, Ledger& ledger) {
  Array<Index> invp(ledger, Block::kOrderingWork, order.size());
  invert(order.perm, invp);
  const FactorPattern pattern({graph, order.perm, invp, order.leaves}, threads, ledger);
  threads = threads_for(order.size(), kColumnsPerThread, threads);
  LedgerVector<Segment> segments = segments_of(order, {ledger, Block::kOrderingWork});
  collect_row_sets(segments, pattern, threads);
  parallel_tasks(std::ssize(segments), threads,
                 [&](Offset task, int) { reorder(segments[task], pattern, order.perm); });
}

}  // namespace vost
