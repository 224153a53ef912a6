// L U of a front's candidates with threshold pivoting, delaying the columns that offer no pivot.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/candidate_sweep.h"
#include "dense/interchanges.h"
#include "dense/pivot_search.h"
#include "dense/threshold_pivoting.h"
#include "support/blas.h"

namespace vost {
namespace {

// Panels are factored left-looking inside, so that a column of the panel is brought up to date over all rows when it
// is tested; the candidates' columns beyond the panel are then updated by trsm and gemm, and the other columns once
// all pivots are taken.
template <class T>
class ThresholdLu {
 public:
  ThresholdLu(MatrixView<T> a, Index candidates, const ThresholdPivoting& pivoting, const Perturbation<T>& perturbation,
              Index* row_order, Index* column_order)
      : a_(a),
        u_(pivoting.threshold),
        replacing_(pivoting.force),
        perturbation_(perturbation),
        row_order_(row_order),
        column_order_(column_order),
        row_place_(candidates),
        eager_(a.rows < kLeftLookingRows),
        applied_(candidates),
        failed_at_(candidates, -1) {
    ranges_.candidates = candidates;
    ranges_.width = std::max<Index>(pivoting.panel_width, 1);
    for (Index k = 0; k < candidates; ++k) row_order_[k] = column_order_[k] = row_place_[k] = k;
  }

  FrontElimination run(bool force) {
    eliminate_candidates(*this, ranges_, force);
    update_columns(0, ranges_.eliminated, ranges_.candidates, a_.rows);
    return {ranges_.eliminated, replaced_};
  }

  // Takes threshold pivots until no column of the panel offers one; where forced, then the largest candidate of the
  // first column, and so on until the panel is done. Columns are tried in turn, round and round, so that one that fails
  // is tried again only once the others have had their turn; a round that takes nothing ends it.
  void factor_panel(bool forced) {
    std::fill(applied_.begin() + ranges_.panel, applied_.begin() + ranges_.end, ranges_.panel);
    take_pivots(forced);
    for (Index t = ranges_.eliminated; t < ranges_.end; ++t) refresh(t);
  }

  void take_pivots(bool forced) {
    take_panel_pivots(
        ranges_, forced, [&](Index j) { return take_threshold_pivot(j); }, [&](Index j) { take_largest_candidate(j); },
        [&](Index j) { return settled(j); });
  }

  // The candidates' columns beyond the panel are brought up to date with its pivots. The other columns are read by
  // no test, so they wait for all the pivots at once; the row interchanges meanwhile only reorder them.
  void update_trailing() { update_columns(ranges_.panel, ranges_.eliminated, ranges_.end, ranges_.candidates); }

  // U12 := L11^-1 A12 and A22 -= L21 U12 over pivots [q, p), for the columns [first, last).
  void update_columns(Index q, Index p, Index first, Index last) {
    const Index m = a_.rows;
    if (p == q || first == last) return;
    const MatrixView<T> u12 = a_.block(q, first, p - q, last - first);
    blas::trsm(blas::Side::kLeft, blas::Triangle::kLower, blas::Op::kNone, blas::Diagonal::kUnit, T{1},
               a_.block(q, q, p - q, p - q), u12);
    if (p < m) {
      blas::gemm(blas::Op::kNone, blas::Op::kNone, T{-1}, a_.block(p, q, m - p, p - q), u12, T{1},
                 a_.block(p, first, m - p, last - first));
    }
  }

  // Columns alone: a candidate that fails leaves its rows where they are.
  void swap_candidates(Index i, Index j) {
    if (i == j) return;
    swap_columns(a_, i, j);
    std::swap(column_order_[i], column_order_[j]);
    std::swap(applied_[i], applied_[j]);
    std::swap(failed_at_[i], failed_at_[j]);
  }

  // Whether column i failed its test with the pivots as they are now, and so would fail again.
  bool settled(Index i) const { return failed_at_[i] == ranges_.eliminated; }

 private:
  struct ColumnMaxima {
    Real<T> candidate = 0;
    Index row = -1;
    Real<T> outside = 0;
  };

  ColumnMaxima scan(Index j) {
    refresh(j);
    ColumnMaxima maxima;
    const T* column = a_.column(j);
    for (Index i = ranges_.eliminated; i < ranges_.candidates; ++i) {
      if (const Real<T> modulus = magnitude(column[i]); modulus > maxima.candidate) maxima = {modulus, i, 0};
    }
    maxima.outside = largest_magnitude(column + ranges_.candidates, a_.rows - ranges_.candidates);
    return maxima;
  }

  // Where the row of the same variable as column j is still a candidate, its place; otherwise -1.
  Index diagonal_row(Index j) const {
    const Index place = row_place_[column_order_[j]];
    return place >= ranges_.eliminated ? place : -1;
  }

  // The diagonal entry goes first where it passes and is at least half the largest candidate: the front's structure
  // then stays symmetric, for at most a factor of 2 in the multipliers among the candidate rows.
  bool take_threshold_pivot(Index j) {
    const ColumnMaxima column = scan(j);
    const Real<T> bound = u_ * std::max(column.candidate, column.outside);
    if (const Index diagonal = diagonal_row(j); diagonal >= 0) {
      const Real<T> modulus = magnitude(a_(diagonal, j));
      if (modulus > 0 && modulus >= bound && modulus >= column.candidate / 2) {
        take(diagonal, j);
        return true;
      }
    }
    if (!(column.candidate > 0 && column.candidate >= bound)) {
      failed_at_[j] = ranges_.eliminated;
      return false;
    }
    take(column.row, j);
    return true;
  }

  // A zero column among the candidates keeps its diagonal entry, or its first row, which is then replaced.
  void take_largest_candidate(Index j) {
    const ColumnMaxima column = scan(j);
    const Index diagonal = diagonal_row(j);
    take(column.row >= 0 ? column.row : diagonal >= 0 ? diagonal : ranges_.eliminated, j);
  }

  // A forced elimination replaces any pivot that is too small, also one that passed its threshold test.
  void take(Index row, Index j) {
    const Index k = ranges_.eliminated;
    if (row != k) {
      swap_rows(a_, k, row);
      std::swap(row_order_[k], row_order_[row]);
      row_place_[row_order_[k]] = k;
      row_place_[row_order_[row]] = row;
    }
    swap_candidates(k, j);
    if (replacing_) replaced_ += perturbation_.replace_if_small(a_(k, k), k);
    const T pivot = a_(k, k);
    T* __restrict const multipliers = a_.column(k);
    const Index m = a_.rows;
    for (Index i = k + 1; i < m; ++i) multipliers[i] /= pivot;
    ranges_.eliminated = k + 1;
    if (!eager_) return;
    for (Index c = k + 1; c < ranges_.end; ++c) {
      T* __restrict const column = a_.column(c);
      const T factor = column[k];
      for (Index i = k + 1; i < m; ++i) column[i] -= multipliers[i] * factor;
    }
  }

  // A column of the panel takes the panel's pivots that it lacks only when it is tested, left-looking:
  // a(s..p, t) := L(s..p, s..p)^-1 a(s..p, t), then a(p.., t) -= L(p.., s..p) a(s..p, t), for the pivots [s, p).
  // Row interchanges meanwhile move the rows of L with those of the column, which keeps them consistent.
  void refresh(Index t) {
    const Index s = applied_[t], p = ranges_.eliminated, m = a_.rows, rows = m - p;
    if (eager_ || t >= ranges_.end || s == p) return;
    T* __restrict const column = a_.column(t);
    for (Index k = s; k < p; ++k) {
      const T* __restrict const multipliers = a_.column(k);
      const T factor = column[k];
      for (Index i = k + 1; i < p; ++i) column[i] -= multipliers[i] * factor;
    }
    applied_[t] = p;
    if (rows == 0) return;
    // Small products take a lock inside the BLAS, which threads factoring other fronts would share. zgemv may read
    // one past x, which is column[p] here.
    if (static_cast<Offset>(rows) * (p - s) >= kSmallestGemv) {
      blas::gemv(blas::Op::kNone, T{-1}, a_.block(p, s, rows, p - s), column + s, T{1}, column + p);
      return;
    }
    for (Index k = s; k < p; ++k) {
      const T* __restrict const multipliers = a_.column(k);
      const T factor = column[k];
      for (Index i = p; i < m; ++i) column[i] -= multipliers[i] * factor;
    }
  }

  const MatrixView<T> a_;
  const Real<T> u_;
  const bool replacing_;
  const Perturbation<T> perturbation_;
  Index* const row_order_;
  Index* const column_order_;
  std::vector<Index> row_place_;  // of each candidate row, by its place before: where it is now
  CandidateRanges ranges_;
  Index replaced_ = 0;
  // A small front is updated right-looking after every pivot, which then makes fewer and longer loops.
  const bool eager_;
  std::vector<Index> applied_;    // of each column in the panel, the pivot up to which it is up to date
  std::vector<Index> failed_at_;  // of each column, the pivots eliminated when its test last failed
  static constexpr Offset kSmallestGemv = 4096;
  static constexpr Index kLeftLookingRows = 160;
};

}  // namespace

template <class T>
FrontElimination threshold_lu(MatrixView<T> front, Index candidates, const ThresholdPivoting& pivoting,
                              const Perturbation<T>& perturbation, Index* row_order, Index* column_order) {
  return ThresholdLu<T>(front, candidates, pivoting, perturbation, row_order, column_order).run(pivoting.force);
}

template FrontElimination threshold_lu(MatrixView<double>, Index, const ThresholdPivoting&, const Perturbation<double>&,
                                       Index*, Index*);
template FrontElimination threshold_lu(MatrixView<Complex>, Index, const ThresholdPivoting&,
                                       const Perturbation<Complex>&, Index*, Index*);

}  // namespace vost
