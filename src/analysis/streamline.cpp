// A postorder of the elimination tree, and partition refinement within the supernodes.
#include "analysis/streamline.h"

#include <algorithm>

#include "analysis/symbolic.h"

namespace vost {
namespace {

constexpr Index kFewestRowsToJoin = 16;  // a shorter update gains nothing from runs

// The positions at which a range of the order begins or ends, increasing.
std::vector<Index> boundaries_of(const Order& order) {
  std::vector<Index> boundaries;
  for (const auto* ranges : {&order.leaves, &order.global_separators}) {
    for (const Range& range : *ranges) boundaries.insert(boundaries.end(), {range.begin, range.end});
  }
  std::ranges::sort(boundaries);
  return boundaries;
}

// Puts at each position k what was at source[k].
template <class Values>
void gather(Values& values, std::span<const Index> source) {
  const std::vector<Index> old(values.begin(), values.end());
  for (Index k = 0; k < std::ssize(source); ++k) values[k] = old[source[k]];
}

// The child with the longest column comes last: if any child continues its parent's chain, that one does.
void postorder_between(std::span<const Index> boundaries, std::vector<Index>& perm, EliminationTree& tree) {
  const std::vector<Index> columns = inverse_of(postorder(tree.parent, tree.count));
  std::vector<Index> segments(columns.size());
  std::ranges::transform(columns, segments.begin(), [&](Index k) {
    return static_cast<Index>(std::ranges::upper_bound(boundaries, k) - boundaries.begin());
  });
  const std::vector<Index> source = group_by_label(columns, segments, std::ssize(boundaries) + 1).members;
  const std::vector<Index> target = inverse_of(source);
  gather(perm, source);
  gather(tree.count, source);
  gather(tree.parent, source);
  for (Index& parent : tree.parent) {
    if (parent != kNoParent) parent = target[parent];
  }
}

// The columns in cells of consecutive positions. Each row list splits the cells that it cuts, so that its rows lie
// side by side; later lists only rearrange the inside of a cell, and leave the runs of earlier ones whole.
class ColumnCells {
 public:
  // The first column of a supernode stays: it alone is sure to have all the rows, whatever the order of the others.
  explicit ColumnCells(const Structure& structure)
      : column_at_(identity_permutation(structure.n)), position_(column_at_), cell_of_(structure.n) {
    for (Index s = 0; s < structure.nsuper; ++s) {
      const Index first = structure.first_column(s), end = structure.first_column(s + 1);
      for (const Range range : {Range{first, first + 1}, Range{first + 1, end}}) {
        if (range.empty()) continue;
        std::fill(cell_of_.begin() + range.begin, cell_of_.begin() + range.end, std::ssize(cells_));
        cells_.push_back({range});
      }
    }
  }

  std::span<const Index> columns() const { return column_at_; }

  void join(RowList rows) {
    touched_.clear();
    for (Index k = 0; k < rows.size(); ++k) {
      if (cells_[cell_of_[rows[k]]].rows++ == 0) touched_.push_back(cell_of_[rows[k]]);
    }
    std::ranges::sort(touched_, {}, [&](Index c) { return cells_[c].range.begin; });
    for (Index run_end = -1; const Index c : touched_) run_end = split(c, run_end);
    for (Index k = 0; k < rows.size(); ++k) move_to_offshoot(rows[k]);
  }

 private:
  struct Cell {
    Range range;
    Index rows = 0;      // of the present list, that have not been dealt with
    Index offshoot = 0;  // the cell that they go to
  };

  // The list's rows go to the front if they continue a run there, and otherwise to the back, where the next cell may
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

  std::vector<Index> column_at_;
  std::vector<Index> position_;
  std::vector<Index> cell_of_;
  std::vector<Cell> cells_;
  std::vector<Index> touched_;
};

// The longest lists choose first, since their updates cost the most.
void join_rows(const Structure& structure, std::vector<Index>& perm) {
  std::vector<RowList> lists;
  for (Index s = 0; s < structure.nsuper; ++s) {
    const RowList rows = structure.supernode(s).rows_below();
    if (rows.size() >= kFewestRowsToJoin) lists.push_back(rows);
  }
  if (lists.empty()) return;
  std::ranges::stable_sort(lists, std::greater{}, &RowList::size);
  ColumnCells cells(structure);
  for (const RowList& rows : lists) cells.join(rows);
  gather(perm, cells.columns());
}

}  // namespace

void streamline(Order& order, nd::GraphView graph, Ledger& ledger) {
  const std::vector<Index> boundaries = boundaries_of(order);
  std::vector<Index> invp = inverse_of(order.perm);
  const OrderedGraph ordered{graph, order.perm, invp};
  EliminationTree tree = elimination_tree(ordered, ledger);
  postorder_between(boundaries, order.perm, tree);
  invert(order.perm, invp);
  join_rows(find_supernodes(ordered, tree, {graph.size(), boundaries}, ledger), order.perm);
}

}  // namespace vost
