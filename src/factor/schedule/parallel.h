// The schedule of a team, on two levels. Below, a thread factors whole subtrees without waiting for anyone. Above,
// each supernode is a task that pulls in its sources as they finish, so that the panels of a separator overlap like
// the stages of a pipeline.
//
// Which update comes when is decided by the plan alone: over one analysis, every team computes the same bits. That
// costs nothing measurable, so this one schedule serves callers who ask for the flat, the two-level and the
// fixed-order one.
#pragma once

#include <algorithm>
#include <atomic>
#include <vector>

#include "factor/schedule/serial.h"
#include "records/analysis.h"
#include "support/task_plan.h"
#include "support/team.h"

namespace vost {

class ParallelSchedule {
 public:
  ParallelSchedule(const FactorPlan& plan, const UpdateLists& updates)
      : range_(plan.range), plan_(plan.tasks), updates_(updates), finished_(plan_.tasks()) {}

  // Calls `work` as run_serially() does. If it throws, every thread stops, and the exception comes out of here.
  template <class Work>
  void run(int threads, Work&& work) {
    std::atomic<Index> next = 0;
    run_team(threads, [&](int thread, int) {
      failure_.guard([&] {
        std::vector<UpdateEntry> late;
        for (Index task; !failure_.raised() && (task = next++) < plan_.tasks();) {
          for (const Index node : plan_.task(task)) {
            const Index s = range_.begin + node;
            work(
                s, [&](auto&& apply) { pull(s, task, late, apply); }, thread);
          }
          finished_[task].store(true, std::memory_order_release);
        }
      });
    });
    failure_.rethrow();
  }

 private:
  struct Abandoned {};

  Index task_of(Index s) const { return plan_.task_of[s - range_.begin]; }

  // Sources in bundles come first, as they were handed out long ago; the others follow in the order of the plan.
  template <class Apply>
  void pull(Index target, Index task, std::vector<UpdateEntry>& late, Apply& apply) const {
    const bool waits = task >= plan_.bundles;
    late.clear();
    for (const UpdateEntry& entry : updates_.of(target, range_)) {
      if (waits && task_of(entry.source) >= plan_.bundles) {
        late.push_back(entry);
        continue;
      }
      if (waits) await(entry.source);
      apply(entry);
    }
    std::ranges::sort(late, {}, [&](const UpdateEntry& entry) { return task_of(entry.source); });
    for (const UpdateEntry& entry : late) {
      await(entry.source);
      apply(entry);
    }
  }

  // Tasks are handed out in order, so some thread already has the source. A failure ends the wait.
  void await(Index source) const {
    const std::atomic<bool>& finished = finished_[task_of(source)];
    for (Backoff backoff; !finished.load(std::memory_order_acquire); backoff.pause()) {
      if (failure_.raised()) throw Abandoned{};
    }
  }

  const SupernodeRange range_;
  const TaskPlan& plan_;
  const UpdateLists& updates_;
  std::vector<std::atomic<bool>> finished_;  // by task
  FirstException failure_;
};

// The schedule that the plan was made for, on at most `threads` threads.
template <class Work>
void run_plan(const FactorPlan& plan, const UpdateLists& updates, int threads, Work&& work) {
  if (plan.threads == 1) return run_serially(updates, plan.range, work);
  ParallelSchedule(plan, updates).run(std::min(threads, plan.threads), work);
}

}  // namespace vost
