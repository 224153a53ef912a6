// The columns of a growing factor whose remaining rows can still change places.
//
// A delayed row goes behind all others, so the order grows to at most 2n extended positions. With d rows delayed, the
// row at extended position q would be eliminated at position q - d. Columns store extended positions until a row is
// eliminated, and its final position afterwards. They stay sorted, so a row that is eliminated stands first among the
// remaining ones of every column.
#pragma once

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/ldlt_factor.h"

namespace vost::toolkit {

template <class T>
class MovableColumns {
 public:
  // The order, p[row] = position, is changed as rows move.
  MovableColumns(const smat* A, perm* order)
      : n_(A->m), position_(order->p), row_at_(2 * Offset{n_}), next_(n_), users_(n_), L_(n_, n_, first_room(A)) {
    for (Index r = 0; r < n_; ++r) row_at_[position_[r]] = r;
  }

  Index delays() const { return delays_; }
  // The row of A that would be eliminated at position k, and the extended positions of all rows.
  Index row_at(Index k) const { return row_at_[k + delays_]; }
  const Index* extended_positions() const { return position_; }
  MatrixBuilder<T>& builder() { return L_; }

  // Calls update(j, rest) for each column j with an entry in row k, where rest starts at that entry. Only row k - 1 may
  // still be waiting before it.
  template <class Update>
  void for_each_user(Index k, Update update) const {
    for (const Index j : users_[row_at(k)]) {
      SparseRow<const T> rest = remaining(j);
      if (rest.cols[0] < k + delays_) rest = rest.from(slots_per_row(rest.cols));
      TOOLKIT_ASSERT_AS(rest.cols[0] == k + delays_, "GET_JA_GE_K (L, first_nL) == k_ind");
      update(j, rest);
    }
  }

  // Makes the last stored column, j, known to the rows in which it has entries.
  void enter(Index j) {
    next_[j] = L_.matrix()->ia[j];
    const std::span<const Index> rows = remaining(j).cols;
    for (std::size_t s = 0; s < rows.size(); s += slots_per_row(rows)) {
      Array<Index>& users = users_[row_at_[rows[s]]];
      if (users.empty()) users.reserve(kFirstUsers);
      users.push_back(j);
    }
  }

  // Gives the first remaining row its final position, k.
  void retire(Index k) {
    const Index r = row_at(k);
    for (const Index j : users_[r]) {
      const Index slots = slots_per_row(remaining(j).cols);
      L_.matrix()->ja[next_[j]] = k;
      next_[j] += slots;
    }
    Array<Index>().swap(users_[r]);
    position_[r] = k;
  }

  // Sends the first remaining row, at k, behind all others.
  void delay(Index k) {
    const Index r = row_at(k);
    const Index last = n_ + delays_;
    relabel(r, k + delays_, last);
    position_[r] = last;
    row_at_[last] = r;
    ++delays_;
  }

  // Exchanges two remaining rows.
  void exchange(Index k1, Index k2) {
    const Index r1 = row_at(k1);
    const Index r2 = row_at(k2);
    const Index q1 = position_[r1];
    const Index q2 = position_[r2];
    // A column may hold both rows, so one of them steps aside first.
    constexpr Index kAside = kSecondSlot - 1;
    relabel(r1, q1, kAside);
    relabel(r2, q2, q1);
    relabel(r1, kAside, q2);
    std::swap(position_[r1], position_[r2]);
    std::swap(row_at_[q1], row_at_[q2]);
  }

 private:
  static constexpr std::size_t kFirstUsers = 14;

  SparseRow<const T> remaining(Index j) const {
    const smat* const L = L_.matrix();
    return {span_of(L->ja + next_[j], L->ia[j + 1] - next_[j]), as<T>(L->a) + next_[j]};
  }

  // Gives row r another extended position in all its columns.
  void relabel(Index r, Index from, Index to) {
    smat* const L = L_.matrix();
    for (const Index j : users_[r]) {
      const std::span<const Index> rows = remaining(j).cols;
      const Index slots = slots_per_row(rows);
      const Index old_place = next_[j] + static_cast<Index>(std::ranges::find(rows, from) - rows.begin());
      Index new_place = L->ia[j + 1];
      while (new_place > next_[j] && L->ja[new_place - slots] > to) new_place -= slots;
      L->ja[old_place] = to;
      move_before(L->ja, old_place, slots, new_place);
      move_before(as<T>(L->a), old_place, slots, new_place);
    }
  }

  // Takes `count` items out at `from`, and puts them in before the item that now stands at `before`.
  template <class Item>
  static void move_before(Item* items, Index from, Index count, Index before) {
    if (before > from) {
      std::rotate(items + from, items + from + count, items + before);
    } else {
      std::rotate(items + before, items + from, items + from + count);
    }
  }

  Index n_;
  Index delays_ = 0;
  Index* position_;
  Array<Index> row_at_;
  Array<Index> next_;          // by column: where its remaining rows start in L
  Array<Array<Index>> users_;  // by row of A: the columns that have an entry there
  MatrixBuilder<T> L_;
};

}  // namespace vost::toolkit
