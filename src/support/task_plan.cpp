// Cuts a forest into bundles of light subtrees and the nodes above them.
#include "support/task_plan.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "support/permutation.h"

namespace vost {
namespace {

constexpr Index kShared = -1;

// Labels every node with its bundle, or as shared, and returns the bundles' weights.
std::vector<double> form_bundles(std::span<const Index> parent, std::span<const double> weight, Index pieces,
                                 Index first_shared, std::vector<Index>& label) {
  const auto count = static_cast<Index>(parent.size());
  std::vector<double> subtree(weight.begin(), weight.end());
  for (Index node = 0; node < count; ++node) {
    if (parent[node] >= 0) subtree[parent[node]] += subtree[node];
  }
  const double limit = std::accumulate(weight.begin(), weight.end(), 0.0) / pieces;

  std::vector<double> bundles;
  for (Index node = count - 1; node >= 0; --node) {
    if (node >= first_shared || subtree[node] > limit) {
      label[node] = kShared;
    } else if (parent[node] >= 0 && label[parent[node]] != kShared) {
      label[node] = label[parent[node]];
    } else {
      // Very light subtrees travel together: an arrow matrix has as many of them as rows.
      if (bundles.empty() || bundles.back() + subtree[node] > limit / 4) bundles.push_back(0);
      bundles.back() += subtree[node];
      label[node] = static_cast<Index>(bundles.size()) - 1;
    }
  }
  return bundles;
}

// The shared nodes by falling weight of their way to the root. That takes independent branches in turns.
std::vector<Index> order_shared(std::span<const Index> parent, std::span<const double> weight,
                                const std::vector<Index>& label) {
  std::vector<Index> shared;
  std::vector<double> way(parent.size());
  for (auto node = static_cast<Index>(parent.size()) - 1; node >= 0; --node) {
    if (label[node] != kShared) continue;
    way[node] = weight[node] + (parent[node] >= 0 ? way[parent[node]] : 0);
    shared.push_back(node);
  }
  std::sort(shared.begin(), shared.end(), [&](Index a, Index b) { return way[a] != way[b] ? way[a] > way[b] : a < b; });
  return shared;
}

}  // namespace

TaskPlan plan_tasks(std::span<const Index> parent, std::span<const double> weight, Index pieces, Index first_shared) {
  const auto count = static_cast<Index>(parent.size());
  TaskPlan plan;
  plan.task_of.resize(count);
  const std::vector<double> bundles = form_bundles(parent, weight, pieces, first_shared, plan.task_of);
  const std::vector<Index> shared = order_shared(parent, weight, plan.task_of);
  plan.bundles = static_cast<Index>(bundles.size());

  std::vector<Index> by_weight = identity_permutation(plan.bundles);
  std::stable_sort(by_weight.begin(), by_weight.end(), [&](Index a, Index b) { return bundles[a] > bundles[b]; });
  const std::vector<Index> rank = inverse_of(by_weight);
  for (Index& task : plan.task_of) {
    if (task != kShared) task = rank[task];
  }
  Index tasks = plan.bundles;
  for (const Index node : shared) plan.task_of[node] = tasks++;

  Groups by_task = group_by_label(identity_permutation(count), plan.task_of, tasks);
  plan.task_start = std::move(by_task.start);
  plan.nodes = std::move(by_task.members);
  return plan;
}

}  // namespace vost
