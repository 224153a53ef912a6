// The two matchings: each a cheap start that matches most rows, then one path search for every other row.
#include "analysis/bipartite_matching.h"

#include <algorithm>
#include <limits>

#include "analysis/path_search.h"
#include "support/permutation.h"

namespace vost {
namespace {

using Entry = WeightedRows::Entry;

constexpr double kLowest = std::numeric_limits<double>::lowest();  // the dual of an empty row
// Two logarithms below this sum to less than the logarithm of the largest double, so the product
// of their factors stays finite.
constexpr double kLargestLogScaling = 354.891356446692;            // half the logarithm of the largest double

// `count` values, in memory that a failure names.
template <class T>
std::vector<T> values(Offset count, T value) {
  std::vector<T> result;
  // Reserving first lets a failure name the block; the resize then has room and allocates nothing.
  reserve_room(result, count, Block::kMatchingWork);
  result.resize(count, value);
  return result;
}

// With room for every row among the unmatched ones.
Assignment empty_assignment(const WeightedRows& weights) {
  Assignment assignment{values<Index>(weights.columns, kUnmatched), values<double>(weights.rows, kLowest),
                        values<double>(weights.columns, 0.0)};
  reserve_room(assignment.unmatched_rows, weights.rows, Block::kMatchingWork);
  return assignment;
}

// First come, first served: a column that has an owner is left as it is.
bool claim(Assignment& assignment, Index row, Index column) {
  if (assignment.row_of[column] != kUnmatched) return false;
  assignment.row_of[column] = row;
  return true;
}

// Gives the row one of its heaviest entries, if need be by moving the column's owner to another of its own.
// A row that has once failed to move never can, since columns only fill up.
bool reroute(const WeightedRows& costs, Assignment& assignment, Index row, Array<bool>& stuck) {
  for (const Entry& entry : costs.row(row)) {
    // Exact equality is sound here, because u[row] was copied from one of these weights and the
    // column duals are still 0.
    if (entry.weight != assignment.u[row]) continue;
    if (claim(assignment, row, entry.column)) return true;
    const Index owner = assignment.row_of[entry.column];
    if (stuck[owner]) continue;
    for (const Entry& other : costs.row(owner)) {
      if (other.weight == assignment.u[owner] && claim(assignment, owner, other.column)) {
        // The owner already holds its new column, so overwriting its old one loses no match. Say
        // row 0 weighs 5 in columns 0 and 1 and holds column 1. If row 1 has its one entry in
        // column 1, row 0 moves to column 0 and row 1 takes column 1.
        assignment.row_of[entry.column] = row;
        return true;
      }
    }
    stuck[owner] = true;
  }
  return false;
}

// The matching of greatest total weight, with no row dual below `dual_floor`.
Assignment kuhn_munkres(const WeightedRows& costs, double dual_floor, Ledger& ledger) {
  Assignment assignment = empty_assignment(costs);
  LedgerVector<Index> left_over(LedgerAllocator<Index>(ledger, Block::kMatchingWork));
  for (Index row = 0; row < costs.rows; ++row) {
    const Entry* last_heaviest = nullptr;
    for (const Entry& entry : costs.row(row)) {
      // Among equal weights the last one wins, so the order of entries within a row affects the
      // result.
      if (!last_heaviest || entry.weight >= last_heaviest->weight) last_heaviest = &entry;
    }
    // With all column duals at 0, the heaviest weight is the least row dual that satisfies u[i] +
    // v[j] >= weight for the whole row.
    if (last_heaviest) assignment.u[row] = last_heaviest->weight;
    // An empty row is left over too. It has nothing to reroute, so it ends up among the unmatched
    // rows. Both passes go by increasing row, which keeps that list sorted.
    if (!last_heaviest || !claim(assignment, row, last_heaviest->column)) left_over.push_back(row);
  }
  Array<bool> stuck(ledger, Block::kMatchingWork, costs.rows, false);
  for (const Index row : left_over) {
    if (!reroute(costs, assignment, row, stuck)) assignment.unmatched_rows.push_back(row);
  }
  if (!assignment.unmatched_rows.empty()) PathSearch(costs, assignment, dual_floor, ledger).augment();
  return assignment;
}

// The logarithm of each column's largest modulus; 0 for an empty column.
Array<double> column_maxima(const WeightedRows& moduli, Ledger& ledger) {
  Array<double> maxima(ledger, Block::kMatchingWork, moduli.columns, kLowest);
  for (const Entry& entry : moduli.entries) maxima[entry.column] = std::max(maxima[entry.column], entry.weight);
  // The marker must not survive, since the maxima are later subtracted from the column scalings.
  std::ranges::replace(maxima, kLowest, 0.0);
  return maxima;
}

// Sets the row's dual, and tries the entries from its first best one on whose bare weight equals that.
bool start_row(const WeightedRows& weights, Assignment& assignment, Index row) {
  const auto entries = weights.row(row);
  const auto profit = [&](const Entry& entry) { return entry.weight - assignment.v[entry.column]; };
  const auto best = std::ranges::max_element(entries, {}, profit);
  if (best == entries.end()) return false;
  // The greatest weight less its column's dual makes u[row] + v[j] >= weight hold for every entry
  // of the row, which the path search can then build on.
  assignment.u[row] = profit(*best);
  return std::any_of(best, entries.end(), [&](const Entry& entry) {
    return std::abs(entry.weight - assignment.u[row]) < std::numeric_limits<double>::epsilon() &&
           claim(assignment, row, entry.column);
  });
}

}  // namespace

Assignment max_product_matching(WeightedRows moduli, Ledger& ledger) {
  const Array<double> maxima = column_maxima(moduli, ledger);
  double least_cost = 0;
  for (Entry& entry : moduli.entries) {
    // Every weight is now at most 0, and the largest in each column is exactly 0.
    entry.weight -= maxima[entry.column];
    least_cost = std::min(least_cost, entry.weight);
  }
  // With 3 rows and a least weight of -2, the floor is 4 * -2 = -8. The 1.0 makes the sum a
  // double, so it cannot overflow an Index.
  Assignment assignment = kuhn_munkres(moduli, (moduli.rows + 1.0) * least_cost, ledger);

  if (!assignment.unmatched_rows.empty()) expand_matching(assignment.row_of);
  for (const Index k : assignment.unmatched_rows) {
    // Row k and column k were both unmatched and now form a pair without a path behind it, so
    // their duals carry no information. This has to follow the completion and precede the change
    // of sign.
    if (assignment.row_of[k] == k) assignment.u[k] = assignment.v[k] = 0;
  }
  for (Index k = 0; k < moduli.rows; ++k) {
    // From u + v >= log|a| - maximum follows log|a| - u - v - maximum <= 0, hence the signs. For a
    // matched entry of logarithm 1 in a column of maximum 3, the weight is -2; duals -2 and 0
    // become 2 and -3, and 1 + 2 - 3 = 0. One loop serves rows and columns because the matrix is
    // square.
    assignment.u[k] = -assignment.u[k];
    assignment.v[k] = -assignment.v[k] - maxima[k];
  }
  return assignment;
}

Assignment max_product_matching_by_columns(const WeightedRows& moduli, Ledger& ledger) {
  const auto mirrored = [&](auto add) {
    for (Index row = 0; row < moduli.rows; ++row) {
      for (const auto& [column, weight] : moduli.row(row)) add(column, row, weight);
    }
  };
  Assignment of_transpose = max_product_matching(weighted_rows(moduli.columns, moduli.rows, mirrored, ledger), ledger);
  // The transpose's columns are this matrix's rows, so its row_of maps rows to columns and has to
  // be inverted. That needs a full permutation, which max_product_matching delivers. Its row
  // scalings belong to the columns here.
  Assignment assignment{inverse_of(of_transpose.row_of, Block::kMatchingWork), {}, std::move(of_transpose.u)};
  reserve_room(assignment.u, std::ssize(assignment.row_of), Block::kMatchingWork);
  reserve_room(assignment.unmatched_rows, std::ssize(of_transpose.unmatched_rows), Block::kMatchingWork);
  for (const Index row : assignment.row_of) assignment.u.push_back(of_transpose.v[row]);
  // The transpose's unmatched rows are columns here; each is replaced by the row that the
  // completion gave it. This breaks the increasing order, so the list is sorted again.
  for (const Index column : of_transpose.unmatched_rows) assignment.unmatched_rows.push_back(assignment.row_of[column]);
  std::ranges::sort(assignment.unmatched_rows);
  return assignment;
}

Assignment max_weight_matching(const WeightedRows& weights, std::span<const double> column_duals, Ledger& ledger) {
  Assignment assignment = empty_assignment(weights);
  // Without given duals nothing is copied and the zeros stay. There must be no more duals than
  // columns.
  std::ranges::copy(column_duals, assignment.v.begin());
  for (Index row = 0; row < weights.rows; ++row) {
    if (!start_row(weights, assignment, row)) assignment.unmatched_rows.push_back(row);
  }
  PathSearch(weights, assignment, std::nullopt, ledger).augment();
  return assignment;
}

Assignment shifted_product_matching(WeightedRows moduli, std::span<const double> column_duals, Ledger& ledger) {
  double shift = 0;
  for (Index row = 0; row < moduli.rows; ++row) {
    // Starting from 0 keeps a row of negative logarithms from lowering the shift. Without column
    // duals, rows whose largest logarithms are 1.2, -3 and 0.5 add up to 1.7, which is rounded up
    // to 2.
    double largest = 0;
    for (const Entry& entry : moduli.row(row)) {
      largest = std::max(largest, entry.weight + (column_duals.empty() ? 0 : column_duals[entry.column]));
    }
    shift += largest;
  }
  shift = std::ceil(shift);
  // A common shift leaves the ranking of matchings with equally many entries unchanged.
  for (Entry& entry : moduli.entries) entry.weight += shift;

  Assignment assignment = max_weight_matching(moduli, column_duals, ledger);
  // From u + v >= log|a| + shift follows log|a| + (shift - u) - v <= 0, so the shift is taken out
  // through the row factors alone.
  for (double& u : assignment.u) u = shift - u;
  for (double& v : assignment.v) v = -v;
  return assignment;
}

void expand_matching(std::span<Index> row_of) {
  const auto n = static_cast<Index>(row_of.size());
  std::vector<Index> column_of = values<Index>(n, kUnmatched);
  for (Index j = 0; j < n; ++j) {
    if (row_of[j] != kUnmatched) column_of[row_of[j]] = j;
  }
  for (Index j = 0; j < n; ++j) {
    if (row_of[j] != kUnmatched) continue;
    // With row_of = {kUnmatched, 0, kUnmatched}, column 0 tries row 0, finds it held by column 1
    // and takes row 1; column 2 takes row 2. The result is {1, 0, 2}. Since no row is held twice,
    // chains cannot meet or run in a circle, and column_of needs no update.
    for (row_of[j] = j; column_of[row_of[j]] != kUnmatched;) row_of[j] = column_of[row_of[j]];
  }
}

bool drop_extreme_scalings(std::span<double> u, std::span<double> v) {
  const auto is_extreme = [](double logarithm) { return std::abs(logarithm) >= kLargestLogScaling; };
  if (std::ranges::none_of(u, is_extreme) && std::ranges::none_of(v, is_extreme)) return false;
  // One extreme value resets both sides, because the factors of rows and columns are only
  // meaningful together.
  std::ranges::fill(u, 0.0);
  std::ranges::fill(v, 0.0);
  return true;
}

}  // namespace vost
