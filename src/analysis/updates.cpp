// The update lists and the operation count: two uses of one walk down the row lists.
#include "analysis/updates.h"

#include <numeric>

#include "analysis/buckets.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Offset kSupernodesPerTask = 4096;

// Calls visit(target, place, count) from `place` on, until a row is `end_row` or more: the source's `count` rows from
// `place` on are columns of the target.
template <class Visitor>
void for_each_target(const Structure& structure, const Supernode& source, Index place, Index end_row, Visitor&& visit) {
  for (Index end = place; place < source.height() && source.rows[place] < end_row; place = end) {
    const Index target = structure.snode[source.rows[place]];
    const Index target_end = structure.first_column(target + 1);
    while (end < source.height() && source.rows[end] < target_end) ++end;
    visit(target, place, end - place);
  }
}

template <class Emit>
void emit_updates_within(const Structure& structure, SupernodeRange leaf, Emit emit) {
  for (Index s = leaf.begin; s < leaf.end; ++s) {
    const Supernode source = structure.supernode(s);
    for_each_target(structure, source, source.width, structure.first_column(leaf.end),
                    [&](Index target, Index place, Index) {
                      emit(target, UpdateEntry{s, place});
                    });
  }
}

// The updates of the supernodes that are in no leaf.
template <class Emit>
void emit_updates_above(const Structure& structure, std::span<const SupernodeRange> leaves, Emit emit) {
  auto leaf = leaves.begin();
  for (Index s = 0; s < structure.nsuper; ++s) {
    while (leaf != leaves.end() && leaf->end <= s) ++leaf;
    const Supernode source = structure.supernode(s);
    const Index first_row =
        leaf != leaves.end() && leaf->contains(s) ? structure.first_column(leaf->end) : source.end();
    if (source.rows.back() < first_row) continue;
    for_each_target(structure, source, source.rows.place_of(first_row), structure.n,
                    [&](Index target, Index place, Index) {
                      emit(target, UpdateEntry{s, place});
                    });
  }
}

// The diagonal block, and the triangular solve for the rows below it.
double panel_operations(const Supernode& node, MatrixType type) {
  const Offset width = node.width;
  const double third_of_cube = static_cast<double>(width * width) * node.width / 3;
  const double solve = static_cast<double>(width * width) * node.rows_below().size();
  if (is_triangle(type)) return third_of_cube + solve + static_cast<double>(5 * width / 12 - width * width / 4);
  return 2 * (third_of_cube + solve) + static_cast<double>(5 * width / 6 - width * width / 2);
}

// A multiplication and an addition for each of its columns and each entry that it changes.
double update_operations(const Structure& structure, const Supernode& source, MatrixType type) {
  Offset entries = 0;
  for_each_target(structure, source, source.width, structure.n, [&](Index, Index place, Offset columns) {
    const Offset rows = source.height() - place;
    entries += columns * (is_triangle(type) ? rows : 2 * rows - columns);
  });
  return 2.0 * source.width * static_cast<double>(entries);
}

}  // namespace

UpdateLists update_lists(const Structure& structure, const Domains& domains, int threads, Ledger& ledger) {
  threads = threads_for(structure.nsuper, kSupernodesPerTask, threads);
  const auto updates = [&](auto emit) {
    parallel_tasks(std::ssize(domains.leaves) + 1, threads, [&](Offset task, int) {
      if (task == 0) return emit_updates_above(structure, domains.leaves, emit);
      emit_updates_within(structure, domains.leaves[task - 1], emit);
    });
  };
  UpdateLists lists;
  fill_buckets(structure.nsuper, updates, lists.start, lists.entries, ledger, Block::kUpdateLists);
  return lists;
}

double operation_count(const Structure& structure, Index factored, MatrixType type, int threads, Ledger& ledger) {
  Array<double> sums(ledger, Block::kUpdateListWork, ceil_div(Offset{factored}, kSupernodesPerTask), 0.0);
  parallel_chunks(factored, kSupernodesPerTask, threads, [&](Index begin, Index end) {
    double sum = 0;
    for (Index s = begin; s < end; ++s) {
      const Supernode node = structure.supernode(s);
      sum += panel_operations(node, type) + update_operations(structure, node, type);
    }
    sums[begin / kSupernodesPerTask] = sum;
  });
  return std::accumulate(sums.begin(), sums.end(), 0.0) / 1e9 * (has_complex_values(type) ? 4 : 1);
}

}  // namespace vost
