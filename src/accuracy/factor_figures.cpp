// The figures of a grown factor, from a second one.
#include "accuracy/factor_figures.h"

#include <new>
#include <optional>

#include "accuracy/stable_refactor.h"
#include "accuracy/verdict.h"
#include "factor/determinant.h"

namespace vost {

void refigure_if_grown(const Analysis& analysis, const Settings& settings, const CsrMatrix& matrix, Factor& factor) {
  const PivotCounts& counts = factor.counts;
  if (!settings.factor.determinant || !has_determinant(settings.type)) return;
  if (figures_stand(counts.weak, counts.perturbed)) return;
  const std::optional<Settings> stable = stable_settings(analysis, factor, true);
  if (!stable) return;
  Ledger ledger;
  try {
    SecondFactor second(analysis, *stable, matrix, ledger);
    const Factor& figured = second.factor();
    if (!figures_replace(figured.counts.weak, figured.counts.perturbed)) return;
    factor.log_determinant = figured.log_determinant;
    if (settings.type == MatrixType::kRealIndefinite) {
      factor.counts.positive = figured.counts.positive;
      factor.counts.negative = figured.counts.negative;
    }
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace vost
