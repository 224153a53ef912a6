// The entries of A are known from the entry map, and their places in the factor are found by binary search.
#include "inverse/write_back.h"

#include <algorithm>

#include "solve/solve.h"
#include "support/team.h"

namespace vost {
namespace {

// Counted in columns of the factor: with n = 5000 there are three tasks, and the last covers
// columns 4096 to 4999.
constexpr Offset kColumnsPerTask = 2048;
constexpr Offset kValuesPerThread = 1 << 16;
constexpr Index kUnitVectors = 64;  // solved for at once

}  // namespace

template <class T>
WriteBack<T>::WriteBack(const Analysis& analysis, const Factor& factor, int threads, const WorkArrays& work,
                        Ledger& ledger)
    : analysis_(analysis), scaling_(factor.scaling(analysis)), threads_(threads) {
  // Without a matching, rows and columns share invp, so factor_row_ and missing_ both stay empty
  // and run() takes its entries from the panels alone.
  if (analysis.matching.empty()) return;
  factor_row_ = work.allocate<Index>("INV_MC64PERM", analysis.n());
  // This inverts input_row and has to come before find_missing(), which reaches factor_row_
  // through places().
  for (Index k = 0; k < analysis.n(); ++k) factor_row_[analysis.input_row(k)] = k;
  find_missing(factor);
  solve_for_missing(factor, ledger);
}

template <class T>
void WriteBack<T>::run(const FactorPanels<const T>& inverse, const PivotCorrection<T>& correction, T* a) const {
  for_each_entry([&](const Entry& entry, int) {
    const T* const z = find(inverse, entry);
    // Entries without a place are left to the loop over missing_ below.
    if (!z) return;
    if (correction.empty()) {
      a[entry.index] = scaled(*z, entry);
    } else {
      const auto [p, q] = places(entry);
      // The correction is in terms of Z, so it is added before the scaling.
      a[entry.index] = scaled(*z + correction.at(p, q), entry);
    }
  });
  for (const SolvedEntry& entry : missing_) {
    if (correction.empty()) {
      a[entry.index] = entry.value;
    } else {
      const auto [p, q] = places(entry);
      // The solved value is already an entry of A^-1, so only the correction still needs scaling.
      a[entry.index] = entry.value + scaled(correction.at(p, q), entry);
    }
  }
}

template <class T>
T WriteBack<T>::scaled(T z, const Entry& entry) const {
  // Rows of A^-1 belong to columns of A, hence the column factor for entry.row and the row factor
  // for entry.column.
  return scaling_.applies() ? z * scaling_.of_column(entry.row) * scaling_.of_row(entry.column) : z;
}

// Calls visit(entry, thread), on the team. Of a triangle, an entry may come as its mirror image.
template <class T>
template <class Visitor>
void WriteBack<T>::for_each_entry(Visitor&& visit) const {
  const Structure& structure = analysis_.structure;
  parallel_tasks(ceil_div(Offset{structure.n}, kColumnsPerTask), threads_, [&](Offset task, int thread) {
    const Offset end = std::min<Offset>((task + 1) * kColumnsPerTask, structure.n);
    for (auto k = static_cast<Index>(task * kColumnsPerTask); k < end; ++k) {
      const RowList rows = structure.supernode(structure.snode[k]).rows;
      for (const MapEntry& mapped : analysis_.entry_map.of(k)) {
        Index row = rows[mapped.place], column = k;
        if (mapped.transposed) std::swap(row, column);
        visit({analysis_.input_row(row), analysis_.input_column(column), static_cast<Index>(mapped.entry)}, thread);
      }
    }
  });
}

// The column p and the row q of the factor whose Z(p, q) gives the entry.
template <class T>
std::pair<Index, Index> WriteBack<T>::places(const Entry& entry) const {
  return {analysis_.invp[entry.row], (factor_row_.empty() ? analysis_.invp : factor_row_)[entry.column]};
}

// Where the entry's value of Z is stored; null if nowhere.
template <class T>
const T* WriteBack<T>::find(const FactorPanels<const T>& panels, const Entry& entry) const {
  const auto [p, q] = places(entry);
  const Index earlier = std::min(p, q), later = std::max(p, q);
  const Panel<const T> panel = panels[analysis_.structure.snode[earlier]];
  // The diagonal block is held in full, so p and q may come in either order here.
  if (later < panel.end()) return &panel.l(p - panel.first, q - panel.first);

  const RowList rows = panel.rows_below();
  const Index place = rows.place_of(later);
  if (place == rows.size() || rows[place] != later) return nullptr;
  // U panels hold Z^T, so an entry with p < q is found there at row q and column p; without a U
  // panel the symmetric mirror image in L serves. If a supernode has columns 4 to 6 and rows 9 and
  // 12 below, (p, q) = (4, 12) gives place 1 and column 0 of U.
  return &(p < q && panel.u.data ? panel.u : panel.below())(place, earlier - panel.first);
}

template <class T>
void WriteBack<T>::find_missing(const Factor& factor) {
  const FactorPanels<const T> panels(analysis_.structure, factor);
  // One list for each thread lets the team append without locking.
  std::vector<std::vector<SolvedEntry>> found(threads_);
  for_each_entry([&](const Entry& entry, int thread) {
    // Only the presence of a place matters here, not the value in it, so the panels of the factor
    // answer for those of the inverse.
    if (!find(panels, entry)) found[thread].push_back({entry});
  });
  for (const auto& entries : found) missing_.insert(missing_.end(), entries.begin(), entries.end());
  // Puts the entries of a column next to each other, as equal_range() in solve_for_missing()
  // requires.
  std::ranges::sort(missing_, {}, &Entry::column);
}

// Column j of A^-1 solves A x = e(j).
template <class T>
void WriteBack<T>::solve_for_missing(const Factor& factor, Ledger& ledger) {
  if (missing_.empty()) return;
  const Index n = analysis_.n();
  Array<T> storage(ledger, Block::kNumericWork, Offset{n} * kUnitVectors);
  const MatrixView<T> x = packed_view(storage.data(), n, kUnitVectors);
  Workspace workspace;
  Settings settings = factor.settings;
  settings.threads = threads_;
  settings.solve = {.overwrite_b = true};

  for (auto next = missing_.begin(); next != missing_.end();) {
    // The previous batch left its solutions in x, which serves as both right-hand side and result.
    parallel_ranges(storage.size(), kValuesPerThread, threads_,
                    [&](Offset begin, Offset end) { std::fill(x.data + begin, x.data + end, T{0}); });
    std::array<std::span<SolvedEntry>, kUnitVectors> columns;
    Index count = 0;
    // Each pass takes one distinct column with all its entries: sorted columns 3, 3, 5 give two
    // unit vectors, not three. The last batch may hold fewer than kUnitVectors.
    for (; count < kUnitVectors && next != missing_.end(); next += columns[count++].size()) {
      columns[count] = std::ranges::equal_range(next, missing_.end(), next->column, {}, &Entry::column);
      x(next->column, count) = 1;
    }
    solve(analysis_, factor, settings, {count, x.data, x.data}, workspace, ledger);
    for (Index k = 0; k < count; ++k) {
      // The spans refer into missing_ itself, so this stores the values that run() reads.
      for (SolvedEntry& entry : columns[k]) entry.value = x(entry.row, k);
    }
  }
}

template class WriteBack<double>;
template class WriteBack<Complex>;

}  // namespace vost
