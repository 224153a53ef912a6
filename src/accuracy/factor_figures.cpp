// The figures of a grown factor, from a second one.
#include "accuracy/factor_figures.h"

#include <new>
#include <optional>

#include "accuracy/stable_refactor.h"
#include "accuracy/verdict.h"
#include "factor/determinant.h"
#include "inverse/pivot_correction.h"

namespace vost {
namespace {

// What the pivots that an L U second factor replaced change in its determinant, where the correction can be trusted.
// Those of a triangle's are not corrected for: its inertia would need K's too.
std::optional<Complex> change_of_log_determinant(const Analysis& analysis, const Factor& figured, Ledger& ledger) {
  if (figured.changes.pivots.empty()) return Complex{0};
  if (is_triangle(figured.settings.type) || costs_too_much(analysis, figured)) return {};
  const auto change = [&]<class T>(std::type_identity<T>) -> std::optional<Complex> {
    const PivotCorrection<T> correction(analysis, figured, figured.settings.threads, ledger);
    if (!correction.trusted()) return {};
    return correction.log_determinant_change();
  };
  return has_complex_values(figured.settings.type) ? change(std::type_identity<Complex>{})
                                                    : change(std::type_identity<double>{});
}

}  // namespace

void refigure_if_grown(const Analysis& analysis, const Settings& settings, const CsrMatrix& matrix, Factor& factor) {
  const PivotCounts& counts = factor.counts;
  if (!settings.factor.determinant || !has_determinant(settings.type)) return;
  if (figures_stand(counts.weak, counts.perturbed)) return;
  std::optional<Settings> stable = stable_settings(analysis, factor, true);
  if (!stable) return;
  // A pivot that cancels to nearly zero inside its diagonal block may meet the second factor too. Replaced by the size
  // that the threshold is measured against, it does not make the factor grow, and the determinant is corrected for it.
  stable->factor.replace_by_norm = true;
  Ledger ledger;
  try {
    SecondFactor second(analysis, *stable, matrix, ledger);
    const Factor& figured = second.factor();
    const std::optional<Complex> change = change_of_log_determinant(second.analysis(), figured, ledger);
    // Replaced pivots whose changes the determinant is corrected for count as none.
    if (!change || !figures_replace(figured.counts.weak, 0)) return;
    factor.log_determinant = figured.log_determinant + *change;
    if (settings.type == MatrixType::kRealIndefinite) {
      factor.counts.positive = figured.counts.positive;
      factor.counts.negative = figured.counts.negative;
    }
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace vost
