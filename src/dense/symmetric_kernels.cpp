// Elimination on the lower triangle of a block: Cholesky's, and Bunch and Kaufman's.
#include <algorithm>
#include <cmath>
#include <utility>

#include "dense/block_diagonal.h"
#include "dense/pivot_kernels.h"
#include "dense/pivot_search.h"
#include "support/simd.h"

namespace vost {
namespace {

// a(j.., j) -= a(j.., k) factor
template <class T>
void subtract_column(MatrixView<T> a, Index j, Index k, T factor) {
  T* __restrict const column = a.column(j);
  for (Index i = j; i < a.rows; ++i) column[i] -= a(i, k) * factor;
}

template <class T, bool Hermitian>
class BunchKaufman {
 public:
  BunchKaufman(MatrixView<T> a, const Perturbation<T>& perturbation) : a_(a), perturbation_(perturbation) {}

  Index factor(Index* ipiv) {
    for (Index k = 0; k < a_.cols;) {
      const auto [order, partner] = choose_pivot(k);
      const Index last = k + order - 1;
      if (partner != last) interchange(k, last, partner);
      for (Index j = k; j <= last; ++j) {
        if constexpr (Hermitian) a_(j, j) = std::real(a_(j, j));
        ipiv[j] = order == 1 ? partner + 1 : -(partner + 1);
      }
      order == 1 ? eliminate_single(k) : eliminate_pair(k);
      k += order;
    }
    return perturbed_;
  }

 private:
  // (1 + sqrt(17)) / 8 gives two steps with 1x1 pivots and one with a 2x2 pivot the same bound on growth.
  static constexpr auto kAlpha = static_cast<Real<T>>(0.6403882032022076);

  struct Pivot {
    Index order;
    Index partner;  // the row that takes the place of the pivot's last
  };

  Real<T> diagonal_magnitude(Index k) const { return Hermitian ? std::abs(std::real(a_(k, k))) : abs1(a_(k, k)); }

  Pivot choose_pivot(Index k) {
    Largest<T> below = first_largest(a_.column(k), 1, k + 1, a_.rows);
    if (diagonal_magnitude(k) <= perturbation_.threshold && below.magnitude <= perturbation_.threshold)
      repair(k, below);

    // Written so that a NaN on the diagonal is taken as it is.
    const Real<T> diagonal = diagonal_magnitude(k);
    if (!(diagonal < kAlpha * below.magnitude)) return {1, k};

    const Index r = below.index;
    const Real<T> in_row = std::max(first_largest(&a_(r, 0), a_.ld, k, r).magnitude,
                                    first_largest(a_.column(r), 1, r + 1, a_.rows).magnitude);
    if (diagonal >= kAlpha * below.magnitude * (below.magnitude / in_row)) return {1, k};
    return {diagonal_magnitude(r) >= kAlpha * in_row ? 1 : 2, r};
  }

  // The whole column is too small, so its diagonal entry is raised, and will be the pivot. In a Hermitian block
  // whichever entry is largest is raised, and a zero column gets a positive pivot whatever the sign of the zero.
  void repair(Index k, Largest<T>& below) {
    ++perturbed_;
    if (Hermitian && diagonal_magnitude(k) < below.magnitude) {
      a_(below.index, k) *= perturbation_.replacement / below.magnitude;
      below.magnitude = perturbation_.replacement;
    } else if (Hermitian && diagonal_magnitude(k) == 0) {
      perturbation_.replace(a_(k, k), perturbation_.replacement, k);
    } else {
      perturbation_.replace(a_(k, k), perturbation_.in_place_of(a_(k, k)), k);
    }
  }

  // Exchanges rows and columns p < q of the trailing part, which starts at k.
  void interchange(Index k, Index p, Index q) {
    for (Index j = k; j < p; ++j) std::swap(a_(p, j), a_(q, j));
    std::swap(a_(p, p), a_(q, q));
    for (Index j = p + 1; j < q; ++j) {
      a_(j, p) = conjugate_if<Hermitian>(std::exchange(a_(q, j), conjugate_if<Hermitian>(a_(j, p))));
    }
    a_(q, p) = conjugate_if<Hermitian>(a_(q, p));
    for (Index i = q + 1; i < a_.rows; ++i) std::swap(a_(i, p), a_(i, q));
  }

  void eliminate_single(Index k) {
    const T inverse = T{1} / a_(k, k);
    for (Index j = k + 1; j < a_.cols; ++j) {
      const T multiplier = a_(j, k) * inverse;
      subtract_column(a_, j, k, conjugate_if<Hermitian>(multiplier));
      a_(j, k) = multiplier;
    }
  }

  void eliminate_pair(Index k) {
    const PairInverse<T, Hermitian> inverse(a_(k, k), a_(k + 1, k), a_(k + 1, k + 1));
    for (Index j = k + 2; j < a_.cols; ++j) {
      T first = a_(j, k), second = a_(j, k + 1);
      inverse.solve_row(first, second);
      subtract_column(a_, j, k, conjugate_if<Hermitian>(first));
      subtract_column(a_, j, k + 1, conjugate_if<Hermitian>(second));
      a_(j, k) = first;
      a_(j, k + 1) = second;
    }
  }

  const MatrixView<T> a_;
  const Perturbation<T> perturbation_;
  Index perturbed_ = 0;
};

}  // namespace

template <class T>
Index dpotf2_vostrel(MatrixView<T> a, const Real<T>* least) {
  return vectorized([&](auto) {
    for (Index k = 0; k < a.cols; ++k) {
      const Real<T> pivot = std::real(a(k, k));
      if (!(pivot > least[k])) return k;  // also a NaN
      const Real<T> root = std::sqrt(pivot), inverse = 1 / root;
      a(k, k) = root;
      for (Index i = k + 1; i < a.rows; ++i) a(i, k) *= inverse;
      for (Index j = k + 1; j < a.cols; ++j) subtract_column(a, j, k, conjugate(a(j, k)));
    }
    return a.cols;
  });
}

template <class T, bool Hermitian>
Index dsytf2_vostrel(MatrixView<T> a, Index* ipiv, const Perturbation<T>& perturbation) {
  return vectorized([&](auto) { return BunchKaufman<T, Hermitian>(a, perturbation).factor(ipiv); });
}

template Index dpotf2_vostrel(MatrixView<double>, const double*);
template Index dpotf2_vostrel(MatrixView<Complex>, const double*);
template Index dsytf2_vostrel<float, false>(MatrixView<float>, Index*, const Perturbation<float>&);
template Index dsytf2_vostrel<double, false>(MatrixView<double>, Index*, const Perturbation<double>&);
template Index dsytf2_vostrel<Complex, false>(MatrixView<Complex>, Index*, const Perturbation<Complex>&);
template Index dsytf2_vostrel<Complex, true>(MatrixView<Complex>, Index*, const Perturbation<Complex>&);

}  // namespace vost
