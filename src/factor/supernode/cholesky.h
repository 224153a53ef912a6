// One supernode of a Cholesky factorization A = L L^H.
#pragma once

#include <algorithm>
#include <limits>

#include "dense/pivot_kernels.h"
#include "dense/triangular.h"
#include "factor/supernode/kind.h"
#include "records/failure.h"

namespace vost {

// A pivot is a_jj less a sum of squares that is at most a_jj, so rounding leaves a few units of a_jj's last place
// where a singular matrix has a zero pivot. Pivots up to this many of them are zero: a positive definite matrix has
// pivots of at least a_jj / cond(A), so only a matrix within this relative distance of a singular one is refused,
// and a diagonal scaling, however strong, changes nothing.
inline constexpr double kZeroPivotUnits = 64;

template <class T>
class Cholesky : public Assembly<T, Symmetry::kHermitian> {
  using Base = Assembly<T, Symmetry::kHermitian>;

 public:
  using Base::Base;

  // Keeps what each pivot must exceed for factor(), in the scratch: it is measured before any update.
  void assemble(const Panel<T>& target, Scratch& scratch) const {
    Base::assemble(target, scratch);
    constexpr Real<T> kUnits = kZeroPivotUnits * std::numeric_limits<Real<T>>::epsilon();
    Real<T>* const least = static_cast<Real<T>*>(scratch.temp);
    for (Index j = 0; j < target.width; ++j) least[j] = std::max(Real<T>{0}, kUnits * std::real(target.l(j, j)));
  }

  // A -= L L1^H, where L1 are the source's rows among the target's columns.
  void apply(const Update<T>& update, const Panel<T>& target, Scratch& scratch) const {
    const Index inside = scratch.locate(update.rows, target);
    const auto l1 = Operand<T>::of(update.l.row_range(0, inside)).conjugated_if(is_complex<T>);
    subtract_product(update.l, l1, {target.l, scratch.relind, scratch.relind, Needed::kLower}, *scratch.packing);
  }

  // L21 = A21 L11^-H
  PivotCounts factor(const Panel<T>& target, Scratch& scratch) const {
    if (const Index k = dpotf2_vostrel(target.diagonal_block(), static_cast<const Real<T>*>(scratch.temp));
        k < target.width) {
      throw Failure(ErrorCode::kNumerical, kBadPivot, {.pivot_column = target.first + k + 1});
    }
    const auto adjoint = Operand<T>::of(target.diagonal_block()).transposed().conjugated_if(is_complex<T>);
    divide_by_upper(target.below(), adjoint, blas::Diagonal::kStored, *scratch.packing);
    return {};
  }
};

}  // namespace vost
