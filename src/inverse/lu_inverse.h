// One supernode of the selected inversion of A = L U. Partial pivoting is complete pivoting without a jpiv.
#pragma once

#include "inverse/dense_inverse.h"
#include "inverse/scratch.h"
#include "records/supernode.h"

namespace vost {

// Replaces the factors P A Q = L U of a dense block by A^-1 = Q U^-1 L^-1 P. `work` is as large as the block.
template <class T>
void dgetci_vostrel(MatrixView<T> block, const Index* ipiv, const Index* jpiv, T* work, PackingSpace& space) {
  const MatrixView<T> inverse = identity_in(work, block.cols);
  divide_by_upper(inverse, Operand<T>::of(block), blas::Diagonal::kStored, space);
  divide_by_lower(inverse, Operand<T>::of(block), blas::Diagonal::kUnit, space);
  undo_column_interchanges(inverse, ipiv);
  if (jpiv) undo_row_interchanges(inverse, jpiv);
  copy_block(inverse, block);
}

template <class T>
class LuInverse {
 public:
  using Value = T;
  static constexpr int kSides = 2;

  // A21 A11^-1 = L21 L11^-1 P, and (A11^-1 A12)^T = U12^T U11^-T Q^T.
  void invert_own_block(const Panel<T>& panel, const InverseScratch<T>& scratch) const {
    const MatrixView<T> block = panel.diagonal_block();
    if (panel.width == 1) {
      const T inverse = block(0, 0) = T{1} / block(0, 0);
      for (Index i = 0; i < panel.u.rows; ++i) panel.u(i, 0) *= inverse;
      return;
    }
    divide_by_lower(panel.below(), Operand<T>::of(block), blas::Diagonal::kUnit, *scratch.packing);
    undo_column_interchanges(panel.below(), panel.ipiv);
    divide_by_lower(panel.u, Operand<T>::of(block).transposed(), blas::Diagonal::kStored, *scratch.packing);
    if (panel.jpiv) undo_column_interchanges(panel.u, panel.jpiv);
    dgetci_vostrel(block, panel.ipiv, panel.jpiv, scratch.temp_xgetci, *scratch.packing);
  }
};

}  // namespace vost
