// Finds the supernodes that a selective refactorization must compute.
#include "factor/selection.h"

#include "records/failure.h"
#include "support/text.h"

namespace vost {
namespace {

// An L D L^T factorization reads the flags only on one thread, and a Cholesky factorization never.
bool reads_flags(const Settings& settings) {
  if (!settings.factor.selective || is_positive_definite(settings.type)) return false;
  return !is_triangle(settings.type) || settings.factor.schedule == Schedule::kSerial;
}

// Whatever the flags say, the two-level schedule recomputes the separators, and the fixed-order one everything. With
// one domain both are the flat one.
Index first_always_computed(const Analysis& analysis, Schedule schedule) {
  if (analysis.domains.leaves.size() > 1) {
    if (schedule == Schedule::kTwoLevel) return analysis.domains.top.begin;
    if (schedule == Schedule::kFixedOrder) return 0;
  }
  return analysis.structure.nsuper;
}

Array<bool> allocate_marks(Ledger& ledger, Index count) {
  try {
    return {ledger, Block::kNumericWork, count, false};
  } catch (const OutOfMemory&) {
    print_output_line(" error during ILU index allocation in VOSTREL");
    throw Failure(ErrorCode::kNumerical, kNoMemoryForWork);
  }
}

}  // namespace

bool is_made_alike(const Factor& factor, const Settings& settings) {
  const FactorSettings &then = factor.settings.factor, &now = settings.factor;
  return factor.state == FactorState::kFactored && factor.settings.type == settings.type && !now.rescale &&
         (then.pivoting == now.pivoting || !is_triangle(settings.type)) && then.precision == now.precision &&
         then.perturbation_exponent == now.perturbation_exponent;
}

Selection::Selection(const FactorInput& input, bool can_keep_panels, Ledger& ledger) {
  if (!reads_flags(input.settings)) return;
  const Structure& structure = input.analysis.structure;
  index_ = allocate_marks(ledger, structure.nsuper);

  for (Index column = 0; column < structure.n; ++column) {
    for (const MapEntry& entry : input.analysis.entry_map.of(column)) {
      if (input.changed[entry.entry] != kChangedEntry) continue;
      input.changed[entry.entry] = 0;
      index_[structure.snode[column]] = true;
    }
  }

  const Index always = can_keep_panels ? first_always_computed(input.analysis, input.settings.factor.schedule) : 0;
  for (Index s = 0; s < structure.nsuper; ++s) {
    if (s >= always) index_[s] = true;
    if (index_[s] && structure.parent[s] != kNoSupernode) index_[structure.parent[s]] = true;
  }
}

}  // namespace vost
