// The rules for compressed rows, in the order in which they are reported.
#include "records/structure_check.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>

#include "records/row_rules.h"
#include "support/team.h"
#include "support/text.h"

namespace vost {
namespace {

// Tests the row starts and column numbers of a compressed matrix and describes the first broken
// rule as a Defect, or returns nothing if the rules hold. The checks run in a fixed order and stop
// at the first defect, since later ones index the arrays on the strength of what earlier ones
// established. Symmetry is tested last and only for analysis. With a thread count, a team first
// gives a plain yes or no, and the serial checks run after a no to find what to report.
constexpr char kCountFromOne[] = "; ia and ja count from 1";

// The columns of a row, counting from 1.
std::span<const Index> columns_of(const CsrMatrix& matrix, Index row) {
  // `row` counts from 0 although the columns in the span count from 1, so callers that count rows
  // from 1 pass row - 1.
  return {matrix.ja + matrix.row_begin(row), matrix.ja + matrix.row_end(row)};
}

std::optional<Defect> check_column_range(const CsrMatrix& matrix) {
  const Index* end = matrix.ja + matrix.nnz();
  const Index* bad = std::find_if(matrix.ja, end, [&](Index column) { return column < 1 || column > matrix.n; });
  if (bad == end) return std::nullopt;
  const auto position = static_cast<Index>(bad - matrix.ja) + 1;
  // The number of row starts at or below the position is the row, counting from 1. With ia = {1,
  // 3, 4}, position 3 has two such starts and lies in row 2. Empty rows that share a start are
  // passed over. The search needs sorted starts, which check_row_starts has ensured.
  const auto row = static_cast<Index>(std::upper_bound(matrix.ia, matrix.ia + matrix.n, position) - matrix.ia);
  // An index of 0 is most often one that counts from 0.
  return Defect{DefectCode::kColumnRange,
                formatted("CSR column index out-of-bounds; first error at position %d (index: %d)%s", position, *bad,
                          *bad == 0 ? kCountFromOne : ""),
                row};
}

// This rule names the last row that breaks it.
std::optional<Defect> check_column_order(const CsrMatrix& matrix) {
  for (Index row = matrix.n; row >= 1; --row) {
    const auto columns = columns_of(matrix, row - 1);
    // greater_equal also catches a column that appears twice. Rows with fewer than two entries
    // pass.
    if (std::ranges::adjacent_find(columns, std::greater_equal{}) == columns.end()) continue;
    return Defect{DefectCode::kColumnOrder, formatted("Column indices in row %d not strictly increasing", row), row};
  }
  return std::nullopt;
}

std::optional<Defect> check_diagonal(const CsrMatrix& matrix) {
  for (Index row = 1; row <= matrix.n; ++row) {
    const auto columns = columns_of(matrix, row - 1);
    if (std::ranges::find(columns, row) != columns.end()) continue;
    return Defect{DefectCode::kNoDiagonal, formatted("Missing diagonal element; first error in row %d", row), row};
  }
  return std::nullopt;
}

std::optional<Defect> check_triangle(const CsrMatrix& matrix) {
  for (Index row = 1; row <= matrix.n; ++row) {
    // With the columns increasing, a first entry on the diagonal leaves none below it. front()
    // needs a row that is not empty, which check_diagonal has to establish beforehand.
    if (columns_of(matrix, row - 1).front() == row) continue;
    return Defect{DefectCode::kBelowDiagonal,
                  formatted("Matrix is not given in upper triangular form. First offending row: %d", row), row};
  }
  return std::nullopt;
}

Defect unmirrored(Index row, Index column) {
  return {DefectCode::kArgument,
          formatted("Pattern is not symmetric: entry (%d, %d) has no mirror image", row + 1, column + 1), row + 1};
}

// Rows are sorted, so going down the rows meets the mirror images in each other row from left to right.
std::optional<Defect> check_symmetry(const CsrMatrix& matrix, Ledger& ledger) {
  // next[r] is the first entry of row r that no earlier row has matched. It cannot run past the
  // row, because the diagonal entry stops it.
  Array<Index> next(ledger, Block::kAnalysisWork, matrix.n);
  for (Index row = 0; row < matrix.n; ++row) next[row] = matrix.row_begin(row);
  for (Index row = 0; row < matrix.n; ++row) {
    // Earlier rows have consumed the entries left of the diagonal that have mirror images. One
    // still waiting here has none: rows {1} and {1, 2} report entry (2, 1).
    if (const Index column = matrix.column(next[row]); column < row) return unmirrored(row, column);
    for (Index entry = next[row] + 1; entry < matrix.row_end(row); ++entry) {
      const Index column = matrix.column(entry);
      const Index mirror = matrix.column(next[column]++);
      // The entry waiting in row `column` should lie in column `row`. A smaller one was never
      // matched by its own row, so it is the one at fault; a larger one shows that the mirror of
      // (row, column) is absent.
      if (mirror < row) return unmirrored(column, mirror);
      if (mirror > row) return unmirrored(row, column);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Defect> check_row_starts(const CsrMatrix& matrix) {
  if (!matrix.ia || !matrix.ja) return Defect{DefectCode::kArgument, "Invalid NULL pointer argument"};
  if (matrix.n < 1) {
    return Defect{DefectCode::kArgument, formatted("Invalid dimension argument: %d (required: >1)", matrix.n)};
  }
  // The range takes in all n + 1 starts, so a defect in the closing one is reported as row index n
  // + 1.
  const Index* end = matrix.ia + matrix.n + 1;
  const auto defect_at = [&](const Index* start, const char* rule) {
    const auto row = static_cast<Index>(start - matrix.ia) + 1;
    return Defect{DefectCode::kRowStarts, formatted("CSR pointer array %sfirst error at row index %d", rule, row), row};
  };
  if (const Index* bad = std::find_if(matrix.ia, end, [](Index start) { return start < 1; }); bad != end) {
    Defect defect = defect_at(bad, "entry not ge 1;");
    if (*bad == 0) defect.message += kCountFromOne;
    return defect;
  }
  // Equal neighbours are allowed, as they mark an empty row. For ia = {1, 4, 3} the first start
  // below its predecessor is the third, reported as row index 3.
  if (const Index* bad = std::is_sorted_until(matrix.ia, end); bad != end) return defect_at(bad, "not monotonic; ");
  return std::nullopt;
}

std::optional<Defect> check_structural(MatrixType type, const CsrMatrix& matrix) {
  auto defect = check_row_starts(matrix);
  if (!defect) defect = check_column_range(matrix);
  if (!defect) defect = check_column_order(matrix);
  if (!defect && !is_unsymmetric(type)) defect = check_diagonal(matrix);
  if (!defect && is_triangle(type)) defect = check_triangle(matrix);
  return defect;
}

std::optional<Defect> check_stored_rows(MatrixType type, const CsrMatrix& matrix, KnownRows known) {
  // A null `ia` passes this line so that check_row_starts can report it.
  if (matrix.ia && matrix.ia[0] > 1) return Defect{DefectCode::kRowStarts, "CSR pointer array does not start at 1", 1};
  if (known == KnownRows::kStructural) return std::nullopt;
  return check_structural(type, matrix);
}

// Whether the rules hold, by a team that shares the rows.
bool keeps_row_rules(MatrixType type, const CsrMatrix& matrix, int threads) {
  constexpr Offset kRowsPerThread = 1 << 14;
  const RowRules rules(type, matrix);
  if (!rules.hold_at_start()) return false;
  std::atomic<bool> kept{true};
  parallel_ranges(matrix.n, kRowsPerThread, threads, [&](Offset begin, Offset end) {
    // The flag only ever goes from true to false, so it does not matter which thread stores first.
    if (!rules.kept_by(begin, end)) kept.store(false, std::memory_order_relaxed);
  });
  return kept.load();
}

std::optional<Defect> check_stored_rows(MatrixType type, const CsrMatrix& matrix, int threads, KnownRows known) {
  if (known == KnownRows::kUnchecked && keeps_row_rules(type, matrix, threads)) return std::nullopt;
  // KnownRows does not convert to int, so this calls the serial overload, not itself.
  return check_stored_rows(type, matrix, known);
}

std::optional<Defect> check_for_analysis(MatrixType type, const CsrMatrix& matrix, Ledger& ledger, KnownRows known) {
  auto defect = check_stored_rows(type, matrix, known);
  // check_symmetry uses columns as indices into its cursors and counts on sorted rows with a
  // diagonal, so it must wait until those rules are known to hold.
  if (!defect && !is_triangle(type) && !is_unsymmetric(type)) defect = check_symmetry(matrix, ledger);
  return defect;
}

}  // namespace vost
