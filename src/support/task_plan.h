// Shares the nodes of an elimination forest out among threads.
#pragma once

#include <span>
#include <vector>

#include "support/memory.h"

namespace vost {

// Tasks in an order in which they can be handed out: none depends on a later one. First come the bundles, which are
// whole subtrees that one thread does alone, the heaviest first. Every node above them is a task of its own, those on
// the longest way to a root first. Read backwards, the plan leads from the roots to the leaves.
struct TaskPlan {
  std::vector<Index> nodes;       // task by task, increasing within each
  std::vector<Index> task_start;  // into nodes
  std::vector<Index> task_of;     // each node
  Index bundles = 0;

  Index tasks() const { return static_cast<Index>(task_start.size()) - 1; }
  std::span<const Index> task(Index t) const {
    return {nodes.data() + task_start[t], nodes.data() + task_start[t + 1]};
  }
  bool is_shared(Index node) const { return task_of[node] >= bundles; }
};

// A parent is greater than its children, and negative for a root. No subtree in a bundle weighs more than 1 / pieces
// of the forest, or holds a node from `first_shared` on. The plan takes its memory, and that of its making, under
// `block`; the figures do not count it, since the numeric phases that make one for themselves have no ledger at hand.
TaskPlan plan_tasks(std::span<const Index> parent, std::span<const double> weight, Index pieces, Index first_shared,
                    Block block);

}  // namespace vost
