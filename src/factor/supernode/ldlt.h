// One supernode of a factorization A = L D L^T or L D L^H, with diagonal or Bunch-Kaufman pivots.
#pragma once

#include "dense/interchanges.h"
#include "dense/pivot_kernels.h"
#include "dense/triangular.h"
#include "factor/supernode/growth.h"
#include "factor/supernode/kind.h"
#include "factor/supernode/threshold.h"

namespace vost {

template <class T, Symmetry kSymmetry>
class Ldlt : public Assembly<T, kSymmetry> {
  static constexpr bool kHermitian = kSymmetry == Symmetry::kHermitian;

 public:
  Ldlt(const ScaledMatrix& a, Pivoting pivoting, const PivotThreshold& threshold)
      : Assembly<T, kSymmetry>(a), pivoting_(pivoting), perturbation_(perturbation_of<T>(threshold)) {}

  // A -= L W^T with W = L1 D, where L1 are the source's rows among the target's columns.
  void apply(const Update<T>& update, const Panel<T>& target, Scratch& scratch) const {
    const Index inside = scratch.locate(update.rows, target);
    const MatrixView<T> w = scratch.block<T>(inside, update.l.cols);
    multiply_by_diagonal<kHermitian>(update.l.row_range(0, inside), update.d, w);
    subtract_product(update.l, Operand<T>::of(w).conjugated_if(kHermitian),
                     {target.l, scratch.relind, scratch.relind, Needed::kLower}, *scratch.packing);
  }

  PivotCounts factor(const Panel<T>& target, Scratch& scratch) const {
    PivotCounts counts;
    counts.perturbed = pivoting_ == Pivoting::kDiagonal ? factor_by_diagonal_pivots(target, scratch)
                                                        : factor_by_bunch_kaufman(target, scratch);
    counts.weak = weak_pivots_of_ldlt(target);
    if constexpr (!is_complex<T>) {
      counts.negative = negative_eigenvalues(BlockDiagonal<T>::of(target.l, target.ipiv), target.width);
      counts.positive = target.width - counts.negative;
    }
    return counts;
  }

 private:
  // L21 = A21 P^T U11^-1
  Index factor_by_diagonal_pivots(const Panel<T>& target, Scratch& scratch) const {
    const Index perturbed =
        ldlt_diagonal_pivoting<T, kHermitian>(target.diagonal_block(), target.ipiv, noting(target, scratch));
    interchange_columns(target.below(), target.ipiv);
    divide_by_upper(target.below(), Operand<T>::of(target.diagonal_block()), blas::Diagonal::kStored, *scratch.packing);
    return perturbed;
  }

  // L21 = A21 P^T L11^-T D^-1
  Index factor_by_bunch_kaufman(const Panel<T>& target, Scratch& scratch) const {
    const Index perturbed =
        dsytf2_vostrel<T, kHermitian>(target.diagonal_block(), target.ipiv, noting(target, scratch));
    if (target.width > 1) {
      const MatrixView<T> l11 = scratch.block<T>(target.width, target.width);
      unit_factor_of_bunch_kaufman(target.diagonal_block(), target.ipiv, l11);
      interchange_columns(target.below(), target.ipiv);
      divide_by_upper(target.below(), Operand<T>::of(l11).transposed().conjugated_if(kHermitian), blas::Diagonal::kUnit,
                      *scratch.packing);
    }
    divide_by_diagonal<kHermitian>(target.below(), BlockDiagonal<T>::of(target.l, target.ipiv));
    return perturbed;
  }

  // Whatever it replaces in this target is written down in the thread's log.
  Perturbation<T> noting(const Panel<T>& target, const Scratch& scratch) const {
    return perturbation_.noting(scratch.replaced, target.first);
  }

  // A 2x2 pivot is chosen only if its coupling outweighs its diagonal, so it has one eigenvalue of each sign. A NaN
  // counts as negative among diagonal pivots, and as positive among Bunch and Kaufman's.
  Index negative_eigenvalues(const BlockDiagonal<T>& d, Index order) const {
    const auto is_negative = [&](T pivot) { return pivoting_ == Pivoting::kDiagonal ? !(pivot > 0) : pivot < 0; };
    Index negative = 0;
    for (Index k = 0; k < order; k += d.is_pair(k) ? 2 : 1) negative += d.is_pair(k) || is_negative(d.diagonal(k));
    return negative;
  }

  Pivoting pivoting_;
  Perturbation<T> perturbation_;
};

}  // namespace vost
