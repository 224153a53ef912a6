// Each front gathers the candidates that its children passed on, its own columns and its rows below, assembles its
// entries of the matrix and its children's contributions, eliminates what passes the threshold, and leaves the rest,
// with the Schur complement, to its parent.
#include "factor/fronts/delayed_factorize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "analysis/matching_stage.h"
#include "analysis/moduli.h"
#include "dense/threshold_pivoting.h"
#include "factor/determinant.h"
#include "factor/supernode/kind.h"
#include "factor/supernode/threshold.h"
#include "records/fronts.h"
#include "support/team.h"

namespace vost {
namespace {

// What a front leaves its parent: the Schur complement of its pivots, the candidates that it passed on first.
template <class T>
struct Contribution {
  std::span<const Index> rows;     // those of the front's lists that it passed on
  std::span<const Index> columns;  // L U only
  Array<T> values;                 // order x order, column-major; of a triangle the lower half is read
  Index delayed = 0;

  Index order() const { return static_cast<Index>(rows.size()); }
};

// The supernodes' tree, as lists of children, each in increasing order.
struct Children {
  Children(const Structure& structure, Ledger& ledger)
      : start(ledger, Block::kNumericWork, structure.nsuper + 1, 0),
        list(ledger, Block::kNumericWork, structure.nsuper) {
    for (Index s = 0; s < structure.nsuper; ++s) {
      if (structure.parent[s] != kNoSupernode) ++start[structure.parent[s] + 1];
    }
    for (Index s = 0; s < structure.nsuper; ++s) start[s + 1] += start[s];
    Array<Index> next(ledger, Block::kNumericWork, structure.nsuper);
    std::copy_n(start.data(), structure.nsuper, next.data());
    for (Index s = 0; s < structure.nsuper; ++s) {
      if (structure.parent[s] != kNoSupernode) list[next[structure.parent[s]]++] = s;
    }
  }

  std::span<const Index> of(Index s) const { return list.slice(start[s], start[s + 1]); }

  Array<Index> start;
  Array<Index> list;
};

// Grows an array to at least `size` values; what it held is lost.
template <class T>
T* room_for(Array<T>& array, Offset size, Ledger& ledger) {
  if (array.size() < size) {
    array = {};
    array = Array<T>(ledger, Block::kNumericWork, size);
  }
  return array.data();
}

// What one thread needs to work on one front after another.
template <class T>
struct FrontScratch {
  FrontScratch(Index n, bool unsymmetric, Ledger& ledger)
      : row_place(ledger, Block::kNumericWork, n), column_place(ledger, Block::kNumericWork, unsymmetric ? n : 0) {}

  Array<Index> row_place;     // of each row of the factor in the current front
  Array<Index> column_place;  // L U only: the same for the columns
  Array<T> front;
  Array<Index> row_order;
  Array<Index> column_order;
  Array<Index> reordered;
  Array<std::int8_t> sizes;
};

template <class T, Symmetry kSymmetry>
class DelayedFactorization {
  static constexpr bool kTriangle = kSymmetry != Symmetry::kNone;
  static constexpr bool kHermitian = kSymmetry == Symmetry::kHermitian;

 public:
  DelayedFactorization(const FactorInput& input, const Scaling& scaling, Factor& factor, Ledger& ledger)
      : analysis_(input.analysis),
        structure_(input.analysis.structure),
        matrix_(input.matrix),
        scaling_(scaling),
        threads_(input.settings.threads),
        threshold_(input.settings.factor.delay_threshold),
        first_schur_(input.analysis.first_schur_supernode),
        ledger_(ledger),
        children_(structure_, ledger),
        fronts_(factor.fronts->fronts),
        counts_(factor.supernode_counts),
        contributions_(structure_.nsuper, LedgerAllocator<Contribution<T>>(ledger, Block::kNumericWork)) {
    fronts_.resize(structure_.nsuper);
    // The structurally symmetric types replace no pivot of their own, and their rule has no norm: these fronts
    // measure theirs as the unsymmetric types do.
    Settings replacing = input.settings;
    if (!kTriangle) replacing.type = is_complex<T> ? MatrixType::kComplexUnsymmetric : MatrixType::kRealUnsymmetric;
    perturbation_ = perturbation_of<T>(pivot_threshold(replacing, matrix_, scaling_, analysis_.matching));
  }

  void run();

  // What the fronts came to, for the factor's figures.
  void report(FrontFactor& fronts) const {
    fronts.delayed = delayed_;
    fronts.largest_front = largest_front_;
    fronts.entries = entries_;
  }

 private:
  struct Abandoned {};

  void run_plan(const FactorPlan& plan);
  void factor_front(Index s, FrontScratch<T>& scratch);
  Index gather_index_lists(const Supernode& node, Front& front, FrontScratch<T>& scratch) const;
  void assemble_entries(const Supernode& node, Index delayed, MatrixView<T> f) const;
  void add_contribution(const Contribution<T>& from, const FrontScratch<T>& scratch, MatrixView<T> f) const;
  void reorder(Array<Index>& list, const Index* order, Index candidates, FrontScratch<T>& scratch) const;
  void keep_columns(Front& front, MatrixView<const T> f, Index count);
  void keep_factor(Front& front, MatrixView<const T> f, const FrontScratch<T>& scratch);
  void pass_on(Index s, const Front& front, MatrixView<const T> f, Index p, Index candidates);
  PivotCounts count_pivots(const Front& front, MatrixView<const T> f, Index replaced) const;

  const Analysis& analysis_;
  const Structure& structure_;
  CsrMatrix matrix_;
  const Scaling& scaling_;
  int threads_;
  double threshold_;   // u of the threshold tests
  Index first_schur_;  // the supernodes from here on are the Schur block's
  Ledger& ledger_;
  Children children_;
  LedgerVector<Front>& fronts_;
  Array<PivotCounts>& counts_;
  LedgerVector<Contribution<T>> contributions_;  // by supernode, until its parent has taken it in
  Perturbation<T> perturbation_;
  std::atomic<Index> delayed_ = 0;
  std::atomic<Index> largest_front_ = 0;
  std::atomic<Offset> entries_ = 0;
};

// The fronts go in the analysis's plan: a thread takes whole subtrees, or one front that waits for its children. The
// plan leaves out the Schur block's, which follow on one thread.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::run() {
  const FactorPlan& plan = analysis_.factor_plan;
  const SupernodeRange planned = plan.threads == 1 || threads_ == 1 ? SupernodeRange{} : plan.range;
  FrontScratch<T> scratch(structure_.n, !kTriangle, ledger_);
  for (Index s = 0; s < planned.begin; ++s) factor_front(s, scratch);
  if (!planned.empty()) run_plan(plan);
  for (Index s = std::max(planned.end, planned.begin); s < structure_.nsuper; ++s) factor_front(s, scratch);
}

template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::run_plan(const FactorPlan& plan) {
  const TaskPlan& tasks = plan.tasks;
  const auto task_of = [&](Index s) { return tasks.task_of[s - plan.range.begin]; };
  std::vector<std::atomic<bool>> finished(tasks.tasks());
  std::atomic<Index> next = 0;
  FirstException failure;
  const auto await = [&](Index s) {
    const std::atomic<bool>& done = finished[task_of(s)];
    for (Backoff backoff; !done.load(std::memory_order_acquire); backoff.pause()) {
      if (failure.raised()) throw Abandoned{};
    }
  };
  run_team(std::min(threads_, plan.threads), [&](int, int) {
    failure.guard([&] {
      FrontScratch<T> scratch(structure_.n, !kTriangle, ledger_);
      for (Index task; !failure.raised() && (task = next++) < tasks.tasks();) {
        for (const Index node : tasks.task(task)) {
          const Index s = plan.range.begin + node;
          for (const Index child : children_.of(s)) {
            if (plan.range.contains(child) && task_of(child) != task) await(child);
          }
          factor_front(s, scratch);
        }
        finished[task].store(true, std::memory_order_release);
      }
    });
  });
  failure.rethrow();
}

template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::factor_front(Index s, FrontScratch<T>& scratch) {
  const Supernode node = structure_.supernode(s);
  Front& front = fronts_[s];
  const Index delayed = gather_index_lists(node, front, scratch);
  const Index m = front.order(), candidates = delayed + node.width;
  const MatrixView<T> f = packed_view(room_for(scratch.front, Offset{m} * m, ledger_), m, m);
  // Of a triangle only the lower half is read, but for the Schur block's fronts, which are copied whole.
  const bool lower_half = kTriangle && s < first_schur_;
  for (Index j = 0; j < m; ++j) {
    const Index first = lower_half ? j : 0;
    std::fill_n(f.column(j) + first, m - first, T{0});
  }
  assemble_entries(node, delayed, f);
  for (const Index child : children_.of(s)) {
    add_contribution(contributions_[child], scratch, f);
    contributions_[child] = {};
  }

  // The columns of the Schur block take in what the others leave them, and are not eliminated.
  if (s >= first_schur_) {
    front.schur_columns = node.width;
    keep_columns(front, f, node.width);
    pass_on(s, front, f, node.width, node.width);
    return;
  }
  // A root has no rows below its columns, and no parent to pass a pivot on to; a front below the Schur block must not
  // pass one on into it.
  const Index parent = structure_.parent[s];
  const ThresholdPivoting pivoting{.threshold = threshold_, .force = parent == kNoSupernode || parent >= first_schur_};
  Index* const row_order = room_for(scratch.row_order, candidates, ledger_);
  FrontElimination done;
  if constexpr (kTriangle) {
    done = threshold_ldlt<T, kHermitian>(f, candidates, pivoting, perturbation_, row_order,
                                         room_for(scratch.sizes, candidates, ledger_));
  } else {
    Index* const column_order = room_for(scratch.column_order, candidates, ledger_);
    done = threshold_lu<T>(f, candidates, pivoting, perturbation_, row_order, column_order);
    reorder(front.columns, column_order, candidates, scratch);
  }
  reorder(front.rows, row_order, candidates, scratch);
  front.eliminated = done.eliminated;
  keep_factor(front, f, scratch);
  pass_on(s, front, f, front.eliminated, candidates);
  counts_[s] = count_pivots(front, f, done.replaced);
}

// The candidates that the children passed on come first, child by child, then the supernode's own rows. Returns how
// many were passed on.
template <class T, Symmetry kSymmetry>
Index DelayedFactorization<T, kSymmetry>::gather_index_lists(const Supernode& node, Front& front,
                                                             FrontScratch<T>& scratch) const {
  Index delayed = 0;
  for (const Index child : children_.of(node.index)) delayed += contributions_[child].delayed;
  const Index m = delayed + node.height();
  front.rows = Array<Index>(ledger_, Block::kFactorValues, m);
  if (!kTriangle) front.columns = Array<Index>(ledger_, Block::kFactorValues, m);
  Index place = 0;
  for (const Index child : children_.of(node.index)) {
    const Contribution<T>& from = contributions_[child];
    for (Index i = 0; i < from.delayed; ++i, ++place) {
      front.rows[place] = from.rows[i];
      if (!kTriangle) front.columns[place] = from.columns[i];
    }
  }
  for (Index i = 0; i < node.height(); ++i) {
    front.rows[delayed + i] = node.rows[i];
    if (!kTriangle) front.columns[delayed + i] = node.rows[i];
  }
  for (Index i = 0; i < m; ++i) {
    scratch.row_place[front.rows[i]] = i;
    if (!kTriangle) scratch.column_place[front.columns[i]] = i;
  }
  return delayed;
}

// The entries of the supernode's columns, and of an unsymmetric matrix its rows, as the factor's matrix has them:
// scaled, and of a Hermitian triangle the mirrored ones conjugated. They lie in the supernode's own rows and columns,
// behind those passed on.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::assemble_entries(const Supernode& node, Index delayed, MatrixView<T> f) const {
  const T* const a = matrix_.values<T>();
  for (Index j = 0; j < node.width; ++j) {
    const Index column = node.first + j;
    for (const MapEntry& entry : analysis_.entry_map.of(column)) {
      const bool in_u = !kTriangle && entry.transposed;
      T value = a[entry.entry];
      if (scaling_.applies()) {
        Index row = node.rows[entry.place], col = column;
        if (in_u) std::swap(row, col);
        value = value * scaling_.of_column(analysis_.input_column(col)) * scaling_.of_row(analysis_.input_row(row));
      }
      if (kHermitian && entry.transposed) value = conjugate(value);
      if (in_u) {
        f(delayed + j, delayed + entry.place) += value;
      } else {
        f(delayed + entry.place, delayed + j) += value;
      }
    }
  }
}

// Extend-add: a child's contribution lands where its rows and columns are in this front. Of a triangle the lower half
// is kept, so an entry whose place is above the diagonal goes to its mirror.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::add_contribution(const Contribution<T>& from, const FrontScratch<T>& scratch,
                                                          MatrixView<T> f) const {
  const Index order = from.order();
  const MatrixView<const T> values = packed_view(from.values.data(), order, order);
  for (Index j = 0; j < order; ++j) {
    if constexpr (kTriangle) {
      const Index to_j = scratch.row_place[from.rows[j]];
      for (Index i = j; i < order; ++i) {
        const Index to_i = scratch.row_place[from.rows[i]];
        if (to_i >= to_j) {
          f(to_i, to_j) += values(i, j);
        } else {
          f(to_j, to_i) += conjugate_if<kHermitian>(values(i, j));
        }
      }
    } else {
      T* const column = f.column(scratch.column_place[from.columns[j]]);
      for (Index i = 0; i < order; ++i) column[scratch.row_place[from.rows[i]]] += values(i, j);
    }
  }
}

// The leading candidates of a list in the order that the elimination left them.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::reorder(Array<Index>& list, const Index* order, Index candidates,
                                                 FrontScratch<T>& scratch) const {
  Index* const before = room_for(scratch.reordered, candidates, ledger_);
  std::copy_n(list.data(), candidates, before);
  for (Index k = 0; k < candidates; ++k) list[k] = before[order[k]];
}

// The leading columns of a front, and of L U as many rows right of them, after them.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::keep_columns(Front& front, MatrixView<const T> f, Index count) {
  const Index m = front.order();
  const Offset columns = Offset{m} * count, rows = kTriangle ? 0 : Offset{count} * (m - count);
  constexpr Offset kWords = sizeof(T) / sizeof(double);
  front.values = Array<double>(ledger_, Block::kFactorValues, (columns + rows) * kWords);
  T* const values = front.values_as<T>();
  std::copy_n(f.data, columns, values);
  for (Index j = count; j < m && !kTriangle; ++j) {
    std::copy_n(f.column(j), count, values + columns + Offset{j - count} * count);
  }
}

// The factor keeps the pivots' columns, of L U also their rows right of the pivots.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::keep_factor(Front& front, MatrixView<const T> f,
                                                     const FrontScratch<T>& scratch) {
  const Index m = front.order(), p = front.eliminated;
  keep_columns(front, f, p);
  const Offset columns = Offset{m} * p, u12 = kTriangle ? 0 : Offset{p} * (m - p);
  if (kTriangle) {
    front.sizes = Array<std::int8_t>(ledger_, Block::kFactorValues, p);
    std::copy_n(scratch.sizes.data(), p, front.sizes.data());
  }
  entries_ += columns + u12;
  for (Index largest = largest_front_; m > largest && !largest_front_.compare_exchange_weak(largest, m);) {
  }
}

// The rows and columns from `p` on, with the candidates among them first.
template <class T, Symmetry kSymmetry>
void DelayedFactorization<T, kSymmetry>::pass_on(Index s, const Front& front, MatrixView<const T> f, Index p,
                                                 Index candidates) {
  const Index m = front.order(), order = m - p;
  if (order == 0) return;
  Contribution<T>& to_parent = contributions_[s];
  to_parent.delayed = candidates - p;
  delayed_ += to_parent.delayed;
  to_parent.rows = front.rows.slice(p, m);
  if (!kTriangle) to_parent.columns = front.columns.slice(p, m);
  to_parent.values = Array<T>(ledger_, Block::kNumericWork, Offset{order} * order);
  for (Index j = 0; j < order; ++j)
    std::copy_n(f.column(p + j) + p, order, to_parent.values.data() + Offset{j} * order);
}

// The inertia of a real or Hermitian D: a pair whose determinant is negative has one eigenvalue of each sign.
template <class T, Symmetry kSymmetry>
PivotCounts DelayedFactorization<T, kSymmetry>::count_pivots(const Front& front, MatrixView<const T> f,
                                                             Index replaced) const {
  PivotCounts counts{.perturbed = replaced};
  if (!kTriangle || (is_complex<T> && !kHermitian)) return counts;
  for (Index k = 0; k < front.eliminated; ++k) {
    const double d11 = std::real(f(k, k));
    if (front.sizes[k] == 1) {
      (d11 > 0 ? counts.positive : counts.negative) += 1;
    } else if (front.sizes[k] == 2) {
      const double d22 = std::real(f(k + 1, k + 1)), coupling = magnitude(f(k + 1, k));
      // d11 d22 - |d21|^2, divided by the coupling, the pair's largest entry, so that nothing overflows.
      const bool mixed = (d11 / coupling) * d22 < coupling;
      if (mixed) {
        ++counts.positive;
        ++counts.negative;
      } else {
        (d11 > 0 ? counts.positive : counts.negative) += 2;
      }
    }
  }
  return counts;
}

// Whether the largest moduli of A's rows, and of its columns, lie within a factor of 16 of each other: then a
// threshold test compares entries of one size as A stands. A row or column of zeros is left out.
bool of_one_size(const CsrMatrix& matrix, MatrixType type, Ledger& ledger) {
  constexpr double kSpread = 16;
  const Moduli moduli(matrix, type);
  const bool triangle = is_triangle(type);
  Array<double> rows(ledger, Block::kScaling, matrix.n, 0.0), columns(ledger, Block::kScaling, matrix.n, 0.0);
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index p = matrix.row_begin(i); p < matrix.row_end(i); ++p) {
      const double modulus = moduli.of(i, p);
      rows[i] = std::max(rows[i], modulus);
      columns[matrix.column(p)] = std::max(columns[matrix.column(p)], modulus);
    }
  }
  // A triangle's row holds the entries right of the diagonal, its column those above it: together, all of the row.
  if (triangle) std::ranges::transform(rows, columns, rows.begin(), [](double r, double c) { return std::max(r, c); });
  const auto within_spread = [](const Array<double>& largest) {
    double most = 0, least = INFINITY;
    for (const double x : largest) {
      if (x > 0) least = std::min(least, x);
      most = std::max(most, x);
    }
    return most == 0 || most <= kSpread * least;
  };
  return within_spread(rows) && (triangle || within_spread(columns));
}

// Where the analysis scales nothing and A's rows or columns differ in size, the fronts scale A as a matching by
// product does: every entry then has a modulus of at most 1, and those of some diagonal (a triangle's, mirrored) 1, so
// a threshold test weighs a pivot against its column whatever the units of A's rows and columns, rather than pass on
// one that is small only beside a neighbour that A's scaling made large. None beside a Schur block, which must be the
// caller's, nor for a matrix with a value that is not finite, which the factorization refuses.
std::optional<Scaling> scaling_of_its_own(const FactorInput& input, const Factor& factor, Ledger& ledger) {
  const Analysis& analysis = input.analysis;
  const MatrixType type = input.settings.type;
  const bool scaled = factor.own_scaling ? factor.own_scaling->applies() : analysis.scaling.applies();
  if (scaled || analysis.settings.analysis.schur_size > 0) return std::nullopt;
  if (first_non_finite_row(input.matrix, type, input.settings.threads) != 0) return std::nullopt;
  if (of_one_size(input.matrix, type, ledger)) return std::nullopt;
  return scaling_from_assignment(match_by_product(input.matrix, input.settings, ledger), type, ledger);
}

template <class Visitor>
void visit_front_kind(MatrixType type, Visitor&& visit) {
  if (is_hermitian(type)) return visit.template operator()<Complex, Symmetry::kHermitian>();
  if (is_triangle(type)) {
    if (has_complex_values(type)) return visit.template operator()<Complex, Symmetry::kSymmetric>();
    return visit.template operator()<double, Symmetry::kSymmetric>();
  }
  if (has_complex_values(type)) return visit.template operator()<Complex, Symmetry::kNone>();
  visit.template operator()<double, Symmetry::kNone>();
}

}  // namespace

void factorize_with_delays(const FactorInput& input, Factor& factor, Ledger& ledger) {
  start_factor(input, factor, ledger, scaling_of_its_own(input, factor, ledger));
  factor.values = {};
  factor.fronts = std::make_unique<FrontFactor>(FrontFactor{
      .fronts = LedgerVector<Front>(LedgerAllocator<Front>(ledger, Block::kFactorValues)),
  });
  visit_front_kind(input.settings.type, [&]<class T, Symmetry kSymmetry>() {
    DelayedFactorization<T, kSymmetry> factorization(input, factor.scaling(input.analysis), factor, ledger);
    factorization.run();
    factorization.report(*factor.fronts);
  });
  if (input.settings.factor.determinant) factor.log_determinant = log_determinant(input.analysis, factor);
  note_factored_values(input, factor);
  finish_factor(factor);
}

void copy_schur_block(const Analysis& analysis, const Factor& delayed, Factor& factor) {
  const Structure& structure = analysis.structure;
  visit_value_type(factor.settings, [&]<class T>(std::type_identity<T>) {
    const FactorPanels<T> panels(structure, factor);
    for (Index s = analysis.first_schur_supernode; s < structure.nsuper; ++s) {
      const Panel<T> panel = panels[s];
      const Front& front = delayed.fronts->fronts[s];
      const Index width = panel.width, height = panel.height();
      const Wide<T>* const values = front.values_as<Wide<T>>();
      for (Index j = 0; j < width; ++j) {
        for (Index i = 0; i < height; ++i) panel.l(i, j) = static_cast<T>(values[i + Offset{j} * height]);
      }
      if (!panel.u.data) continue;
      const Wide<T>* const rows = values + Offset{height} * width;
      for (Index i = width; i < height; ++i) {
        for (Index j = 0; j < width; ++j) panel.u(i - width, j) = static_cast<T>(rows[j + Offset{i - width} * width]);
      }
    }
  });
}

}  // namespace vost
