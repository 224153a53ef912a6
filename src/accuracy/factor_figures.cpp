// The measure of a factor's figures, and the second factors that may stand in for them.
#include "accuracy/factor_figures.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "accuracy/backward_error.h"
#include "accuracy/factored_system.h"
#include "accuracy/leading_block.h"
#include "accuracy/probe.h"
#include "accuracy/stable_refactor.h"
#include "factor/determinant.h"
#include "factor/supernode/threshold.h"
#include "inverse/pivot_correction.h"

namespace vost {
namespace {

// A factor, with what its solves need, and the correction that turns them into solves with A where it replaced pivots.
template <class T>
struct Probed {
  const Analysis& analysis;
  const Factor& factor;
  const Settings& settings;
  const CsrMatrix& matrix;
  const PivotCorrection<T>* correction = nullptr;
};

// The probe is brought to the scale of A, so that x stays in range wherever A^-1 does.
template <class T>
void scale_to_matrix(std::span<T> b, const Probed<T>& probed) {
  const double largest = largest_modulus(probed.matrix, probed.settings, Scaling{});
  if (!(largest > 0) || !std::isfinite(largest)) return;
  const int exponent = std::ilogb(largest);
  if (exponent == 0) return;
  for (T& value : b) value = times_power_of_two(value, exponent);
}

// The backward error of the factor's solve of the probe, unrefined; of the block in front of the Schur rows, whose
// pivots alone give figures.
template <class T>
double probe_backward_error(const Probed<T>& probed, Workspace& workspace, Ledger& ledger) {
  Settings whole = probed.settings;
  whole.solve = {};
  const FactoredSystem system(probed.analysis, workspace, ledger, probed.factor, whole, probed.matrix, 1);
  const Index order = probed.analysis.n() - probed.analysis.settings.analysis.schur_size;
  if (order == 0) return 0;
  std::optional<LeadingBlock> block;
  if (order < probed.analysis.n()) block.emplace(system.matrix(), order, ledger);
  FactoredSystem solved = block ? system.with_leading_block(block->matrix()) : system;

  Array<T> vectors(ledger, Block::kNumericWork, 3 * Offset{order});
  const std::span<T> b = vectors.slice(0, order), x = vectors.slice(order, 2 * Offset{order}),
                     r = vectors.slice(2 * Offset{order}, 3 * Offset{order});
  fill_probe(b);
  scale_to_matrix(b, probed);
  solved.solve_into_x(b.data(), x.data());
  if (probed.correction) probed.correction->add_to_solution(b.data(), x.data(), 1, /*transposed=*/false);
  BackwardError measure(solved.matrix(), 1);
  int shift = 0;
  measure.residual<T>(b, x, r, shift);
  return measure.of<T>(b, x, r, shift);
}

// The figures of a factor, and their measure.
struct Figures {
  Complex log_determinant = 0;
  Index positive = 0;
  Index negative = 0;
  FiguresMeasure measure;
};

// Those of a second factor of `matrix` with these settings, measured as `judgement` asks, if it gives any: an L U
// factor's corrected for the pivots that it replaced, where that correction is trusted. A triangle's are not corrected
// for, since its inertia would need K's too.
std::optional<Figures> second_figures(const CsrMatrix& matrix, const Analysis& analysis, const Settings& stable,
                                      Judgement judgement) {
  Ledger ledger;
  try {
    SecondFactor second(analysis, stable, matrix, ledger);
    const Factor& figured = second.factor();
    return visit_caller_type(stable.type, [&]<class T>(std::type_identity<T>) -> std::optional<Figures> {
      std::optional<PivotCorrection<T>> correction;
      Figures figures{.log_determinant = figured.log_determinant,
                      .positive = figured.counts.positive,
                      .negative = figured.counts.negative,
                      .measure = {.weak = figured.counts.weak, .perturbed = figured.counts.perturbed}};
      // The fronts of a matrix singular to working precision replace pivots at their roots, which no correction
      // knows of.
      if (figured.fronts && figured.counts.perturbed > 0) return {};
      if (!figured.changes.pivots.empty()) {
        if (is_triangle(stable.type) || costs_too_much(second.analysis(), figured)) return {};
        correction.emplace(second.analysis(), figured, stable.threads, ledger);
        if (!correction->trusted()) return {};
        figures.log_determinant += correction->log_determinant_change();
      }
      if (judgement == Judgement::kBackwardError) {
        Workspace workspace;
        const Probed<T> probed{second.analysis(), figured, stable, matrix, correction ? &*correction : nullptr};
        figures.measure.backward_error = probe_backward_error(probed, workspace, ledger);
      }
      return figures;
    });
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  return {};
}

// Whether a second factor's figures take the place of those that `current` measures. Where the measure is waived,
// those of a factor that did not grow do; else those that pass it, as closely as `current` or closer, or in its place
// where it fails.
bool better(Judgement judgement, const FiguresMeasure& candidate, const FiguresMeasure& current) {
  if (judgement != Judgement::kBackwardError) return candidate.weak == 0;
  if (!passes(judgement, candidate)) return false;
  return !passes(judgement, current) || candidate.backward_error <= current.backward_error;
}

}  // namespace

void tell_figures(const FiguresSource& source, Judgement judgement) {
  Factor& factor = source.factor;
  factor.figures = {.weak = factor.counts.weak,
                    .perturbed = factor.counts.perturbed,
                    .single = factor.settings.factor.precision == Precision::kSingle};
  if (!source.settings.factor.determinant || !has_determinant(source.settings.type)) return;
  if (judgement == Judgement::kBackwardError) {
    factor.figures.backward_error = visit_caller_type(source.settings.type, [&]<class T>(std::type_identity<T>) {
      const Probed<T> probed{source.analysis, factor, source.settings, source.matrix};
      return probe_backward_error(probed, source.workspace, source.ledger);
    });
  }
  // A factor that grew gets a second factor's figures if it can, where they are measured closer to A, or where the
  // caller waives the measure. One that replaced pivots is the factor of another matrix, whose figures the probe
  // finds far from A's unless the replacements were as small as a rounding error.
  const bool grown = factor.figures.weak > 0;
  if (passes(judgement, factor.figures) && !grown) return;

  // The figures of a factor with a Schur block are those of the block in front of it, which a second factor may give.
  const Index order = source.analysis.n() - source.analysis.settings.analysis.schur_size;
  if (order == 0) return;
  Settings analysed_with = source.analysis.settings;
  std::optional<LeadingBlock> block;
  if (order < source.analysis.n()) {
    block.emplace(SparseOperator{source.matrix, source.settings.type, false, source.settings.threads}, order,
                  source.ledger);
    analysed_with.analysis.schur_size = 0;
  }
  const CsrMatrix matrix = block ? block->matrix() : source.matrix;
  // Pivoting inside supernodes may grow the second factor too, where a small pivot has no partner in its own: one of a
  // single supernode comes next, whose Bunch-Kaufman multipliers may still be large beside a 2x2 pivot, though it
  // does not grow. The figures that are measured closest to A stand.
  std::optional<Figures> best;
  // Fronts that pass on the pivots they cannot take choose from more rows than any supernode, and come first.
  if (std::optional<Settings> delayed = delayed_settings(source.analysis.settings, factor)) {
    delayed->factor.determinant = true;
    best = second_figures(matrix, source.analysis, *delayed, judgement);
    if (best && !better(judgement, best->measure, factor.figures)) best.reset();
  }
  for (const bool one_supernode : {false, true}) {
    if (best && best->measure.weak == 0) break;
    if (one_supernode && !one_supernode_pays(order)) break;
    std::optional<Settings> stable = stable_settings(analysed_with, factor, true, one_supernode);
    if (!stable) continue;
    // A pivot that cancels to nearly zero inside its diagonal block may meet the second factor too. Replaced by the
    // size that the threshold is measured against, it does not make the factor grow, and the determinant is corrected
    // for it.
    stable->factor.replace_by_norm = true;
    std::optional<Figures> figures = second_figures(matrix, source.analysis, *stable, judgement);
    if (!figures || !better(judgement, figures->measure, best ? best->measure : factor.figures)) continue;
    best = figures;
    if (best->measure.weak == 0) break;
  }
  if (!best) return;
  factor.log_determinant = best->log_determinant;
  if (type_row(source.settings.type).inertia) {
    factor.counts.positive = best->positive;
    factor.counts.negative = best->negative;
  }
  factor.figures = best->measure;
}

}  // namespace vost
