// The rules that every phase relies on when it walks the caller's compressed rows, in the form that a team tests. The
// input check runs them, or else the first solve, as it multiplies.
#pragma once

#include <algorithm>

#include "records/matrix.h"

namespace vost {

// The rules of check_stored_rows (records/structure_check.h) as a team tests them, a share of the rows each: every row
// starts within the entries, and holds columns that rise strictly within 1 .. n, with the diagonal where the type needs
// it, and none before it in a triangle. They say only whether the rules hold; the serial search names the defect.
class RowRules {
 public:
  RowRules(MatrixType type, const CsrMatrix& matrix)
      : matrix_(matrix),
        last_(matrix.ia && matrix.n >= 1 ? matrix.ia[matrix.n] : 0),
        needs_diagonal_(!is_unsymmetric(type)),
        triangle_(is_triangle(type)) {}

  // Whether the arrays are there and the first row starts at 1, which every share relies on.
  bool hold_at_start() const { return matrix_.ia && matrix_.ja && matrix_.n >= 1 && matrix_.ia[0] == 1; }

  // Whether rows begin .. end - 1 keep them. Their starts are checked before any column is read. Then one loop without
  // branches compares every column with the one before, and the first of each row, which need not exceed the last of
  // the row before, is excused; and each row's first, last and diagonal are checked.
  bool kept_by(Offset begin, Offset end) const {
    const Index *const ia = matrix_.ia, *const ja = matrix_.ja;
    for (Offset row = begin; row < end; ++row) {
      if (!(1 <= ia[row] && ia[row] <= ia[row + 1] && ia[row + 1] <= last_)) return false;
    }
    if (begin == end) return true;
    const Offset first = ia[begin] - 1, last = ia[end] - 1;  // the entries, counting from 0
    Offset falls = 0;
    for (Offset k = first + 1; k < last; ++k) falls += ja[k] <= ja[k - 1];
    for (Offset row = begin; row < end; ++row) {
      const Offset start = ia[row] - 1, stop = ia[row + 1] - 1;
      const Index diagonal = static_cast<Index>(row) + 1;
      if (start == stop) {
        if (needs_diagonal_) return false;
        continue;
      }
      if (start > first) falls -= ja[start] <= ja[start - 1];
      if (ja[start] < 1 || ja[stop - 1] > matrix_.n) return false;
      if (triangle_ && ja[start] != diagonal) return false;
      if (needs_diagonal_ && !triangle_ && !std::binary_search(ja + start, ja + stop, diagonal)) return false;
    }
    return falls == 0;
  }

 private:
  CsrMatrix matrix_;
  Index last_;
  bool needs_diagonal_;
  bool triangle_;
};

}  // namespace vost
