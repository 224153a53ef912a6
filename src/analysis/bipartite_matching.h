// Matchings of rows to columns that bring large entries onto the diagonal, and the scalings that certify them.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "analysis/buckets.h"

namespace vost {

inline constexpr Index kUnmatched = -1;

// A weighted bipartite graph, as compressed rows that count from 0.
struct WeightedRows {
  struct Entry {
    Index column;
    double weight;
  };

  Index rows = 0;
  Index columns = 0;
  Array<Offset> start = {};
  Array<Entry> entries = {};

  std::span<const Entry> row(Index i) const { return entries.slice(start[i], start[i + 1]); }
};

// for_each_entry(add) calls add(row, column, weight). The order within a row decides between equal weights.
template <class Entries>
WeightedRows weighted_rows(Index rows, Index columns, Entries&& for_each_entry, Ledger& ledger) {
  WeightedRows result{rows, columns};
  const auto entries = [&](auto emit) {
    for_each_entry([&](Index i, Index j, double weight) { emit(i, WeightedRows::Entry{j, weight}); });
  };
  fill_buckets(rows, entries, result.start, result.entries, ledger, Block::kMatchingDuals);
  return result;
}

// The same from add(row, column, modulus), with the weights log(modulus). Zeros, infinities and NaNs are left out.
template <class Entries>
WeightedRows log_moduli(Index rows, Index columns, Entries&& for_each_entry, Ledger& ledger) {
  const auto logarithms = [&](auto add) {
    for_each_entry([&](Index i, Index j, double modulus) {
      if (modulus > 0 && std::isfinite(modulus)) add(i, j, std::log(modulus));
    });
  };
  return weighted_rows(rows, columns, logarithms, ledger);
}

// The functions that match by weight leave duals in u and v: u[i] + v[j] >= weight. Those that match by product leave
// the logarithms of scaling factors: |a_ij| exp(u[i] + v[j]) <= 1. Both hold with equality on the matched entries,
// unless the matrix is large and structurally singular.
struct Assignment {
  std::vector<Index> row_of;               // each column, or kUnmatched
  std::vector<double> u;                   // by row
  std::vector<double> v;                   // by column
  std::vector<Index> unmatched_rows = {};  // increasing: those for which no path was found, whatever completes them
};

// The maximum-product matching of a square matrix, given its log_moduli, completed to a permutation.
Assignment max_product_matching(WeightedRows moduli, Ledger& ledger);

// The same from the columns' side, with costs relative to the rows' largest moduli. Here u[j] belongs to the row that
// is matched to column j.
Assignment max_product_matching_by_columns(const WeightedRows& moduli, Ledger& ledger);

// The maximum-weight matching of a matrix of any shape, starting from the given column duals if there are any.
Assignment max_weight_matching(const WeightedRows& weights, std::span<const double> column_duals, Ledger& ledger);

// The maximum-product matching by way of max_weight_matching. It is not completed.
Assignment shifted_product_matching(WeightedRows moduli, std::span<const double> column_duals, Ledger& ledger);

// Gives every unmatched column of a square matrix an unmatched row. Column j follows the chain from row j to the
// column that holds it, on to the row of that column's number, and so on, and takes the unmatched row where the chain
// ends: its own number if row j is unmatched.
void expand_matching(std::span<Index> row_of);

// Sets all logarithms to zero if a product of two factors could overflow, and says whether it did so.
bool drop_extreme_scalings(std::span<double> u, std::span<double> v);

}  // namespace vost
