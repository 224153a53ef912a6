// The logarithm of the determinant, read off a finished factor.
#pragma once

#include <cmath>

#include "dense/block_diagonal.h"
#include "records/analysis.h"
#include "records/factor.h"

namespace vost {

// ln |det D| of a real L D L^T block, in the precision of its values.
template <class T>
double log_abs_determinant(const BlockDiagonal<T>& d, Index order) {
  double sum = 0;
  for (Index k = 0; k < order; ++k) {
    if (!d.is_pair(k)) {
      sum += std::log(std::abs(d.diagonal(k)));
      continue;
    }
    // d11 d22 - d21^2, in a form that cannot overflow.
    const T d21 = d.coupling(k), relative = d.diagonal(k) / d21 * (d.diagonal(k + 1) / d21) - 1;
    sum += 2 * std::log(std::abs(d21)) + std::log(std::abs(relative));
    ++k;
  }
  return sum;
}

// The complex triangles have none computed.
inline bool has_determinant(MatrixType type) { return type_row(type).has_determinant; }

// What the scaling adds to the logarithm, over the columns that are factored.
double log_determinant_of_scaling(const Analysis& analysis, const Scaling& scaling);

// ln det A without the Schur block: for real types its real part alone, and 0 for the complex triangles, which have
// none computed. The imaginary part is not reduced to one turn.
Complex log_determinant(const Analysis& analysis, const Factor& factor);

// The same for a factorization that a bad pivot has ended. That of an L U factor is zero, which gives minus infinity. A
// real Cholesky factor gives the sum over the pivots that were taken: those of the supernodes `attempted`, up to the
// bad one. A team may have taken others than one thread would.
double log_determinant_at_bad_pivot(const Analysis& analysis, const Factor& factor, const Array<bool>& attempted);

}  // namespace vost
