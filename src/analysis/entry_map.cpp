// Sorts the entries by the factor's columns, then looks their rows up in the row lists.
#include "analysis/entry_map.h"

#include "analysis/buckets.h"
#include "analysis/elimination_order.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Offset kEntriesPerThread = 20'000;
constexpr Offset kSupernodesPerTask = 512;

// Emits the entries in some rows of the factor, each with its row where its place will be.
template <class Emit>
void emit_rows(const Analysis& analysis, const CsrMatrix& matrix, Range rows, Emit emit) {
  const Structure& structure = analysis.structure;
  const bool triangle = is_triangle(analysis.settings.type);
  for (Index row = rows.begin; row < rows.end; ++row) {
    // Of a full matrix, L also takes what lies right of the diagonal inside a diagonal block.
    const Index l_end = triangle ? row + 1 : structure.first_column(structure.snode[row] + 1);
    const Index i = analysis.input_row(row);
    for (Index p = matrix.row_begin(i), end = matrix.row_end(i); p < end; ++p) {
      const Index column = analysis.invp[matrix.column(p)];
      const bool transposed = column >= l_end;
      emit(transposed ? row : column, MapEntry{transposed ? column : row, static_cast<std::uint32_t>(p), transposed});
    }
  }
}

// Calls visit(column, entry) for every entry of the map.
template <class Visitor>
void for_each_mapped(const Analysis& analysis, Visitor&& visit) {
  parallel_ranges(analysis.n(), kEntriesPerThread, analysis.settings.threads, [&](Index begin, Index end) {
    for (Index column = begin; column < end; ++column) {
      for (const MapEntry& entry : analysis.entry_map.of(column)) visit(column, entry);
    }
  });
}

}  // namespace

EntryMap build_entry_map(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger) {
  const Structure& structure = analysis.structure;
  const int threads = threads_for(matrix.nnz(), kEntriesPerThread, analysis.settings.threads);
  Array<Range> leaves(ledger, Block::kAnalysisWork, std::ssize(analysis.domains.leaves));
  std::ranges::transform(analysis.domains.leaves, leaves.begin(), [&](const SupernodeRange& leaf) {
    return Range{structure.first_column(leaf.begin), structure.first_column(leaf.end)};
  });
  // The entries in the rows of a leaf go to the columns of that leaf.
  const auto entries = [&](auto emit) {
    parallel_tasks(std::ssize(leaves), threads, [&](Offset d, int) { emit_rows(analysis, matrix, leaves[d], emit); });
    visit_gaps(leaves, matrix.n, [&](Range gap) { emit_rows(analysis, matrix, gap, emit); });
  };
  EntryMap map;
  fill_buckets(matrix.n, entries, map.start, map.entries, ledger, Block::kFactorStructure);

  parallel_chunks(structure.nsuper, kSupernodesPerTask, threads, [&](Index begin, Index end) {
    for (Index s = begin; s < end; ++s) {
      const Supernode node = structure.supernode(s);
      for (MapEntry& entry : map.entries.slice(map.start[node.first], map.start[node.end()])) {
        entry.place = entry.place < node.end() ? entry.place - node.first : node.rows.place_of(entry.place);
      }
    }
  });
  return map;
}

std::vector<Index> triangle_positions_by_entry(const Analysis& analysis) {
  std::vector<Index> places(analysis.nnz);
  for_each_mapped(analysis,
                  [&](Index, MapEntry entry) { places[entry.entry] = entry.transposed ? -entry.place : entry.place; });
  return places;
}

std::vector<FactorPosition> factor_positions_by_entry(const Analysis& analysis) {
  const Structure& structure = analysis.structure;
  std::vector<FactorPosition> positions(analysis.nnz);
  for_each_mapped(analysis, [&](Index column, MapEntry entry) {
    Offset value = structure.xlnz[column] - 1 + entry.place;
    if (entry.transposed && !is_triangle(analysis.settings.type)) {
      const Supernode node = structure.supernode(structure.snode[column]);
      const Offset columns_before = column - node.first;
      value = structure.l_size() + structure.u_offset(node.index) + columns_before * node.rows_below().size() +
              entry.place - node.width;
    }
    positions[entry.entry] = {column, value};
  });
  return positions;
}

}  // namespace vost
