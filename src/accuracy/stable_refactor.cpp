// The settings and the making of a second factor.
#include "accuracy/stable_refactor.h"

#include <cstdlib>

#include "analysis/analyse.h"
#include "factor/factorize.h"
#include "factor/fronts/delayed_factorize.h"
#include "records/stage_times.h"

namespace vost {
namespace {

// A constrained matching, which the caller chose for a saddle point, stays one. A triangle pads the columns of each
// pair to one pattern, so that they share a supernode, inside which the pivoting may take them as a 2x2 pivot.
Matching stable_matching(MatrixType type, Matching chosen) {
  const bool constrained = chosen == Matching::kConstrained || chosen == Matching::kConstrainedPadded;
  if (!is_triangle(type)) return constrained ? Matching::kConstrained : Matching::kProduct;
  return constrained ? Matching::kConstrainedPadded : Matching::kProductPadded;
}

// One level in memory, in an order of the analysis's own, without a compression that a matching does not allow, and
// with each pair of a triangle's matching a 2x2 block, whatever its diagonal: the pivoting chooses inside it.
AnalysisSettings stable_analysis(MatrixType type, AnalysisSettings settings) {
  settings.matching = stable_matching(type, settings.matching);
  settings.keeps_pairs = is_triangle(type);
  settings.scaling = true;
  if (settings.caller_permutation == CallerPermutation::kGiven)
    settings.caller_permutation = CallerPermutation::kIgnored;
  settings.block_size = settings.dense_columns = 0;
  settings.by_parts = false;
  settings.parts = 1;
  return settings;
}

Schedule schedule_for(int threads) { return threads > 1 ? Schedule::kFlat : Schedule::kSerial; }

// A factor for solves and inverses replaces the pivots up to 10^-13 of the size that the threshold measures against,
// at least: a caller's larger exponent, or 0, which replaces only zero ones, keeps pivots that cancel to a rounding
// error, at which any factor grows. Where the caller's factor replaced pivots, it replaces those up to 10^-13 at most:
// larger replacements of a nearly singular A stall refinement. Refinement, and the correction of an inverse, make up
// for the replacements. A factor for the determinant keeps the caller's rule, whose replaced pivots would change the
// figures.
constexpr int kPerturbationExponent = 13;

int perturbation_for(const Factor& factor, bool determinant) {
  const int caller_exponent = factor.settings.factor.perturbation_exponent;
  const bool too_little = caller_exponent == 0 || std::abs(caller_exponent) > kPerturbationExponent;
  const bool too_much = factor.counts.perturbed > 0 && std::abs(caller_exponent) < kPerturbationExponent;
  return !determinant && (too_little || too_much) ? kPerturbationExponent : caller_exponent;
}

}  // namespace

std::optional<Settings> stable_settings(const Settings& analysed_with, const Factor& factor, bool determinant,
                                        bool one_supernode) {
  const Settings& made_with = factor.settings;
  const AnalysisSettings& built = analysed_with.analysis;
  if (is_positive_definite(made_with.type) || (built.out_of_core() && !one_supernode) || built.schur_size > 0) {
    return {};
  }
  Settings settings = made_with;
  // As unsymmetric, the structurally symmetric types take a matching; their arrays are already stored in full.
  settings.type = type_row(made_with.type).stable_type;
  settings.threads = std::min(made_with.threads, analysed_with.threads);
  settings.analysis = stable_analysis(settings.type, built);
  // A matrix small enough for one supernode fits in memory, and its pivoting needs no constraint on the matching.
  if (one_supernode) {
    settings.analysis.one_supernode = true;
    settings.analysis.matching = Matching::kProduct;
    settings.analysis.out_of_core_levels = 0;
  }
  settings.factor = {.schedule = schedule_for(settings.threads),
                     .pivoting = Pivoting::kBunchKaufman,
                     .perturbation_exponent = perturbation_for(factor, determinant),
                     .determinant = determinant};
  settings.solve = {};
  const bool pivots_alike = !is_triangle(made_with.type) || made_with.factor.pivoting == Pivoting::kBunchKaufman;
  const bool as_before = settings.type == made_with.type && settings.analysis == built && pivots_alike &&
                         settings.factor.perturbation_exponent == made_with.factor.perturbation_exponent &&
                         made_with.factor.precision == Precision::kDouble && !made_with.factor.replace_by_norm;
  if (!as_before) return settings;
  // Of the unsymmetric types, a factor that is already so made may still grow where its matching took entries off the
  // diagonal of a matrix whose own diagonal pivots better, as a shifted Laplacian's does. For solves and inverses,
  // which measure what it gives, the second factor then keeps the diagonal.
  if (determinant || !is_unsymmetric(settings.type) || built.matching == Matching::kNone) return {};
  settings.analysis.matching = Matching::kNone;
  return settings;
}

std::optional<Settings> unconstrained_settings(const Settings& analysed_with, const Factor& factor) {
  const Matching chosen = analysed_with.analysis.matching;
  if (chosen != Matching::kConstrained && chosen != Matching::kConstrainedPadded) return {};
  std::optional<Settings> settings = stable_settings(analysed_with, factor, false);
  if (settings) settings->analysis.matching = stable_matching(settings->type, Matching::kProduct);
  return settings;
}

std::optional<Settings> delayed_settings(const Settings& analysed_with, const Factor& factor, bool for_schur_block) {
  const Settings& made_with = factor.settings;
  const bool beside_schur_block = analysed_with.analysis.schur_size > 0;
  if (is_positive_definite(made_with.type) || beside_schur_block != for_schur_block) return {};
  Settings settings = made_with;
  settings.threads = std::min(made_with.threads, analysed_with.threads);
  settings.analysis = analysed_with.analysis;
  settings.factor = {.schedule = schedule_for(settings.threads),
                     .pivoting = Pivoting::kDelayed,
                     .perturbation_exponent = perturbation_for(factor, false)};
  settings.solve = {};
  return settings;
}

std::optional<Settings> delayed_settings_in_place_of(const Failure& failure, const Settings& analysed_with,
                                                     const Factor& factor) {
  const bool stopped_at_pivot = failure.error == ErrorCode::kNumerical && failure.detail == kBadPivot;
  if (!stopped_at_pivot || analysed_with.analysis.out_of_core()) return {};
  std::optional<Settings> settings = delayed_settings(analysed_with, factor);
  if (settings) settings->factor.determinant = factor.settings.factor.determinant;
  return settings;
}

bool doubles_may_serve(const Failure& failure, const Settings& settings) {
  // The caller reads a Schur block in the factor's precision, into an array of floats.
  return settings.factor.precision == Precision::kSingle && settings.analysis.schur_size == 0 &&
         failure.error == ErrorCode::kNumerical && failure.detail != kNonFiniteValue;
}

bool one_supernode_pays(Index n) {
  constexpr double kOneSupernodeOperations = 0x1p28;
  return static_cast<double>(n) * n * n / 3 <= kOneSupernodeOperations;
}

bool may_be_bettered(const Factor& factor) { return factor.counts.weak > 0 || factor.counts.perturbed > 0; }

bool second_factor_may_mend(const Failure& failure, const Factor& factor) {
  if (failure.error != ErrorCode::kNumerical) return false;
  return may_be_bettered(factor) || failure.detail == kInaccurateInverse || failure.detail == kInverseOffIdentity;
}

SecondFactor::SecondFactor(const Analysis& analysis, const Settings& settings, const CsrMatrix& matrix, Ledger& ledger)
    : caller_analysis_(analysis) {
  const bool keeps_analysis =
      settings.type == analysis.settings.type && settings.analysis == analysis.settings.analysis;
  if (!keeps_analysis) {
    StageTimes times;
    own_analysis_.emplace(analyse(settings, matrix, nullptr, ledger, times));
  }
  if (settings.factor.pivoting == Pivoting::kDelayed) {
    factorize_with_delays({this->analysis(), settings, matrix}, factor_, ledger);
    return;
  }
  Workspace workspace;
  factorize({this->analysis(), settings, matrix}, factor_, workspace, ledger);
}

}  // namespace vost
