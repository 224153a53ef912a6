// One supernode of a Cholesky factorization A = L L^H.
#pragma once

#include "factor/dense/pivot_kernels.h"
#include "factor/dense/triangular.h"
#include "factor/supernode/steps.h"
#include "records/failure.h"

namespace vost {

template <class T>
class Cholesky : public Assembly<T, Symmetry::kHermitian> {
 public:
  using Assembly<T, Symmetry::kHermitian>::Assembly;

  // A -= L L1^H, where L1 are the source's rows among the target's columns.
  void apply(const Update<T>& update, const Panel<T>& target, Scratch& scratch) const {
    const Index inside = scratch.locate(update.rows, target);
    const auto l1 = Operand<T>::of(update.l.row_range(0, inside)).conjugated_if(is_complex<T>);
    subtract_product(update.l, l1, {target.l, scratch.relind, scratch.relind, Needed::kLower}, *scratch.packing);
  }

  // L21 = A21 L11^-H
  PivotCounts factor(const Panel<T>& target, Scratch& scratch) const {
    if (!dpotf2_vostrel(target.diagonal_block())) throw Failure(ErrorCode::kNumerical, kBadPivot);
    const auto adjoint = Operand<T>::of(target.diagonal_block()).transposed().conjugated_if(is_complex<T>);
    divide_by_upper(target.below(), adjoint, blas::Diagonal::kStored, *scratch.packing);
    return {};
  }
};

}  // namespace vost
