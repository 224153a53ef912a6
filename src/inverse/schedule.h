// The order of a selected inversion: from the roots to the leaves.
//
// The panels of one separator form a chain, but each needs its parent only for the last of its products. So every
// supernode near the roots is a task that takes its ancestors from the top down, as they finish, and the chain
// overlaps like the stages of a pipeline. Below, a thread inverts whole subtrees. Since one thread does all the sums
// of a supernode, in an order that its structure decides, every team computes the same bits.
#pragma once

#include <atomic>
#include <ranges>

#include "inverse/scratch.h"
#include "records/analysis.h"
#include "support/team.h"

namespace vost {

class RootToLeavesSchedule {
 public:
  RootToLeavesSchedule(const Structure& structure, int threads, const WorkArrays& work);

  // Fewer than were offered, where more would not pay.
  int threads() const { return plan_.threads; }

  // Calls invert(s, thread), which must not throw, once for every supernode.
  template <class Invert>
  void run(Invert&& invert) {
    if (plan_.threads == 1) {
      for (Index s = nsuper_ - 1; s >= 0; --s) invert(s, 0);
      return;
    }
    // Bundles do not depend on each other, so they keep their order: the heaviest first.
    const TaskPlan& tasks = plan_.tasks;
    const Index shared = tasks.tasks() - tasks.bundles;
    parallel_tasks(tasks.tasks(), plan_.threads, [&](Offset turn, int thread) {
      const auto task = static_cast<Index>(turn < shared ? tasks.tasks() - 1 - turn : turn - shared);
      for (const Index s : tasks.task(task) | std::views::reverse) {
        invert(s, thread);
        marker(s).store(true, std::memory_order_release);
      }
    });
  }

  // Returns when this ancestor of the caller's supernode is inverted, and so are all of its own. Tasks are handed out
  // in order, so some thread already has it.
  void await(Index ancestor) {
    if (plan_.threads > 1) wait_until([&] { return marker(ancestor).load(std::memory_order_acquire); });
  }

 private:
  std::atomic_ref<bool> marker(Index s) { return std::atomic_ref(marker_[s]); }

  Index nsuper_;
  FactorPlan plan_;
  Array<bool> marker_;  // which supernodes are inverted
};

}  // namespace vost
