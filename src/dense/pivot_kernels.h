// The factorizations of one dense diagonal block, in place. Each is one template under the name of its real member.
// Pivot vectors count from 1. Those that perturb return how many pivots they replaced; the others, whether they
// succeeded.
#pragma once

#include "dense/perturbation.h"
#include "support/matrix_view.h"

namespace vost {

// A = L L^H, in the lower triangle. Stops at a pivot that is not above least[k], which are not negative, and returns
// its column; a.cols where every pivot passed.
template <class T>
Index dpotf2_vostrel(MatrixView<T> a, const Real<T>* least);

// Diagonal pivoting on the lower triangle: P A P^T = L U with U = D L^T or D L^H, which fills the whole block.
template <class T, bool Hermitian>
Index ldlt_diagonal_pivoting(MatrixView<T> a, Index* ipiv, const Perturbation<T>& perturbation);

// Bunch-Kaufman pivoting on the lower triangle, with the storage of LAPACK's sytf2 and hetf2.
template <class T, bool Hermitian>
Index dsytf2_vostrel(MatrixView<T> a, Index* ipiv, const Perturbation<T>& perturbation);

// Partial pivoting: P A = L U. Fails on a pivot that is exactly zero.
template <class T>
bool dgetrf_vostrel(MatrixView<T> a, Index* ipiv);

// Complete pivoting: P A Q = L U.
template <class T>
Index dgetc2_vostrel(MatrixView<T> a, Index* ipiv, Index* jpiv, const Perturbation<T>& perturbation);

}  // namespace vost
