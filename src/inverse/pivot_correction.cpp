// The correction of a selected inverse for replaced pivots. Solves go through the caller's numbering, so their columns
// are taken back to the factor's and unscaled: M_c^-1(i, j) = c(i) Z(p, q) r(j), with p the factor's column for
// column i of A and q its row for row j.
#include "inverse/pivot_correction.h"

#include <algorithm>
#include <limits>
#include <numbers>
#include <numeric>

#include "dense/interchanges.h"
#include "dense/pivot_kernels.h"
#include "inverse/lu_inverse.h"
#include "solve/solve.h"
#include "support/blas.h"
#include "support/team.h"

namespace vost {
namespace {

constexpr Offset kRowsPerTask = 4096;

// The place in a diagonal block of what step `step` of its elimination took as pivot.
Index origin(const Index* pivots, Index width, Index step) {
  std::vector<Index> order(width);
  std::iota(order.begin(), order.end(), 0);
  for_each_interchange(pivots, width, [&](Index k, Index p) { std::swap(order[k], order[p]); });
  return order[step];
}

// The modulus of a real value: its sign is not reported.
template <class T>
Complex log_of(T value) {
  if constexpr (is_complex<T>) {
    return std::log(value);
  } else {
    return std::log(std::abs(value));
  }
}

}  // namespace

bool costs_too_much(const Analysis& analysis, const Factor& factor) {
  const Offset m = factor.changes.pivots.size();
  const Offset values = analysis.structure.l_size() + analysis.structure.u_size();
  const Offset bound = std::max(kCorrectionValuesPerFactorValue * values, kCorrectionValuesAnyway);
  return m > kMostCorrectedPivots || m * (analysis.n() + Offset{analysis.nnz}) > bound;
}

// The uncertainty of is_trustworthy(), eps |A| (1 / (d^2 L) + L) with L the largest entry of A^-1 at the places,
// is at least 2 eps |A| / d.
bool too_small_to_correct_for(const Factor& factor) {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  double smallest_change = std::numeric_limits<double>::infinity();
  for (const PivotChange& pivot : factor.changes.pivots)
    smallest_change = std::min(smallest_change, std::abs(pivot.change));
  return !(2 * kEps * factor.changes.largest_entry / smallest_change <= kInverseErrorBound);
}

template <class T>
PivotCorrection<T>::PivotCorrection(const Analysis& analysis, const Factor& factor, int threads, Ledger& ledger)
    : analysis_(analysis),
      scaling_(factor.scaling(analysis)),
      threads_(threads),
      ledger_(ledger),
      count_(static_cast<Index>(factor.changes.pivots.size())) {
  if (empty()) return;
  const Index n = analysis.n(), m = count_;
  places_ = this->places(factor);
  const std::vector<Place>& places = places_;
  note_replaced(places);

  // Column a of X is column `row` of Z, and row b of Y^T row `column` of Z.
  Array<T> solved(ledger, Block::kNumericWork, Offset{n} * m, T{0});
  for (Index a = 0; a < m; ++a) solved[Offset{a} * n + analysis.input_row(places[a].row)] = 1;
  solve_for(factor, false, solved.data());
  x_ = {ledger, Block::kNumericWork, Offset{n} * m};
  for (Index p = 0; p < n; ++p) {
    const Index i = analysis.input_column(p);
    for (Index a = 0; a < m; ++a) {
      x_[Offset{p} * m + a] =
          solved[Offset{a} * n + i] / (column_scaling(i) * row_scaling(analysis.input_row(places[a].row)));
    }
  }

  g_ = {ledger, Block::kNumericWork, Offset{n} * m};
  if (is_triangle(factor.settings.type)) {
    std::copy(x_.begin(), x_.end(), g_.begin());
  } else {
    std::fill(solved.begin(), solved.end(), T{0});
    for (Index b = 0; b < m; ++b) solved[Offset{b} * n + analysis.input_column(places[b].column)] = 1;
    solve_for(factor, true, solved.data());
    for (Index q = 0; q < n; ++q) {
      const Index j = analysis.input_row(q);
      for (Index b = 0; b < m; ++b) {
        g_[Offset{q} * m + b] =
            solved[Offset{b} * n + j] / (column_scaling(analysis.input_column(places[b].column)) * row_scaling(j));
      }
    }
  }

  const Array<T> inverse = capacitance_inverse();
  trusted_ = trusted_ && is_trustworthy(places, inverse, factor.changes.largest_entry);
  // G^T = K^-1 Y^T, where the rows of Y, one after the other, are the columns of Y^T.
  const MatrixView<T> y_transposed = packed_view(g_.data(), m, n), g_transposed = packed_view(solved.data(), m, n);
  blas::gemm<T>(blas::Op::kNone, blas::Op::kNone, 1, packed_view(inverse.data(), m, m), y_transposed, 0, g_transposed);
  std::swap(g_, solved);
}

template <class T>
void PivotCorrection<T>::apply(const FactorPanels<T>& inverse) const {
  if (empty()) return;
  parallel_tasks(analysis_.structure.nsuper, threads_, [&](Offset task, int) {
    const Panel<T> panel = inverse[static_cast<Index>(task)];
    for (Index j = 0; j < panel.width; ++j) {
      for (Index i = 0; i < panel.height(); ++i) panel.l(i, j) += at(panel.rows[i], panel.first + j);
      for (Index i = 0; i < panel.u.rows; ++i) panel.u(i, j) += at(panel.first + j, panel.rows[panel.width + i]);
    }
  });
}

// A pivot of step k of a block was taken from the row and the column that its interchanges brought to place k.
template <class T>
auto PivotCorrection<T>::places(const Factor& factor) const -> std::vector<Place> {
  const Structure& structure = analysis_.structure;
  std::vector<Place> places;
  for (const PivotChange& pivot : factor.changes.pivots) {
    const Supernode node = structure.supernode(structure.snode[pivot.column]);
    const Index step = pivot.column - node.first;
    const Index row = node.first + origin(&factor.ipiv[node.first], node.width, step);
    const Index column = factor.jpiv.empty() ? row : node.first + origin(&factor.jpiv[node.first], node.width, step);
    if constexpr (is_complex<T>) {
      places.push_back({row, column, pivot.change});
    } else {
      places.push_back({row, column, pivot.change.real()});
    }
  }
  return places;
}

template <class T>
void PivotCorrection<T>::note_replaced(const std::vector<Place>& places) {
  for (const Place& place : places) {
    replaced_rows_.push_back(analysis_.input_row(place.row));
    replaced_columns_.push_back(analysis_.input_column(place.column));
  }
}

// Solves in place for count_ columns of b, on the caller's side of the matching and the scaling.
template <class T>
void PivotCorrection<T>::solve_for(const Factor& factor, bool transposed, T* b) const {
  Workspace workspace;
  Settings settings = factor.settings;
  settings.threads = threads_;
  settings.solve = {.transposed = transposed, .overwrite_b = true};
  solve(analysis_, factor, settings, {count_, b, b}, workspace, ledger_);
}

// K = C^-1 - V^T Z U, whose entry (a, b) is Z(column of a, row of b) = X(column of a, b) off the diagonal.
template <class T>
void PivotCorrection<T>::form_capacitance(MatrixView<T> block) const {
  const Index m = count_;
  for (Index b = 0; b < m; ++b) {
    for (Index a = 0; a < m; ++a) block(a, b) = -x_[Offset{places_[a].column} * m + b];
    block(b, b) += T{1} / places_[b].change;
  }
}

template <class T>
Array<T> PivotCorrection<T>::capacitance_inverse() {
  const Index m = count_;
  Array<T> k(ledger_, Block::kNumericWork, Offset{m} * m), work(ledger_, Block::kNumericWork, Offset{m} * m);
  Array<Index> ipiv(ledger_, Block::kNumericWork, m), jpiv(ledger_, Block::kNumericWork, m);
  Array<PackingSpace> packing(ledger_, Block::kNumericWork, 1);
  const MatrixView<T> block = packed_view(k.data(), m, m);
  form_capacitance(block);
  // Without a threshold only an exact zero pivot counts. It stays, and makes K^-1 infinite: A is singular.
  if (dgetc2_vostrel(block, ipiv.data(), jpiv.data(), Perturbation<T>{}) > 0) trusted_ = false;
  dgetci_vostrel(block, ipiv.data(), jpiv.data(), work.data(), packing[0]);
  return k;
}

// Each interchange turns a complex determinant by pi. Without a threshold only an exact zero pivot is replaced, by
// zero, and the logarithm is minus infinity: A is singular.
template <class T>
Complex PivotCorrection<T>::log_determinant_change() const {
  const Index m = count_;
  Complex sum = 0;
  for (const Place& place : places_) sum += log_of(place.change);
  if (m == 0) return sum;
  Array<T> k(ledger_, Block::kNumericWork, Offset{m} * m);
  Array<Index> ipiv(ledger_, Block::kNumericWork, m), jpiv(ledger_, Block::kNumericWork, m);
  const MatrixView<T> block = packed_view(k.data(), m, m);
  form_capacitance(block);
  dgetc2_vostrel(block, ipiv.data(), jpiv.data(), Perturbation<T>{});
  for (Index a = 0; a < m; ++a) sum += log_of(block(a, a));
  if constexpr (is_complex<T>) {
    const auto turn = [&](Index, Index) { sum += Complex(0, std::numbers::pi); };
    for_each_interchange(ipiv.data(), m, turn);
    for_each_interchange(jpiv.data(), m, turn);
  }
  return sum;
}

// K^-1 = C + C V^T A^-1 U C gives A^-1 at the places of the pivots. Its largest entry bounds the norm of A^-1 from
// below, so A is singular to working precision if that times the largest entry of A reaches 1 / eps. A NaN counts too.
//
// The formula is exact, but the factor is not: a pivot of size d makes the sweep cancel terms of size |A| / d^2, which
// leaves errors of about eps |A| / d^2 in Z. The correction cannot remove those. Nor can it the error that K^-1, of the
// size d^2 |A^-1| at the places, brings from K: eps |A| |A^-1|^2, whatever d is. Beyond a bound the correction is not
// trusted, and A is factored again.
template <class T>
bool PivotCorrection<T>::is_trustworthy(const std::vector<Place>& places, const Array<T>& inverse,
                                        double largest_entry) const {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  const Index m = count_;
  double largest = 0, smallest_change = std::numeric_limits<double>::infinity();
  for (Index b = 0; b < m; ++b) {
    smallest_change = std::min(smallest_change, std::abs(places[b].change));
    for (Index a = 0; a < m; ++a) {
      // Divided one change at a time: their product leaves the doubles where A lies near either end of them.
      T entry = inverse[Offset{b} * m + a] / places[a].change / places[b].change;
      if (a == b) entry -= T{1} / places[a].change;
      if (!(std::abs(entry) <= largest)) largest = std::abs(entry);
    }
  }
  if (!(largest * largest_entry < 1 / kEps)) return false;
  const double cancelled = largest_entry / smallest_change / (smallest_change * largest);
  const double uncertainty = kEps * (cancelled + largest_entry * largest);
  return uncertainty <= kInverseErrorBound;
}

// With A^-1(i, j) = c(i) (Z + X G^T)(p, q) r(j), where column p of the factor is column i of A and row q is row j,
//   A^-1 b - M_c^-1 b = c X_c W,   W = G_r^T b,
// X_c having the rows of X in the caller's order and G_r those of G times r. Of the transposes, X and G, and c and r,
// change places.
template <class T>
void PivotCorrection<T>::add_to_solution(const T* b, T* x, Index columns, bool transposed) const {
  if (empty() || columns == 0) return;
  const Index n = analysis_.n(), m = count_;
  const T* const left = transposed ? g_.data() : x_.data();
  const T* const right = transposed ? x_.data() : g_.data();
  // The caller's index of row k of `left`, and of row k of `right`, with its scaling factor.
  const auto left_place = [&](Index k) {
    const Index i = transposed ? analysis_.input_row(k) : analysis_.input_column(k);
    return std::pair{i, transposed ? row_scaling(i) : column_scaling(i)};
  };
  const auto right_place = [&](Index k) {
    const Index j = transposed ? analysis_.input_column(k) : analysis_.input_row(k);
    return std::pair{j, transposed ? column_scaling(j) : row_scaling(j)};
  };

  Array<T> gathered(ledger_, Block::kNumericWork, Offset{n} * columns),
      w(ledger_, Block::kNumericWork, Offset{m} * columns);
  const MatrixView<T> in = packed_view(gathered.data(), n, columns), weights = packed_view(w.data(), m, columns);
  parallel_ranges(n, kRowsPerTask, threads_, [&](Offset begin, Offset end) {
    for (auto k = static_cast<Index>(begin); k < end; ++k) {
      const auto [j, scale] = right_place(k);
      for (Index c = 0; c < columns; ++c) in(k, c) = b[Offset{c} * n + j] * scale;
    }
  });
  // The rows of X and G, one after the other, are the columns of X^T and G^T.
  const MatrixView<T> right_transposed = packed_view(const_cast<T*>(right), m, n);
  const MatrixView<T> left_transposed = packed_view(const_cast<T*>(left), m, n);
  blas::gemm<T>(blas::Op::kNone, blas::Op::kNone, 1, right_transposed, in, 0, weights);
  blas::gemm<T>(blas::Op::kTranspose, blas::Op::kNone, 1, left_transposed, weights, 0, in);
  parallel_ranges(n, kRowsPerTask, threads_, [&](Offset begin, Offset end) {
    for (auto k = static_cast<Index>(begin); k < end; ++k) {
      const auto [i, scale] = left_place(k);
      for (Index c = 0; c < columns; ++c) x[Offset{c} * n + i] += scale * in(k, c);
    }
  });
}

template class PivotCorrection<double>;
template class PivotCorrection<Complex>;

}  // namespace vost
