// The whole team factors one part after the other. A part then meets the top tree only through its own sum of updates.
#include "partitioned/two_level/by_parts.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "analysis/factor_plan.h"
#include "factor/determinant.h"
#include "factor/schedule/parallel.h"
#include "factor/supernode/ldlt.h"
#include "factor/supernode/threshold.h"

namespace vost {
namespace {

// Factors the parts in order, each with the whole team, and then the top range, whose panels take
// in the finished panels of the parts; hence the order. Both go through factor_range(), but only
// the top has updates from outside its range. Those are gathered part by part in the thread's own
// slice of part_buffers_ and summed in an order set by the part numbers alone, so that their
// rounding does not follow the threads.
class TwoLevelFactorization {
 public:
  TwoLevelFactorization(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger)
      : analysis_(input.analysis),
        threads_(input.settings.threads),
        kind_({analysis_, input.matrix, factor.scaling(analysis_)}, input.settings.factor.pivoting,
              pivot_threshold(input.settings, input.matrix, factor.scaling(analysis_), analysis_.matching)),
        panels_(analysis_.structure, factor),
        counts_(factor.supernode_counts),
        scratch_(analysis_.structure, input.settings, workspace.work, ledger),
        part_buffers_(ledger, Block::kNumericWork, threads_ * buffers_size()) {}

  void run() {
    for (Index part = 0; part < parts(); ++part) factor_range(range_of(part), [](auto&&...) {});
    factor_range(analysis_.domains.top, std::bind_front(&TwoLevelFactorization::add_updates_of_parts, this));
  }

 private:
  Index parts() const { return static_cast<Index>(analysis_.domains.part_separators.size()); }

  // From the end of the separator before it to the end of its own: with separators {6, 7} and {13,
  // 14}, part 0 is supernodes 0 .. 6 and part 1 is 7 .. 13.
  SupernodeRange range_of(Index part) const {
    const std::vector<SupernodeRange>& separators = analysis_.domains.part_separators;
    return {part == 0 ? 0 : separators[part - 1].end, separators[part].end};
  }

  // What one thread needs: for each part, room for any panel of the top tree.
  Offset buffers_size() const {
    const Structure& structure = analysis_.structure;
    Offset largest = 0;
    for (Index s = analysis_.domains.top.begin; s < structure.nsuper; ++s) {
      largest = std::max(largest, structure.l_offset(s + 1) - structure.l_offset(s));
    }
    // With 4 parts and a largest top panel of 40 by 10, a thread gets 1600 values.
    return largest * parts();
  }

  template <class UpdateFromOutside>
  void factor_range(SupernodeRange range, UpdateFromOutside&& update_from_outside) {
    const FactorPlan plan =
        plan_factorization(analysis_.structure, analysis_.updates, range, analysis_.settings.threads);
    run_plan(plan, analysis_.updates, threads_, [&](Index s, auto&& sources, int thread) {
      Scratch scratch = scratch_.of_thread(thread);
      const Panel<double> target = panels_[s];
      kind_.assemble(target, scratch);
      update_from_outside(target, scratch, thread);
      sources([&](const UpdateEntry& entry) { kind_.apply(update_from(panels_, entry), target, scratch); });
      // Last, since the pivots must come from values that hold every update. A task writes only
      // its own entry of counts_.
      counts_[s] = kind_.factor(target, scratch);
    });
  }

  // Each part's updates go into a buffer of its own, and the buffers are summed pairwise.
  void add_updates_of_parts(const Panel<double>& target, Scratch& scratch, int thread) {
    const Offset size = Offset{target.height()} * target.width;
    double* const buffers = part_buffers_.data() + thread * (part_buffers_.size() / threads_);
    const auto add = [size](const double* from, double* to) { std::transform(from, from + size, to, to, std::plus{}); };

    std::fill_n(buffers, size * parts(), 0.0);
    for (Index part = 0; part < parts(); ++part) {
      // The copy keeps the rows and shape of the target and differs only in where its values lie,
      // so the same kernel fills the buffer.
      Panel<double> buffer = target;
      buffer.l.data = buffers + part * size;
      for (const UpdateEntry& entry : analysis_.updates.of(target.index, range_of(part))) {
        kind_.apply(update_from(panels_, entry), buffer, scratch);
      }
    }
    // With 5 parts: 1 into 0 and 3 into 2, then 2 into 0, then 4 into 0, which ends with the whole
    // sum.
    for (Index stride = 1; stride < parts(); stride *= 2) {
      for (Index part = 0; part + stride < parts(); part += 2 * stride) {
        add(buffers + (part + stride) * size, buffers + part * size);
      }
    }
    add(buffers, target.l.data);
  }

  // The order of these members matters: part_buffers_ is sized from threads_ and, through
  // buffers_size(), from analysis_, so both must be initialized before it.
  const Analysis& analysis_;
  const int threads_;
  const Ldlt<double, Symmetry::kSymmetric> kind_;
  const FactorPanels<double> panels_;
  Array<PivotCounts>& counts_;
  const TeamScratch scratch_;
  Array<double> part_buffers_;
};

}  // namespace

void factorize_by_parts(const FactorInput& input, Factor& factor, Workspace& workspace, Ledger& ledger) {
  const Structure& structure = input.analysis.structure;
  start_factor(input, factor, ledger);
  // Before the class is built, as its panels_ takes the pointer to these values in the
  // constructor.
  factor.values.reserve<double>(ledger, Block::kFactorValues, structure.l_size());
  TwoLevelFactorization(input, factor, workspace, ledger).run();
  if (input.settings.factor.determinant) factor.log_determinant = log_determinant(input.analysis, factor);
  finish_factor(factor);
}

}  // namespace vost
