// One supernode of a factorization A = L U, with partial or complete pivoting inside its diagonal block.
#pragma once

#include "dense/interchanges.h"
#include "dense/pivot_kernels.h"
#include "dense/triangular.h"
#include "factor/supernode/growth.h"
#include "factor/supernode/kind.h"
#include "factor/supernode/threshold.h"
#include "records/failure.h"

namespace vost {

template <class T>
class Lu : public Assembly<T, Symmetry::kNone> {
 public:
  Lu(const ScaledMatrix& a, const PivotThreshold& threshold)
      : Assembly<T, Symmetry::kNone>(a), perturbation_(perturbation_of<T>(threshold, kZeroReplacementInLu)) {}

  // With 1 for the source's rows among the target's columns and 2 for the rest, the L panel loses (L1; L2) U1, and
  // the U panel the transpose of L1 U2.
  void apply(const Update<T>& update, const Panel<T>& target, Scratch& scratch) const {
    const Index inside = scratch.locate(update.rows, target), beyond = update.rows.size() - inside;
    Index* const columns = scratch.relind;
    subtract_product(update.l, Operand<T>::of(update.u.row_range(0, inside)), {target.l, scratch.relind, columns},
                     *scratch.packing);
    if (beyond == 0) return;

    Index* const rows_of_u = scratch.relind + inside;
    for (Index i = 0; i < beyond; ++i) rows_of_u[i] -= target.width;
    subtract_product(update.u.row_range(inside, beyond), Operand<T>::of(update.l.row_range(0, inside)),
                     {target.u, rows_of_u, columns}, *scratch.packing);
  }

  // P A11 Q = L11 U11, L21 = A21 Q U11^-1 and U12 = L11^-1 P A12. A panel without jpiv gets partial pivoting, which
  // perturbs nothing.
  PivotCounts factor(const Panel<T>& target, Scratch& scratch) const {
    PivotCounts counts;
    if (target.jpiv) {
      counts.perturbed = dgetc2_vostrel(target.diagonal_block(), target.ipiv, target.jpiv,
                                        perturbation_.noting(scratch.replaced, target.first));
      interchange_columns(target.below(), target.jpiv);
    } else if (!dgetrf_vostrel(target.diagonal_block(), target.ipiv)) {
      throw Failure(ErrorCode::kNumerical, kBadPivot);
    }
    const auto block = Operand<T>::of(target.diagonal_block());
    divide_by_upper(target.below(), block, blas::Diagonal::kStored, *scratch.packing);
    interchange_columns(target.u, target.ipiv);
    divide_by_upper(target.u, block.transposed(), blas::Diagonal::kUnit, *scratch.packing);
    counts.weak = weak_pivots_of_lu(target);
    return counts;
  }

 private:
  Perturbation<T> perturbation_;
};

}  // namespace vost
