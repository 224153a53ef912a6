// The columns of a growing triangular factor whose rows stay in place, so that each column can be stored sorted.
#pragma once

#include <utility>

#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/ldlt_factor.h"

namespace vost::toolkit {

// Each column waits in a chain at the row of its next entry, so that row k finds the columns that update it without a
// search. The rows of an upper factor serve as its columns.
class SortedColumns {
 public:
  explicit SortedColumns(const smat* A) : next_(A->m), link_(A->m, kEndOfChain), L_(A->m, A->m, first_room(A)) {}

  // The entries of column j in the rows that have not been passed.
  SparseRow<const double> remaining(Index j) const {
    const smat* const L = L_.matrix();
    return {span_of(L->ja + next_[j], L->ia[j + 1] - next_[j]), L->a + next_[j]};
  }

  // Calls update(j, remaining(j)) for the columns that wait at row k, the latest arrival first, and moves them on.
  template <class Update>
  void pass_row(Index k, Update update) {
    for (Index j = std::exchange(link_[k], kEndOfChain); j != kEndOfChain;) {
      const SparseRow<const double> rest = remaining(j);
      update(j, rest);
      const Index following = link_[j];
      next_[j] += slots_per_row(rest.cols);
      wait(j);
      j = following;
    }
  }

  // Stores column k, or the pair k and k + 1, with the given rows, which it sorts. Row k must have been passed.
  void append(Index k, std::span<Index> rows, const SparseColumn<double>& w, double factor) {
    append_column(L_, rows, w, factor);
    enter(k);
  }
  void append(Index k, std::span<Index> rows, const SparseColumn<double>& w1, const SparseColumn<double>& w2,
              const PivotBlock<double>& block) {
    append_columns(L_, rows, w1, w2, block);
    enter(k);
  }

  // w -= L D l^T for the columns with an entry l in row k. E may be null if there are no 2x2 pivots.
  void apply_updates(SparseColumn<double>& w, Index k, const vec* D, const vec* E = nullptr) {
    pass_row(
        k, [&](Index j, SparseRow<const double> rest) { subtract_update(w, rest, D->v + j, E ? E->v + j : nullptr); });
  }

  smat* finish() { return L_.finish(); }

 private:
  static constexpr Index kEndOfChain = -1;

  void enter(Index k) {
    next_[k] = L_.matrix()->ia[k];
    wait(k);
  }

  void wait(Index j) {
    const std::span<const Index> rows = remaining(j).cols;
    if (!rows.empty()) link_[j] = std::exchange(link_[rows[0]], j);
  }

  Array<Index> next_;  // by column: where its remaining entries start
  Array<Index> link_;  // for a row still ahead, the head of its chain; for a stored column, its successor in one
  MatrixBuilder<double> L_;
};

}  // namespace vost::toolkit
