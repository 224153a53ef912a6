// The update lists and the operation count: two uses of one walk down the row lists.
#include "analysis/updates.h"

#include "analysis/buckets.h"

namespace vost {
namespace {

// Calls visit(target, place, count): the source's `count` rows from `place` on are columns of the target.
template <class Visitor>
void for_each_target(const Structure& structure, const Supernode& source, Visitor&& visit) {
  for (Index place = source.width, end = place; place < source.height(); place = end) {
    const Index target = structure.snode[source.rows[place]];
    const Index target_end = structure.first_column(target + 1);
    while (end < source.height() && source.rows[end] < target_end) ++end;
    visit(target, place, end - place);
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

}  // namespace

UpdateLists list_updates(const Structure& structure, Ledger& ledger) {
  const auto updates = [&](auto emit) {
    for (Index s = 0; s < structure.nsuper; ++s) {
      for_each_target(structure, structure.supernode(s), [&](Index target, Index place, Index) {
        emit(target, UpdateEntry{s, place});
      });
    }
  };
  UpdateLists lists;
  fill_buckets(structure.nsuper, updates, lists.start, lists.entries, ledger, Block::kUpUplen);
  return lists;
}

double count_gflop(const Structure& structure, Index factored, MatrixType type) {
  double operations = 0;
  for (Index s = 0; s < factored; ++s) {
    const Supernode source = structure.supernode(s);
    Offset updated_entries = 0;
    for_each_target(structure, source, [&](Index, Index place, Offset columns) {
      const Offset rows = source.height() - place;
      updated_entries += columns * (is_triangle(type) ? rows : 2 * rows - columns);
    });
    operations += panel_operations(source, type) + 2.0 * source.width * static_cast<double>(updated_entries);
  }
  return operations / 1e9 * (has_complex_values(type) ? 4 : 1);
}

}  // namespace vost
