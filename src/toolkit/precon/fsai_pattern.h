// The pattern of each row of a factorized approximate inverse: from the powers of A, or from its symbolic factor.
#pragma once

#include <span>

#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {

// The columns of one row, in an array that get_row_pat can enlarge.
class RowPattern {
 public:
  explicit RowPattern(Index order);
  ~RowPattern() { std::free(columns_); }
  RowPattern(const RowPattern&) = delete;
  RowPattern& operator=(const RowPattern&) = delete;

  std::span<Index> columns() const { return span_of(columns_, size_); }
  Index size() const { return size_; }

  // Drops the columns from there on.
  void truncate(Index size) { size_ = size; }
  void append(Index col);
  // first .. last - 1
  void assign_range(Index first, Index last, Index order);
  void assign_symbolic(const smat* S, Index row, Index off, int kind);
  // Makes room for two more.
  void expect_pair();

 private:
  unsigned room_;
  Index* columns_;
  Index size_ = 0;
};

// The pattern S from which get_row_pat reads.
Owned<smat> symbolic_inverse_pattern(const smat* A, int kind);

// Follows the powers of A from a row, and keeps the columns with the heaviest products.
class ExponentPattern {
 public:
  struct Rules {
    int level;
    double drop_threshold, cap_factor, cap_exponent;
  };
  // The last two are the pairs of rows, which the caller goes on adding to.
  ExponentPattern(const smat* A, Rules rules, const perm* first_col, const bitvec* singles, const bitvec* perturbed);

  void fill_row_pattern(Index i, RowPattern& J);

 private:
  Index cap(Index distance) const;
  void expand(Index i, Index first, Index cap, RowPattern& J);
  void spread(Index col, double weight, Index first, RowPattern& J);
  void close_pairs(Index i, RowPattern& J);
  void keep_heaviest(Index cap, RowPattern& J);

  const smat* A_;
  Rules rules_;
  const perm* first_col_;
  const bitvec *singles_, *perturbed_;
  Owned<smat> At_;
  // A's size unit. The weights are products of entries, taken in it so that they neither overflow nor vanish.
  double unit_;

  // Between rows all weights are 0, and nothing is touched.
  Array<double> weights_, previous_weights_;
  Array<Index> touched_;
  Array<int> reached_at_;  // the last level that reached a column, or 0
  int level_ = 0;

  Array<bool> ends_pair_;  // for the rows that are done
  Array<Index> earlier_;
  Array<double> ranking_;
};

}  // namespace vost::toolkit
