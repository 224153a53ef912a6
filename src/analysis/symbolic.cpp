// Partitions the columns into supernodes and lays out their row lists and panels.
#include "analysis/symbolic.h"

#include <algorithm>

#include "support/team.h"

namespace vost {
namespace {

// Builds the Structure in three passes that must run in this order: the first numbers the
// supernodes, the second sums their sizes into offsets, and the third writes the row lists at
// those offsets and links each supernode to its parent. The values of snode and parent count from
// 0, whereas xsuper, xlindx, xlnz and the rows in lindx count from 1. A separate function measures
// chains without building a Structure.
constexpr Offset kSupernodesPerTask = 4096;

// Partitions the columns: fills nsuper and snode.
void partition_into_supernodes(Structure& structure, const FactorPattern& pattern, SupernodeStarts given,
                               Index max_width, Ledger& ledger) {
  std::array<Index, std::tuple_size_v<SupernodeStarts> + 1> starts;
  std::ranges::copy(given, starts.begin());
  // The end n is a sentinel: every k is below it, so the walk over the sorted starts halts there
  // at the latest. Starts that repeat, or that equal 0 or n, add no cut.
  starts.back() = structure.n;
  std::ranges::sort(starts);
  auto next_start = starts.begin();

  structure.snode = Array<Index>(ledger, Block::kFactorStructure, structure.n);
  Index s = -1;
  for (Index k = 0, width = 0; k < structure.n; ++k, ++width) {
    while (*next_start < k) ++next_start;
    // At this point width counts the columns that the current supernode already has. With
    // max_width 2 and five chained columns, cuts come at 0, 2 and 4, and snode becomes 0 0 1 1 2.
    if (k == 0 || k == *next_start || width >= max_width || !pattern.chained(k - 1, k)) {
      ++s;
      width = 0;
    }
    structure.snode[k] = s;
  }
  structure.nsuper = s + 1;
}

// Fills the running sums: xsuper, xlindx, xlnz and xunz.
void lay_out(Structure& structure, const FactorPattern& pattern, MatrixType type, Ledger& ledger) {
  const Offset ends = Offset{structure.nsuper} + 1;
  structure.xsuper = Array<Index>(ledger, Block::kFactorStructure, ends);
  structure.xlindx = Array<Offset>(ledger, Block::kFactorStructure, ends);
  structure.xlnz = Array<Offset>(ledger, Block::kFactorStructure, Offset{structure.n} + 1);
  if (!is_triangle(type)) structure.xunz = Array<Offset>(ledger, Block::kFactorStructure, ends, 0);
  structure.xlnz[0] = structure.xlindx[0] = structure.xsuper[0] = 1;

  for (Index s = 0, k = 0; s < structure.nsuper; ++s) {
    // All columns of a supernode take the height of its first, so the panel is a full rectangle.
    // With 4 rows below the first column and a width of 2, the height is 5: xlnz grows by 5 twice,
    // xlindx by 5 once, and xunz by 2 * (5 - 2) = 6.
    const Index first = k, height = pattern.count(first) + 1;
    for (; k < structure.n && structure.snode[k] == s; ++k) structure.xlnz[k + 1] = structure.xlnz[k] + height;
    const Index width = k - first;
    structure.xsuper[s + 1] = k + 1;
    structure.xlindx[s + 1] = structure.xlindx[s] + height;
    if (!is_triangle(type)) structure.xunz[s + 1] = structure.xunz[s] + Offset{width} * (height - width);
    structure.max_width = std::max(structure.max_width, width);
    structure.max_height = std::max(structure.max_height, height);
  }
}

// Fills lindx and parent.
void list_rows(Structure& structure, const FactorPattern& pattern, int threads, Ledger& ledger) {
  structure.lindx = Array<Index>(ledger, Block::kFactorStructure, structure.xlindx[structure.nsuper] - 1);
  structure.parent = Array<Index>(ledger, Block::kFactorStructure, structure.nsuper);
  // Each supernode writes only its own slice of lindx and its own entry of parent, so the chunks
  // need no locking.
  parallel_chunks(structure.nsuper, kSupernodesPerTask, threads, [&](Index begin, Index end) {
    for (Index s = begin; s < end; ++s) {
      const Index first = structure.first_column(s), row_below = pattern.parent(structure.first_column(s + 1) - 1);
      Index* const list = &structure.lindx[structure.xlindx[s] - 1];
      list[0] = first + 1;
      std::ranges::transform(pattern.rows(first), list + 1, [](Index row) { return row + 1; });
      structure.parent[s] = row_below == kNoParent ? kNoSupernode : structure.snode[row_below];
    }
  });
}

}  // namespace

Structure symbolic_factorization(const FactorPattern& pattern, SupernodeStarts starts, const Settings& settings,
                                 Ledger& ledger) {
  Structure structure;
  structure.n = pattern.size();
  partition_into_supernodes(structure, pattern, starts, settings.analysis.max_width, ledger);
  lay_out(structure, pattern, settings.type, ledger);
  list_rows(structure, pattern, settings.threads, ledger);
  return structure;
}

Index longest_chain(const FactorPattern& pattern, Index columns, Index passed_over) {
  Index longest = 1;
  for (Index k = 1, length = 1; k < columns; ++k) {
    if (k == passed_over) continue;
    // After a skipped column the length carries on: if it is 3 before the skip and k is chained to
    // k - 1, it becomes 4.
    length = pattern.chained(k - 1, k) ? length + 1 : 1;
    longest = std::max(longest, length);
  }
  return longest;
}

}  // namespace vost
