// L D L^T and L D L^H of a front's candidates with threshold pivoting, 1x1 and 2x2, delaying those that fail.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dense/block_diagonal.h"
#include "dense/candidate_sweep.h"
#include "dense/pivot_search.h"
#include "dense/threshold_pivoting.h"
#include "support/blas.h"

namespace vost {
namespace {

// The largest moduli in a column over the uneliminated rows: among the candidates, with its row, and among the others.
template <class T>
struct ColumnMaxima {
  Real<T> candidate = 0;
  Index row = -1;
  Real<T> second = 0;  // the largest among the candidates but `row`
  Real<T> outside = 0;

  Real<T> all() const { return std::max(candidate, outside); }
  Real<T> all_but_row() const { return std::max(second, outside); }
};

// Panels are factored right-looking over their own rows and left-looking below them: when a column is tested, its
// rows below the panel take the pivots that they lack, so that it is up to date over all rows then. The candidates
// beyond the panel are updated once it is done, and the rest of the front once all pivots are taken, by gemm on column
// blocks of the lower triangle. A candidate beyond the panel that a 2x2 pivot needs is brought in, with the panel's
// pivots applied to it first.
template <class T, bool Hermitian>
class ThresholdLdlt {
 public:
  ThresholdLdlt(MatrixView<T> a, Index candidates, const ThresholdPivoting& pivoting,
                const Perturbation<T>& perturbation, Index* order, PivotSize* sizes)
      : a_(a),
        u_(pivoting.threshold),
        replacing_(pivoting.force),
        perturbation_(perturbation),
        order_(order),
        sizes_(sizes),
        eager_(a.rows < kLeftLookingRows),
        applied_(candidates),
        failed_at_(candidates, -1) {
    ranges_.candidates = candidates;
    ranges_.width = std::max<Index>(pivoting.panel_width, 1);
    for (Index k = 0; k < candidates; ++k) order_[k] = k;
  }

  FrontElimination run(bool force) {
    eliminate_candidates(*this, ranges_, force);
    update_lower(0, ranges_.eliminated, ranges_.candidates, a_.rows);
    return {ranges_.eliminated, replaced_};
  }

  // Takes threshold pivots until none of the panel's candidates passes; where forced, then the best pivot of the
  // first, and so on until the panel is done. Candidates are tried in turn, round and round, so that one that fails is
  // tried again only once the others have had their turn, not after every pivot; a round that takes nothing ends it.
  void factor_panel(bool forced) {
    std::fill(applied_.begin() + ranges_.panel, applied_.begin() + ranges_.end, ranges_.panel);
    take_pivots(forced);
    refresh_panel();
  }

  void take_pivots(bool forced) {
    take_panel_pivots(
        ranges_, forced, [&](Index j) { return take_threshold_pivot(j, forced); }, [&](Index j) { take_best_pivot(j); },
        [&](Index j) { return settled(j); });
  }

  // The candidates' columns beyond the panel are brought up to date with its pivots. The block of the other rows and
  // columns is read by no test and moved by no interchange, so it waits for all the pivots at once.
  void update_trailing() { update_lower(ranges_.panel, ranges_.eliminated, ranges_.end, ranges_.candidates); }

  // A(first.., first..last) -= L D L^H over pivots [q, p), with W = L D and L = A(first.., q..p), in the lower
  // triangle.
  void update_lower(Index q, Index p, Index first, Index last) {
    const Index pivots = p - q, m = a_.rows;
    if (pivots == 0 || first == last) return;
    kinds_.resize(pivots);
    for (Index k = 0; k < pivots; ++k) kinds_[k] = sizes_[q + k] == 1 ? 1 : -1;
    const BlockDiagonal<T> d{&a_(q, q), &a_(q, q) + 1, a_.ld + Offset{1}, kinds_.data()};
    const MatrixView<T> l = a_.block(first, q, m - first, pivots);
    // The scratch only grows, so that a front of many small updates clears it once.
    const Index block = std::min(std::max<Index>(ranges_.width, 32), last - first);
    const auto needed = static_cast<std::size_t>(l.rows) * pivots + static_cast<std::size_t>(block) * block;
    if (update_scratch_.size() < needed) update_scratch_.resize(needed);
    const MatrixView<T> w = packed_view(update_scratch_.data(), l.rows, pivots);
    multiply_by_diagonal<Hermitian>(l, d, w);

    constexpr auto kAdjoint = Hermitian ? blas::Op::kAdjoint : blas::Op::kTranspose;
    T* const diagonal_values = update_scratch_.data() + static_cast<std::size_t>(l.rows) * pivots;
    for (Index j = 0; j < last - first; j += block) {
      const Index width = std::min(block, last - first - j);
      // Only the lower half of a diagonal block may be written, so its product goes to scratch first.
      const MatrixView<T> product = packed_view(diagonal_values, width, width);
      blas::gemm(blas::Op::kNone, kAdjoint, T{1}, l.row_range(j, width), w.row_range(j, width), T{0}, product);
      for (Index jj = 0; jj < width; ++jj) {
        for (Index ii = jj; ii < width; ++ii) a_(first + j + ii, first + j + jj) -= product(ii, jj);
      }
      const Index below = l.rows - j - width;
      if (below > 0) {
        blas::gemm(blas::Op::kNone, kAdjoint, T{-1}, l.row_range(j + width, below), w.row_range(j, width), T{1},
                   a_.block(first + j + width, first + j, below, width));
      }
    }
  }

  // The symmetric interchange of rows and columns i and j, in the lower triangle and the rows of L.
  void swap_candidates(Index i, Index j) {
    if (i == j) return;
    if (i > j) std::swap(i, j);
    for (Index k = 0; k < i; ++k) std::swap(a_(i, k), a_(j, k));
    std::swap(a_(i, i), a_(j, j));
    for (Index k = i + 1; k < j; ++k) {
      a_(k, i) = conjugate_if<Hermitian>(std::exchange(a_(j, k), conjugate_if<Hermitian>(a_(k, i))));
    }
    a_(j, i) = conjugate_if<Hermitian>(a_(j, i));
    for (Index k = j + 1; k < a_.rows; ++k) std::swap(a_(k, i), a_(k, j));
    std::swap(order_[i], order_[j]);
    std::swap(applied_[i], applied_[j]);
    std::swap(failed_at_[i], failed_at_[j]);
  }

  bool settled(Index i) const { return failed_at_[i] == ranges_.eliminated; }

 private:
  // (1 + sqrt(17)) / 8 gives two steps with 1x1 pivots and one with a 2x2 pivot the same bound on growth.
  static constexpr Real<T> kAlpha = 0.6403882032022076;
  static constexpr Offset kSmallestGemv = 4096;
  static constexpr Index kLeftLookingRows = 160;

  Real<T> diagonal_modulus(Index j) const { return Hermitian ? std::abs(std::real(a_(j, j))) : magnitude(a_(j, j)); }

  // Over the uneliminated rows of column j other than j and `skip`; those above j lie in row j.
  ColumnMaxima<T> scan(Index j, Index skip) {
    refresh(j);
    ColumnMaxima<T> maxima;
    const auto consider_candidate = [&](Index i, T x) {
      const Real<T> modulus = magnitude(x);
      if (i == skip) return;
      if (modulus > maxima.candidate) {
        maxima.second = maxima.candidate;
        maxima.candidate = modulus;
        maxima.row = i;
      } else if (modulus > maxima.second) {
        maxima.second = modulus;
      }
    };
    for (Index i = ranges_.eliminated; i < j; ++i) consider_candidate(i, a_(j, i));
    for (Index i = j + 1; i < ranges_.candidates; ++i) consider_candidate(i, a_(i, j));
    const Index first_outside = std::max(ranges_.candidates, j + 1);
    maxima.outside = largest_magnitude(a_.column(j) + first_outside, a_.rows - first_outside);
    return maxima;
  }

  bool take_threshold_pivot(Index j, bool forced) {
    const ColumnMaxima<T> column = scan(j, -1);
    const Real<T> diagonal = diagonal_modulus(j);
    if (diagonal > 0 && diagonal >= u_ * column.all()) {
      take_single(j);
      return true;
    }
    if (column.row < 0) return fail(j);
    Index partner = column.row;
    // Most pairs that fail do so on column j alone, which spares the scan of the partner and bringing it in.
    if (!pair_test(j, partner, current_diagonal(partner), column.all_but_row(), 0)) return fail(j);
    if (partner >= ranges_.end) {
      // A panel that has grown far is not widened further where the candidate can wait for another sweep.
      if (!forced && ranges_.end - ranges_.panel >= 2 * ranges_.width) return false;
      partner = admit(partner);
    }
    if (!pair_passes(j, partner, column.all_but_row())) return fail(j);
    take_pair(j, partner);
    return true;
  }

  // Until another pivot is taken, candidate j would fail again; a panel that is too wide to take it is no failure.
  bool fail(Index j) {
    failed_at_[j] = ranges_.eliminated;
    return false;
  }

  // |E^-1| (c_j, c_l)^T <= 1/u, as u |adj E| c <= |det E| on E scaled by its largest modulus, which cannot overflow.
  // cj is column j's largest modulus outside E, which the caller knows.
  bool pair_passes(Index j, Index l, Real<T> cj) {
    const Real<T> cl = scan(l, j).all();
    return pair_test(j, l, a_(l, l), cj, cl);
  }

  // The test of the pair with the diagonal entry e22 of column l. With cl = 0 it is the part that column j decides:
  // where that fails, so does the whole test, since rounding is monotonic.
  bool pair_test(Index j, Index l, T e22, Real<T> cj, Real<T> cl) const {
    if constexpr (Hermitian) e22 = std::real(e22);
    const T e11 = Hermitian ? T{std::real(a_(j, j))} : a_(j, j);
    const T e21 = j < l ? a_(l, j) : a_(j, l);
    const Real<T> scale = std::max({magnitude(e11), magnitude(e21), magnitude(e22)});
    if (!(scale > 0)) return false;
    const T f11 = e11 / scale, f21 = e21 / scale, f22 = e22 / scale;
    const Real<T> determinant = magnitude(f11 * f22 - conjugate_if<Hermitian>(f21) * f21);
    const Real<T> gj = cj / scale, gl = cl / scale, m11 = magnitude(f11), m21 = magnitude(f21), m22 = magnitude(f22);
    return determinant > 0 && u_ * (m22 * gj + m21 * gl) <= determinant && u_ * (m21 * gj + m11 * gl) <= determinant;
  }

  // Bunch and Kaufman's choice among the candidates: a 1x1 pivot unless the column's coupling to another candidate
  // is large against both diagonal entries.
  void take_best_pivot(Index j) {
    const ColumnMaxima<T> column = scan(j, -1);
    const Real<T> diagonal = diagonal_modulus(j), lambda = column.candidate;
    if (std::max(diagonal, lambda) <= perturbation_.threshold || !(diagonal < kAlpha * lambda)) {
      take_single(j);
      return;
    }
    Index partner = column.row;
    if (partner >= ranges_.end) partner = admit(partner);
    const Real<T> sigma = scan(partner, -1).candidate;
    if (diagonal >= kAlpha * lambda * (lambda / sigma)) {
      take_single(j);
    } else if (diagonal_modulus(partner) >= kAlpha * sigma) {
      take_single(partner);
    } else {
      take_pair(j, partner);
    }
  }

  // The diagonal entry of candidate l as the panel's pivots leave it; beyond the panel, they have not updated it yet.
  T current_diagonal(Index l) {
    if (l < ranges_.end) return a_(l, l);
    const Index q = ranges_.panel, pivots = ranges_.eliminated - q;
    T* const v = pivot_products(l, q);
    T diagonal = a_(l, l);
    for (Index k = 0; k < pivots; ++k) diagonal -= a_(l, q + k) * v[k];
    return diagonal;
  }

  // Makes candidate r the panel's last column, which the pivots already taken in the panel have not updated yet. The
  // panel's rows then reach one further, so the others are brought up to date first.
  Index admit(Index r) {
    refresh_panel();
    const Index t = ranges_.admit(r, [this](Index i, Index j) { swap_candidates(i, j); });
    apply_pivots(t, ranges_.panel, t);
    applied_[t] = ranges_.eliminated;
    return t;
  }

  // Inside the panel each pivot updates the panel's rows at once; the rows below it wait until the column is tested,
  // and then take the pivots they lack in one product, a gemv rather than one pass over them a pivot.
  void refresh(Index t) {
    if (eager_ || t >= ranges_.end || applied_[t] == ranges_.eliminated) return;
    apply_pivots(t, applied_[t], ranges_.end);
    applied_[t] = ranges_.eliminated;
  }

  void refresh_panel() {
    for (Index t = ranges_.eliminated; t < ranges_.end; ++t) refresh(t);
  }

  // v = D L(t, q..p)^H for the pivots [q, p) taken so far, p = eliminated, in scratch.
  T* pivot_products(Index t, Index q) {
    const Index pivots = ranges_.eliminated - q;
    scratch_.resize(pivots + 1);  // zgemv may read one past the end
    T* const v = scratch_.data();
    for (Index k = 0; k < pivots; ++k) {
      const T c1 = conjugate_if<Hermitian>(a_(t, q + k));
      if (sizes_[q + k] == 1) {
        v[k] = a_(q + k, q + k) * c1;
        continue;
      }
      const T c2 = conjugate_if<Hermitian>(a_(t, q + k + 1)), d21 = a_(q + k + 1, q + k);
      v[k] = a_(q + k, q + k) * c1 + conjugate_if<Hermitian>(d21) * c2;
      v[k + 1] = d21 * c1 + a_(q + k + 1, q + k + 1) * c2;
      ++k;
    }
    v[pivots] = T{0};
    return v;
  }

  // a(first.., t) -= L(first.., q..p) D L(t, q..p)^H for the pivots [q, p) taken so far.
  void apply_pivots(Index t, Index q, Index first) {
    const Index pivots = ranges_.eliminated - q, rows = a_.rows - first;
    if (pivots == 0 || rows <= 0) return;
    const T* const v = pivot_products(t, q);
    T* __restrict const column = a_.column(t);
    // Small products take a lock inside the BLAS, which threads factoring other fronts would share.
    if (static_cast<Offset>(rows) * pivots >= kSmallestGemv) {
      blas::gemv(blas::Op::kNone, T{-1}, a_.block(first, q, rows, pivots), v, T{1}, column + first);
      return;
    }
    const Index m = a_.rows;
    for (Index k = 0; k < pivots; ++k) {
      const T* __restrict const multipliers = a_.column(q + k);
      const T factor = v[k];
      for (Index i = first; i < m; ++i) column[i] -= multipliers[i] * factor;
    }
  }

  // A forced elimination replaces any 1x1 pivot that is too small, also one that passed its threshold test.
  void take_single(Index j) {
    const Index k = ranges_.eliminated;
    refresh(j);
    swap_candidates(k, j);
    if constexpr (Hermitian) a_(k, k) = std::real(a_(k, k));
    if (replacing_) replaced_ += perturbation_.replace_if_small(a_(k, k), k);
    sizes_[k] = 1;
    const T pivot = a_(k, k);
    for (Index c = k + 1; c < ranges_.end; ++c) subtract_from_column(c, k, conjugate_if<Hermitian>(a_(c, k) / pivot));
    for (Index i = k + 1; i < a_.rows; ++i) a_(i, k) /= pivot;
    ranges_.eliminated = k + 1;
  }

  void take_pair(Index j, Index l) {
    const Index k = ranges_.eliminated;
    refresh(j);
    refresh(l);
    swap_candidates(k, j);
    swap_candidates(k + 1, l == k ? j : l);
    if constexpr (Hermitian) {
      a_(k, k) = std::real(a_(k, k));
      a_(k + 1, k + 1) = std::real(a_(k + 1, k + 1));
    }
    sizes_[k] = 2;
    sizes_[k + 1] = 0;
    const PairInverse<T, Hermitian> inverse(a_(k, k), a_(k + 1, k), a_(k + 1, k + 1));
    for (Index c = k + 2; c < ranges_.end; ++c) {
      T first = a_(c, k), second = a_(c, k + 1);
      inverse.solve_row(first, second);
      subtract_from_column(c, k, conjugate_if<Hermitian>(first));
      subtract_from_column(c, k + 1, conjugate_if<Hermitian>(second));
    }
    for (Index i = k + 2; i < a_.rows; ++i) inverse.solve_row(a_(i, k), a_(i, k + 1));
    ranges_.eliminated = k + 2;
  }

  // a(c..end, c) -= a(c..end, k) factor over the panel's rows, or all rows where eager, while column k still holds
  // L D rather than L.
  void subtract_from_column(Index c, Index k, T factor) {
    T* __restrict const column = a_.column(c);
    const T* __restrict const source = a_.column(k);
    const Index end = eager_ ? a_.rows : ranges_.end;
    for (Index i = c; i < end; ++i) column[i] -= source[i] * factor;
  }

  const MatrixView<T> a_;
  const Real<T> u_;
  const bool replacing_;
  const Perturbation<T> perturbation_;
  Index* const order_;
  PivotSize* const sizes_;
  CandidateRanges ranges_;
  Index replaced_ = 0;
  // A small front is updated right-looking over all rows, which then makes fewer and longer loops.
  const bool eager_;
  // Of each column in the panel, the pivot up to which its rows below the panel are up to date.
  std::vector<Index> applied_;
  std::vector<Index> failed_at_;  // of each candidate, the pivots eliminated when its test last failed
  std::vector<T> scratch_;
  std::vector<Index> kinds_;       // of the pivots of an update, as a block diagonal reads them
  std::vector<T> update_scratch_;  // L D of an update, then the products of its diagonal blocks
};

}  // namespace

template <class T, bool Hermitian>
FrontElimination threshold_ldlt(MatrixView<T> front, Index candidates, const ThresholdPivoting& pivoting,
                                const Perturbation<T>& perturbation, Index* order, PivotSize* sizes) {
  return ThresholdLdlt<T, Hermitian>(front, candidates, pivoting, perturbation, order, sizes).run(pivoting.force);
}

template FrontElimination threshold_ldlt<double, false>(MatrixView<double>, Index, const ThresholdPivoting&,
                                                        const Perturbation<double>&, Index*, PivotSize*);
template FrontElimination threshold_ldlt<Complex, false>(MatrixView<Complex>, Index, const ThresholdPivoting&,
                                                         const Perturbation<Complex>&, Index*, PivotSize*);
template FrontElimination threshold_ldlt<Complex, true>(MatrixView<Complex>, Index, const ThresholdPivoting&,
                                                        const Perturbation<Complex>&, Index*, PivotSize*);

}  // namespace vost
