// With x = [y; v] and A11 y = -A12 v, A x = [0; S v]. For a probe v, one solve with the factor's leading block gives
// y, and the backward error of x as a solution of A x = [0; w], w being the block's own S v, measures the block: where
// it is small, w is v times the Schur complement of a matrix that close to A. That holds whatever y is, so y may be
// refined before the block is condemned. The cost is a solve, a few products with A and one with S.
#include "accuracy/schur_measure.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "accuracy/backward_error.h"
#include "accuracy/factored_system.h"
#include "accuracy/probe.h"
#include "accuracy/stable_refactor.h"
#include "factor/fronts/delayed_factorize.h"
#include "inverse/schur.h"

namespace vost {
namespace {

// Refinement of y goes on while a step at least halves the backward error.
constexpr double kContraction = 0.5;
constexpr int kMostRefinementSteps = 10;

// x = [y; v] of the matrix's order, with A11 y = -A12 v by the factor, and A x.
template <class T>
class ProbeSolve {
 public:
  ProbeSolve(const SchurSource& source, const Factor& solving, std::span<const T> v)
      : system_(source.analysis, source.workspace, source.ledger, solving, whole_solves(source.settings), source.matrix,
                1),
        n_(source.analysis.n()),
        leading_(n_ - source.analysis.settings.analysis.schur_size),
        storage_(source.ledger, Block::kNumericWork, 4 * Offset{n_}),
        x_(storage_.slice(0, n_)),
        ax_(storage_.slice(n_, 2 * Offset{n_})),
        b_(storage_.slice(2 * Offset{n_}, 3 * Offset{n_})),
        r_(storage_.slice(3 * Offset{n_}, 4 * Offset{n_})),
        backward_error_(system_.matrix(), 1) {
    std::ranges::fill(x_.first(leading_), T{});
    std::ranges::copy(v, x_.begin() + leading_);
    if (leading_ > 0) {
      // The solve passes the trailing rows through: b = [-A12 v; v] gives x = [y; v].
      multiply_by_matrix<T>(system_.matrix(), x_, ax_);
      for (Index i = 0; i < leading_; ++i) b_[i] = -ax_[i];
      std::ranges::copy(v, b_.begin() + leading_);
      system_.solve_into_x(b_.data(), x_.data());
      // A factor in floats passes them through floats.
      std::ranges::copy(v, x_.begin() + leading_);
    }
    multiply_by_matrix<T>(system_.matrix(), x_, ax_);
  }

  // Of x as a solution of A x = [0; w].
  double backward_error_against(std::span<const T> w) {
    std::ranges::fill(b_.first(leading_), T{});
    std::ranges::copy(w, b_.begin() + leading_);
    for (Index i = 0; i < n_; ++i) r_[i] = b_[i] - ax_[i];
    return backward_error_.of<T>(b_, x_, r_);
  }

  // One step of refinement of y against A11 y = -A12 v.
  void refine() {
    if (leading_ == 0) return;
    for (Index i = 0; i < leading_; ++i) r_[i] = -ax_[i];
    std::ranges::fill(r_.subspan(leading_), T{});
    const std::span<T> d = b_;
    system_.solve_into_x(r_.data(), d.data());
    for (Index i = 0; i < leading_; ++i) x_[i] += d[i];
    multiply_by_matrix<T>(system_.matrix(), x_, ax_);
  }

 private:
  // Of A11 alone, whatever the caller asked of the solves.
  static Settings whole_solves(Settings settings) {
    settings.solve = {};
    return settings;
  }

  FactoredSystem system_;
  Index n_;
  Index leading_;
  Array<T> storage_;
  std::span<T> x_, ax_, b_, r_;
  BackwardError backward_error_;
};

// Where the factor grew at pivots that it kept, or perturbed some, the error of S lies in the few directions that those
// pivots touch, which a probe meets at a slant: the block is measured in this many, and the worst stands, counted so
// many times. A block of order 28 beside 4 rows with two weak pivots measured 5e-11 to 7e-11 in each of four
// directions, and was off by 1e-9 along its worst row.
constexpr int kProbesOfADoubtfulFactor = 4;
constexpr double kSlantMargin = 16;

// Of [y; v] for one probe v, with y by `solving`, a factor of A, refined until it passes or stops contracting, and
// counted `weight` times. False if S v is not finite.
template <class T>
bool measure_in_one_direction(const SchurSource& source, const Factor& solving, Judgement judgement, int draw,
                              double weight, SchurMeasure& measure) {
  const Index order = source.analysis.settings.analysis.schur_size;
  Array<T> vectors(source.ledger, Block::kNumericWork, 2 * Offset{order});
  const std::span<T> v = vectors.slice(0, order), w = vectors.slice(order, 2 * Offset{order});
  fill_probe(v, draw);
  multiply_by_schur_complement<T>(source.analysis, source.factor, v, w);
  if (!all_finite<T>(w, source.settings.threads)) return false;
  if (judgement != Judgement::kBackwardError) return true;

  ProbeSolve<T> probe(source, solving, v);
  SchurMeasure direction = measure;
  direction.backward_error = weight * probe.backward_error_against(w);
  // Perturbed pivots, or a factor that grew, spoil y before they spoil S.
  for (int step = 0; step < kMostRefinementSteps && !passes(judgement, direction); ++step) {
    const double before = direction.backward_error;
    probe.refine();
    const double latest = weight * probe.backward_error_against(w);
    direction.backward_error = std::fmin(before, latest);
    if (!(latest < kContraction * before)) break;
  }
  if (!(direction.backward_error <= measure.backward_error)) measure.backward_error = direction.backward_error;
  return true;
}

template <class T>
SchurMeasure measure(const SchurSource& source, const Factor& solving, Judgement judgement) {
  const auto doubtful_factor = [](const Factor& factor) {
    return factor.counts.weak > 0 || factor.counts.perturbed > 0;
  };
  const bool doubtful = doubtful_factor(source.factor) || doubtful_factor(solving);
  const bool probed_at_a_slant = doubtful && judgement == Judgement::kBackwardError;
  const int probes = probed_at_a_slant ? kProbesOfADoubtfulFactor : 1;
  const double weight = probed_at_a_slant ? kSlantMargin : 1;
  SchurMeasure measure{.finite = true,
                       .backward_error = judgement == Judgement::kBackwardError ? 0 : NAN,
                       .single = source.factor.settings.factor.precision == Precision::kSingle};
  for (int draw = 0; draw < probes && passes(judgement, measure); ++draw) {
    measure.finite = measure_in_one_direction<T>(source, solving, judgement, draw, weight, measure);
  }
  return measure;
}

// The block's values among a factor's: the panels of its supernodes, the last ones, in L and in U.
class BlockValues {
 public:
  BlockValues(const Structure& structure, Index first_supernode)
      : l_begin_(structure.l_offset(first_supernode)),
        l_end_(structure.l_size()),
        u_begin_(structure.l_size() + structure.u_offset(first_supernode)),
        u_end_(structure.l_size() + structure.u_size()) {}

  Offset size() const { return (l_end_ - l_begin_) + (u_end_ - u_begin_); }

  template <class T>
  void copy(const T* from, T* to) const {
    std::copy(from + l_begin_, from + l_end_, to + l_begin_);
    std::copy(from + u_begin_, from + u_end_, to + u_begin_);
  }

  template <class T>
  void save(const T* from, T* saved) const {
    std::copy(from + u_begin_, from + u_end_, std::copy(from + l_begin_, from + l_end_, saved));
  }

  template <class T>
  void restore(const T* saved, T* to) const {
    const T* const rest = saved + (l_end_ - l_begin_);
    std::copy(saved, rest, to + l_begin_);
    std::copy(rest, saved + size(), to + u_begin_);
  }

 private:
  Offset l_begin_, l_end_, u_begin_, u_end_;
};

// Whether the caller's rule replaced pivots next to a block that failed: the growth of the factor at a pivot that
// cancelled, and its replacement, spoil its solves by more than refinement of y makes up for, and may spoil S. A factor
// that keeps every pivot but a zero one, as a larger iparam(10) would, may give y, and S, which does not depend on the
// pivots that give it.
bool kept_pivots_may_mend(const SchurSource& source, Judgement judgement, const SchurMeasure& measure) {
  const Factor& factor = source.factor;
  return judgement == Judgement::kBackwardError && !passes(judgement, measure) && factor.counts.perturbed > 0 &&
         factor.settings.factor.perturbation_exponent != 0 && !source.analysis.settings.analysis.out_of_core();
}

// A factor on the same analysis that keeps the pivots, and of a triangle takes Bunch-Kaufman pivots, which pair a
// small diagonal with its partner where diagonal pivots would perturb it, gives y for the caller's block, and where
// that fails, its own block takes the place of the caller's, and stays where its measure passes. The caller's factor
// of A11, its pivots and its counts stay, for the solves; the second factor, which the handle's figures do not count,
// is released.
template <class Caller>
SchurMeasure measure_with_kept_pivots(const SchurSource& source, Judgement judgement, const SchurMeasure& failed) {
  Settings keeping = source.factor.settings;
  keeping.type = source.analysis.settings.type;
  keeping.analysis = source.analysis.settings.analysis;
  keeping.factor.perturbation_exponent = 0;
  if (is_triangle(keeping.type) && !is_positive_definite(keeping.type)) {
    keeping.factor.pivoting = Pivoting::kBunchKaufman;
  }
  keeping.factor.selective = false;
  keeping.factor.rescale = false;
  const BlockValues block(source.analysis.structure, source.analysis.first_schur_supernode);
  return visit_value_type(keeping, [&]<class T>(std::type_identity<T>) {
    Ledger ledger;
    T* const values = source.factor.values.as<T>();
    Array<T> callers_values;
    try {
      SecondFactor second(source.analysis, keeping, source.matrix, ledger);
      if (&second.analysis() != &source.analysis) return failed;
      const SchurMeasure callers_block = measure<Caller>(source, second.factor(), judgement);
      if (passes(judgement, callers_block)) return callers_block;
      callers_values = Array<T>(ledger, Block::kNumericWork, block.size());
      block.save(static_cast<const T*>(values), callers_values.data());
      block.copy(static_cast<const T*>(second.factor().values.as<T>()), values);
      const SchurMeasure remade = measure<Caller>(source, second.factor(), judgement);
      if (passes(judgement, remade)) return remade;
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
    if (!callers_values.empty()) block.restore(static_cast<const T*>(callers_values.data()), values);
    return failed;
  });
}

// Fronts that pass on the pivots they cannot take, on the same analysis, give their own block, the Schur complement of
// A11 by pivots that grew least, which takes the place of the caller's that failed and stays where its measure passes;
// where it fails too, they give y for the caller's block. As above, the caller's factor of A11 stays for the solves,
// and the second factor is released.
template <class Caller>
SchurMeasure measure_with_delayed_pivots(const SchurSource& source, Judgement judgement, const SchurMeasure& failed) {
  const std::optional<Settings> delayed =
      delayed_settings(source.analysis.settings, source.factor, /*for_schur_block=*/true);
  if (!delayed || source.analysis.settings.analysis.out_of_core()) return failed;
  const BlockValues block(source.analysis.structure, source.analysis.first_schur_supernode);
  return visit_value_type(source.factor.settings, [&]<class T>(std::type_identity<T>) {
    Ledger ledger;
    T* const values = source.factor.values.as<T>();
    Array<T> callers_values;
    try {
      SecondFactor second(source.analysis, *delayed, source.matrix, ledger);
      callers_values = Array<T>(ledger, Block::kNumericWork, block.size());
      block.save(static_cast<const T*>(values), callers_values.data());
      copy_schur_block(source.analysis, second.factor(), source.factor);
      const SchurMeasure remade = measure<Caller>(source, second.factor(), judgement);
      if (passes(judgement, remade)) return remade;
      block.restore(static_cast<const T*>(callers_values.data()), values);
      callers_values = {};
      const SchurMeasure callers_block = measure<Caller>(source, second.factor(), judgement);
      if (passes(judgement, callers_block)) return callers_block;
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
    if (!callers_values.empty()) block.restore(static_cast<const T*>(callers_values.data()), values);
    return failed;
  });
}

}  // namespace

SchurMeasure measure_schur_complement(const SchurSource& source, Judgement judgement) {
  return visit_caller_type(source.settings.type, [&]<class T>(std::type_identity<T>) {
    const SchurMeasure first = measure<T>(source, source.factor, judgement);
    if (judgement != Judgement::kBackwardError || passes(judgement, first)) return first;
    const SchurMeasure delayed = measure_with_delayed_pivots<T>(source, judgement, first);
    if (passes(judgement, delayed) || !kept_pivots_may_mend(source, judgement, first)) return delayed;
    return measure_with_kept_pivots<T>(source, judgement, first);
  });
}

}  // namespace vost
