// Sorts the entries by the factor's columns, then looks their rows up in the row lists.
#include "analysis/entry_map.h"

#include "analysis/buckets.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Offset kSupernodesPerThread = 5'000;

// Leaves each entry's row where its place will be.
EntryMap sort_by_columns(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger) {
  const Structure& structure = analysis.structure;
  const bool triangle = is_triangle(analysis.settings.type);
  const auto entries = [&](auto emit) {
    for (Index j = 0; j < matrix.n; ++j) {
      const Index i = analysis.matching.empty() ? j : analysis.matching[j];
      const Index row = analysis.invp[j];
      // Of a full matrix, L also takes what lies right of the diagonal inside a diagonal block.
      const Index l_end = triangle ? row + 1 : structure.first_column(structure.snode[row] + 1);
      for (Index p = matrix.row_begin(i), end = matrix.row_end(i); p < end; ++p) {
        const Index column = analysis.invp[matrix.column(p)];
        const bool transposed = column >= l_end;
        emit(transposed ? row : column, MapEntry{transposed ? column : row, static_cast<std::uint32_t>(p), transposed});
      }
    }
  };
  EntryMap map;
  fill_buckets(matrix.n, entries, map.start, map.entries, ledger, Block::kStrucFi);
  return map;
}

}  // namespace

EntryMap map_entries(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger) {
  const Structure& structure = analysis.structure;
  EntryMap map = sort_by_columns(analysis, matrix, ledger);
  parallel_ranges(structure.nsuper, kSupernodesPerThread, analysis.settings.threads, [&](Offset begin, Offset end) {
    for (auto s = static_cast<Index>(begin); s < end; ++s) {
      const Supernode node = structure.supernode(s);
      for (MapEntry& entry : map.entries.slice(map.start[node.first], map.start[node.end()])) {
        entry.place = entry.place < node.end() ? entry.place - node.first : node.rows.place_of(entry.place);
      }
    }
  });
  return map;
}

}  // namespace vost
