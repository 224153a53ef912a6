// One supernode of the selected inversion of A = L D L^T, with diagonal or Bunch-Kaufman pivots.
#pragma once

#include "dense/block_diagonal.h"
#include "inverse/dense_inverse.h"
#include "inverse/scratch.h"
#include "records/settings.h"
#include "records/supernode.h"

namespace vost {

template <class T>
class LdltInverse {
 public:
  using Value = T;
  static constexpr int kSides = 1;

  explicit LdltInverse(Pivoting pivoting) : pivoting_(pivoting) {}

  // With P A11 P^T = L11 D L11^T: A21 A11^-1 = L21 L11^-1 P, and A11^-1 = P^T L11^-T D^-1 L11^-1 P.
  void invert_own_block(const Panel<T>& panel, const InverseScratch<T>& scratch) const {
    const MatrixView<T> block = panel.diagonal_block();
    if (panel.width == 1) {
      block(0, 0) = T{1} / block(0, 0);
      return;
    }
    const auto l11 = Operand<T>::of(unit_factor(panel, scratch));
    const MatrixView<T> inverse = identity_in(scratch.temp_xgetci, panel.width);
    divide_by_upper(inverse, l11.transposed(), blas::Diagonal::kUnit, *scratch.packing);
    divide_by_diagonal<false>(inverse, BlockDiagonal<T>::of(block, panel.ipiv));
    for (const MatrixView<T>& x : {inverse, panel.below()}) {
      divide_by_lower(x, l11, blas::Diagonal::kUnit, *scratch.packing);
      undo_column_interchanges(x, panel.ipiv);
    }
    undo_row_interchanges(inverse, panel.ipiv);
    copy_block(inverse, block);
  }

 private:
  MatrixView<const T> unit_factor(const Panel<T>& panel, const InverseScratch<T>& scratch) const {
    if (pivoting_ == Pivoting::kDiagonal) return panel.diagonal_block();
    const MatrixView<T> l11 = packed_view(scratch.square, panel.width, panel.width);
    unit_factor_of_bunch_kaufman(panel.diagonal_block(), panel.ipiv, l11);
    return l11;
  }

  Pivoting pivoting_;
};

}  // namespace vost
