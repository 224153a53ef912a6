// How far a factored panel lets the elimination grow: the figure that tells a solve of the factor to refine.
#pragma once

#include <algorithm>

#include "dense/block_diagonal.h"
#include "records/failure.h"
#include "records/supernode.h"
#include "support/simd.h"

namespace vost {

// Pivots are chosen inside a diagonal block only, so one may be small beside the entries below it. The update of the
// rest at pivot k has entries l_ik u_kj, at most min(max |l_ik|, max |u_kj| / |u_kk|) times the largest it eliminates.
// While that stays below this bound at every pivot, the backward error of a solve stays near the bound times the
// rounding error, far below 1e-10 in double precision; a pivot above it is weak.
inline constexpr double kLargestMultiplier = 1e3;

template <class T>
class PanelGrowth {
 public:
  // Of x[begin, end) by |re| + |im|, which is close enough to the modulus for a bound. Also notes a value of
  // x[0, end) that is not finite: adding zero times each gives NaN then. The lanes keep the sums apart, so that the
  // loop runs in vectors without reordering a sum.
  Real<T> largest_multiplier(const T* x, Index begin, Index end) {
    constexpr Index kLanes = 8;
    Real<T> largest[kLanes] = {}, zero[kLanes] = {};
    for (Index i = 0; i < begin; ++i) zero[0] += 0 * abs1(x[i]);
    Index i = begin;
    for (; i + kLanes <= end; i += kLanes) {
      for (Index lane = 0; lane < kLanes; ++lane) {
        const Real<T> magnitude = abs1(x[i + lane]);
        zero[lane] += 0 * magnitude;
        largest[lane] = std::max(largest[lane], magnitude);
      }
    }
    for (; i < end; ++i) {
      zero[0] += 0 * abs1(x[i]);
      largest[0] = std::max(largest[0], abs1(x[i]));
    }
    for (Index lane = 1; lane < kLanes; ++lane) {
      zero[0] += zero[lane];
      largest[0] = std::max(largest[0], largest[lane]);
    }
    finite_ = finite_ && zero[0] == 0;
    return largest[0];
  }

  // A value that is not finite comes of an overflow, since the matrix has none: the factor is lost.
  void check_finite() const {
    if (!finite_) throw Failure(ErrorCode::kNumerical, kBadPivot, {.overflowed = true});
  }

 private:
  bool finite_ = true;
};

// Calls weak(k) at each weak pivot k of a panel of L D L^T, whose L is unit lower triangular. The coupling of a 2x2
// pivot is part of D.
template <class T, class Weak>
void for_each_weak_pivot_of_ldlt(const Panel<T>& panel, Weak&& weak) {
  vectorized([&](auto) {
    PanelGrowth<T> growth;
    const BlockDiagonal<T> d = BlockDiagonal<T>::of(panel.l, panel.ipiv);
    for (Index k = 0; k < panel.width;) {
      const Index order = d.is_pair(k) ? 2 : 1;
      for (Index j = k; j < k + order; ++j) {
        if (growth.largest_multiplier(panel.l.column(j), k + order, panel.l.rows) > kLargestMultiplier) weak(j);
      }
      k += order;
    }
    growth.check_finite();
  });
}

template <class T>
Index weak_pivots_of_ldlt(const Panel<T>& panel) {
  Index weak = 0;
  for_each_weak_pivot_of_ldlt(panel, [&](Index) { ++weak; });
  return weak;
}

// Calls weak(k) at each weak pivot k of a panel of L U: L is unit lower triangular, and row k of U is U11(k, k..)
// followed by column k of the U panel.
template <class T, class Weak>
void for_each_weak_pivot_of_lu(const Panel<T>& panel, Weak&& weak) {
  vectorized([&](auto) {
    PanelGrowth<T> growth;
    const MatrixView<T> block = panel.diagonal_block();
    for (Index k = 0; k < panel.width; ++k) {
      const Real<T> in_l = growth.largest_multiplier(panel.l.column(k), k + 1, panel.l.rows);
      Real<T> in_u = panel.u.rows > 0 ? growth.largest_multiplier(panel.u.column(k), 0, panel.u.rows) : 0;
      for (Index j = k + 1; j < panel.width; ++j) in_u = std::max(in_u, abs1(block(k, j)));
      if (in_l > kLargestMultiplier && in_u > kLargestMultiplier * abs1(block(k, k))) weak(k);
    }
    growth.check_finite();
  });
}

template <class T>
Index weak_pivots_of_lu(const Panel<T>& panel) {
  Index weak = 0;
  for_each_weak_pivot_of_lu(panel, [&](Index) { ++weak; });
  return weak;
}

}  // namespace vost
