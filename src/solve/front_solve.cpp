// The forward sweep goes through the fronts in the order they were factored, the backward sweep the other way; each
// front gathers its rows of the vector, works on them densely and scatters them back.
#include "solve/front_solve.h"

#include "dense/block_diagonal.h"
#include "solve/transfer.h"
#include "support/blas.h"
#include "support/team.h"
#include "support/team_loops.h"

namespace vost {
namespace {

using blas::Op;

// The sweeps of one vector in the factor's order, which a front reads and writes through its lists.
template <class T, bool kTriangle, bool kHermitian>
class FrontSweeps {
 public:
  // The rows from `hidden` on are the Schur block's, if there is one.
  FrontSweeps(const FrontFactor& factor, Index n, Index hidden, Ledger& ledger)
      : fronts_(factor.fronts),
        hidden_(hidden),
        local_(ledger, Block::kNumericWork, factor.largest_front + 1),
        other_(ledger, Block::kNumericWork, kTriangle ? 0 : n),
        schur_rows_(ledger, Block::kNumericWork, n - hidden) {}

  // x := M^-1 x, or M^-T x, with M the matrix that was factored, or the stages of an L U factor that are asked for.
  // The rows of a Schur block take no part: they pass through, as the solves of its leading block need them.
  void solve(T* x, bool transposed, const Stages& stages) {
    const Index n = hidden_ + static_cast<Index>(schur_rows_.size());
    std::copy_n(x + hidden_, schur_rows_.size(), schur_rows_.data());
    const auto eliminated = [&](Index s) { return fronts_[s].eliminated > 0; };
    const Index fronts = std::ssize(fronts_);
    if constexpr (kTriangle) {
      for (Index s = 0; s < fronts; ++s) {
        if (eliminated(s)) forward_and_diagonal(fronts_[s], x);
      }
      std::copy_n(schur_rows_.data(), schur_rows_.size(), x + hidden_);
      for (Index s = fronts - 1; s >= 0; --s) {
        if (eliminated(s)) backward(fronts_[s], x);
      }
    } else {
      // The forward sweep leaves its result by the pivots' rows (columns if transposed), and the backward sweep
      // writes the solution by the other ones, into a vector of its own.
      for (Index s = 0; s < fronts && stages.forward; ++s) {
        if (eliminated(s)) transposed ? forward_by_u(fronts_[s], x) : forward_by_l(fronts_[s], x);
      }
      if (!stages.backward) return;
      T* const solution = other_.data();
      std::ranges::copy(schur_rows_, solution + hidden_);
      for (Index s = fronts - 1; s >= 0; --s) {
        if (eliminated(s)) transposed ? backward_by_l(fronts_[s], x, solution) : backward_by_u(fronts_[s], x, solution);
      }
      std::copy_n(solution, n, x);
    }
  }

 private:
  // The first row below the pivot in column k of L: the second column of a pair has its coupling there.
  static Index below_pivot(const Front& front, Index k) { return k + (front.sizes[k] == 2 ? 2 : 1); }

  T* gather(const Array<Index>& list, Index count, const T* x) {
    T* const local = local_.data();
    for (Index i = 0; i < count; ++i) local[i] = x[list[i]];
    return local;
  }
  static void scatter(const Array<Index>& list, Index first, Index count, const T* local, T* x) {
    for (Index i = first; i < count; ++i) x[list[i]] = local[i];
  }
  static MatrixView<const T> pivot_columns(const Front& front) {
    return packed_view(front.values_as<T>(), front.order(), front.eliminated);
  }
  static MatrixView<const T> u12(const Front& front) {
    const Index m = front.order(), p = front.eliminated;
    return packed_view(front.values_as<T>() + Offset{m} * p, p, m - p);
  }

  void forward_and_diagonal(const Front& front, T* x) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> l = pivot_columns(front);
    T* const local = gather(front.rows, m, x);
    for (Index k = 0; k < p; ++k) {
      for (Index i = below_pivot(front, k); i < p; ++i) local[i] -= l(i, k) * local[k];
    }
    if (m > p) blas::gemv<T>(Op::kNone, T{-1}, l.row_range(p, m - p), local, T{1}, local + p);
    for (Index k = 0; k < p; ++k) {
      const auto diagonal = [&](Index i) { return kHermitian ? T{std::real(l(i, i))} : l(i, i); };
      if (front.sizes[k] == 1) local[k] /= diagonal(k);
      if (front.sizes[k] == 2)
        PairInverse<T, kHermitian>(diagonal(k), l(k + 1, k), diagonal(k + 1)).solve_column(local[k], local[k + 1]);
    }
    scatter(front.rows, 0, m, local, x);
  }

  void backward(const Front& front, T* x) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> l = pivot_columns(front);
    T* const local = gather(front.rows, m, x);
    if (m > p)
      blas::gemv<T>(kHermitian ? Op::kAdjoint : Op::kTranspose, T{-1}, l.row_range(p, m - p), local + p, T{1}, local);
    for (Index k = p - 1; k >= 0; --k) {
      for (Index i = below_pivot(front, k); i < p; ++i) local[k] -= conjugate_if<kHermitian>(l(i, k)) * local[i];
    }
    scatter(front.rows, 0, p, local, x);
  }

  void forward_by_l(const Front& front, T* x) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> l = pivot_columns(front);
    T* const local = gather(front.rows, m, x);
    for (Index k = 0; k < p; ++k) {
      for (Index i = k + 1; i < p; ++i) local[i] -= l(i, k) * local[k];
    }
    if (m > p) blas::gemv<T>(Op::kNone, T{-1}, l.row_range(p, m - p), local, T{1}, local + p);
    scatter(front.rows, 0, m, local, x);
  }

  void backward_by_u(const Front& front, const T* y, T* solution) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> u = pivot_columns(front);
    const Array<Index>& columns = front.column_list();
    T* const local = gather(front.rows, p, y);
    T* const known = local + p;
    for (Index j = p; j < m; ++j) known[j - p] = solution[columns[j]];
    if (m > p) blas::gemv<T>(Op::kNone, T{-1}, u12(front), known, T{1}, local);
    for (Index k = p - 1; k >= 0; --k) {
      for (Index j = k + 1; j < p; ++j) local[k] -= u(k, j) * local[j];
      local[k] /= u(k, k);
    }
    scatter(columns, 0, p, local, solution);
  }

  void forward_by_u(const Front& front, T* x) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> u = pivot_columns(front);
    const Array<Index>& columns = front.column_list();
    T* const local = gather(columns, m, x);
    for (Index k = 0; k < p; ++k) {
      local[k] /= u(k, k);
      for (Index j = k + 1; j < p; ++j) local[j] -= u(k, j) * local[k];
    }
    if (m > p) blas::gemv<T>(Op::kTranspose, T{-1}, u12(front), local, T{1}, local + p);
    scatter(columns, 0, m, local, x);
  }

  void backward_by_l(const Front& front, const T* y, T* solution) {
    const Index m = front.order(), p = front.eliminated;
    const MatrixView<const T> l = pivot_columns(front);
    T* const local = gather(front.column_list(), p, y);
    T* const known = local + p;
    for (Index i = p; i < m; ++i) known[i - p] = solution[front.rows[i]];
    if (m > p) blas::gemv<T>(Op::kTranspose, T{-1}, l.row_range(p, m - p), known, T{1}, local);
    for (Index k = p - 1; k >= 0; --k) {
      for (Index i = k + 1; i < p; ++i) local[k] -= l(i, k) * local[i];
    }
    scatter(front.rows, 0, p, local, solution);
  }

  const LedgerVector<Front>& fronts_;
  Index hidden_;
  Array<T> local_;  // one front's rows; one more, which gemv may read past the end
  Array<T> other_;
  Array<T> schur_rows_;  // as they came
};

template <class T, bool kTriangle, bool kHermitian>
void solve_each(const Analysis& analysis, const Factor& factor, const Settings& settings, const RightHandSides& sides,
                Ledger& ledger) {
  const Stages stages = stages_of(factor.settings.type, settings.solve.split);
  Transfer transfer(analysis, factor, settings.solve, stages, sides, ledger);
  transfer.fit_into_range<T>(sides.count, kRightHandSideReach<T>, settings.threads, ledger);
  const Index n = analysis.n();
  const Index hidden = analysis.structure.first_column(analysis.first_schur_supernode);
  // The matrix of a Hermitian triangle is its own; the Transfer conjugates the vectors of a transposed solve.
  const bool transposed = settings.solve.transposed && !kTriangle;
  parallel_tasks(sides.count, settings.threads, [&](Offset vector, int) {
    FrontSweeps<T, kTriangle, kHermitian> sweeps(*factor.fronts, n, hidden, ledger);
    // A partial solve gathers only the rows from its first flagged one on; those before are zero.
    Array<T> values(ledger, Block::kNumericWork, n + 1, T{0});
    const WorkVectors<T> x = WorkVectors<T>::single(values.data());
    TeamLoops alone;
    const VectorRange one{static_cast<Index>(vector), 1};
    transfer.gather_for_forward_solve<T>(one, x, alone);
    sweeps.solve(values.data(), transposed, stages);
    transfer.scatter_after_backward_solve<T>(one, x, alone);
  });
}

}  // namespace

void solve_with_fronts(const Analysis& analysis, const Factor& factor, const Settings& settings,
                       const RightHandSides& sides, Ledger& ledger) {
  // An L D L^T factor's diagonal passes 2x2 pivots between fronts where a factor of supernodes has its own, which the
  // stages of a split solve name; an L U factor's halves are its forward and backward sweeps.
  const MatrixType made = factor.settings.type;
  const bool whole = stages_of(made, settings.solve.split) == stages_of(made, kWholeSolve);
  if (!whole && is_triangle(made)) throw Failure(ErrorCode::kNumerical, kNoPanels);
  const MatrixType type = factor.settings.type;
  if (is_hermitian(type)) return solve_each<Complex, true, true>(analysis, factor, settings, sides, ledger);
  if (is_triangle(type)) {
    if (has_complex_values(type)) return solve_each<Complex, true, false>(analysis, factor, settings, sides, ledger);
    return solve_each<double, true, false>(analysis, factor, settings, sides, ledger);
  }
  if (has_complex_values(type)) return solve_each<Complex, false, false>(analysis, factor, settings, sides, ledger);
  solve_each<double, false, false>(analysis, factor, settings, sides, ledger);
}

}  // namespace vost
