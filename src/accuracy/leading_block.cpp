// The leading block, row by row.
#include "accuracy/leading_block.h"

#include <algorithm>

namespace vost {

// Two passes over the first `order` rows: the first counts the entries kept in each row, which
// sizes the arrays exactly, and the second copies them in the same order, so both must apply the
// same column test.
LeadingBlock::LeadingBlock(const SparseOperator& a, Index order, Ledger& ledger)
    : order_(order),
      width_(has_complex_values(a.type) ? 2 : 1),
      ia_(ledger, Block::kRefinementVectors, Offset{order} + 1) {
  const CsrMatrix& matrix = a.matrix;
  // Row starts count from 1: rows that keep 2 and 1 entries give 1, 3, 4, hence the size 4 - 1 = 3
  // below.
  ia_[0] = 1;
  for (Index i = 0; i < order; ++i) {
    Index kept = 0;
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) kept += matrix.column(k) < order;
    ia_[i + 1] = ia_[i] + kept;
  }
  ja_ = Array<Index>(ledger, Block::kRefinementVectors, ia_[order] - 1);
  values_ = Array<double>(ledger, Block::kRefinementVectors, width_ * ja_.size());
  const double* const values = matrix.values<double>();
  for (Index i = 0, entry = 0; i < order; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      if (matrix.column(k) >= order) continue;
      ja_[entry] = matrix.ja[k];
      // A complex value is two adjacent doubles, so both offsets scale by the width.
      std::copy_n(values + width_ * k, width_, values_.data() + width_ * entry);
      ++entry;
    }
  }
}

}  // namespace vost
