// The remedies of a factorization that failed, tried in their order, and the reading of a claim about a factor's
// pivots.
#include "accuracy/remedies.h"

#include <algorithm>
#include <optional>

#include "accuracy/stable_refactor.h"
#include "factor/fronts/delayed_factorize.h"

namespace vost {
namespace {

// The whole matrix is factored again, so every change is dealt with.
void clear_changes(const FactorInput& input) {
  // Only entries equal to kChangedEntry become 0; other marks in the array stay as they are, and a
  // null array is skipped.
  if (input.changed) std::replace(input.changed, input.changed + input.analysis.nnz, kChangedEntry, 0);
}

FactorRemedy factor_nearer_one_if_need_be(FactorDriver* driver, const FactorInput& input, Factor& factor,
                                          Workspace& workspace, Ledger& ledger) {
  try {
    driver(input, factor, workspace, ledger);
    return FactorRemedy::kNone;
  } catch (const Failure& failure) {
    // A failure this remedy does not fit is rethrown unchanged, so that the callers' handlers can
    // still judge it. One thrown by the second run below reaches them too.
    if (!may_factor_centred(input, failure, factor)) throw;
    clear_changes(input);
    Settings whole = input.settings;
    whole.factor.selective = false;
    driver({input.analysis, whole, input.matrix, nullptr, true}, factor, workspace, ledger);
    return FactorRemedy::kCentred;
  }
}

FactorRemedy factor_as_set(FactorDriver* driver, const FactorInput& input, Factor& factor, Workspace& workspace,
                           Ledger& ledger) {
  try {
    return factor_nearer_one_if_need_be(driver, input, factor, workspace, ledger);
  } catch (const Failure& failure) {
    if (!doubles_may_serve(failure, input.settings)) throw;
    clear_changes(input);
    Settings in_doubles = input.settings;
    in_doubles.factor.precision = Precision::kDouble;
    in_doubles.factor.selective = false;
    // The run in doubles may itself fall back to the centred one. Its return value is dropped, so
    // the caller then still reads kInDoubles.
    factor_nearer_one_if_need_be(driver, {input.analysis, in_doubles, input.matrix}, factor, workspace, ledger);
    return FactorRemedy::kInDoubles;
  }
}

}  // namespace

FactorRemedy factor_with_remedies(FactorDriver* driver, const FactorInput& input, Factor& factor, Workspace& workspace,
                                  Ledger& ledger) {
  try {
    return factor_as_set(driver, input, factor, workspace, ledger);
  } catch (const Failure& failure) {
    // The failure judged here is that of the last attempt made, which need not be the first one.
    const std::optional<Settings> delayed = delayed_settings_in_place_of(failure, input.analysis.settings, factor);
    if (!delayed) throw;
    clear_changes(input);
    factorize_with_delays({input.analysis, *delayed, input.matrix}, factor, ledger);
    // Where the matrix type does not allow perturbed pivots, a factor that has them is discarded,
    // and the failure caught above is thrown again, marked singular.
    if (factor.counts.perturbed > 0 && !perturbs_pivots(input.settings.type)) {
      factor.fronts.reset();
      Failure singular = failure;
      singular.facts.singular = true;
      throw singular;
    }
    return FactorRemedy::kDelayedPivots;
  }
}

// With 3 perturbed pivots, a claim of -3 waives refinement and gives a count of 0; -2 or 0 waives
// nothing and leaves 3; 5 replaces the count with 5.
PivotClaim read_pivot_claim(int claimed, Index perturbed) {
  PivotClaim claim{.waives_refinement = claimed < 0 && claimed == -perturbed, .perturbed = perturbed};
  if (claim.waives_refinement) claim.perturbed = 0;
  if (claimed > 0) claim.perturbed = claimed;
  return claim;
}

}  // namespace vost
