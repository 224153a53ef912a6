// Cuts a forest into bundles of light subtrees and the nodes above them.
#include "support/task_plan.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "support/permutation.h"

namespace vost {
namespace {

constexpr Index kShared = -1;

// `count` values, in memory that a failure names.
template <class T>
std::vector<T> values(Offset count, Block block, T value = {}) {
  std::vector<T> result;
  reserve_room(result, count, block);
  result.resize(count, value);
  return result;
}

// Labels every node with its bundle, or as shared, and returns the bundles' weights.
std::vector<double> form_bundles(std::span<const Index> parent, std::span<const double> weight, Index pieces,
                                 Index first_shared, std::vector<Index>& label, Block block) {
  const auto count = static_cast<Index>(parent.size());
  std::vector<double> subtree = values<double>(count, block);
  std::ranges::copy(weight, subtree.begin());
  for (Index node = 0; node < count; ++node) {
    if (parent[node] >= 0) subtree[parent[node]] += subtree[node];
  }
  const double limit = std::accumulate(weight.begin(), weight.end(), 0.0) / pieces;

  std::vector<double> bundles;
  reserve_room(bundles, count, block);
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
                                const std::vector<Index>& label, Block block) {
  std::vector<Index> shared;
  reserve_room(shared, std::ssize(parent), block);
  std::vector<double> way = values<double>(std::ssize(parent), block);
  for (auto node = static_cast<Index>(parent.size()) - 1; node >= 0; --node) {
    if (label[node] != kShared) continue;
    way[node] = weight[node] + (parent[node] >= 0 ? way[parent[node]] : 0);
    shared.push_back(node);
  }
  std::sort(shared.begin(), shared.end(), [&](Index a, Index b) { return way[a] != way[b] ? way[a] > way[b] : a < b; });
  return shared;
}

}  // namespace

TaskPlan plan_tasks(std::span<const Index> parent, std::span<const double> weight, Index pieces, Index first_shared,
                    Block block) {
  const auto count = static_cast<Index>(parent.size());
  TaskPlan plan;
  plan.task_of = values<Index>(count, block);
  const std::vector<double> bundles = form_bundles(parent, weight, pieces, first_shared, plan.task_of, block);
  const std::vector<Index> shared = order_shared(parent, weight, plan.task_of, block);
  plan.bundles = static_cast<Index>(bundles.size());

  std::vector<Index> by_weight = identity_permutation(plan.bundles, block);
  // Heaviest first, and in their order where they weigh the same; unlike a stable sort, without memory of its own.
  std::ranges::sort(by_weight,
                    [&](Index a, Index b) { return bundles[a] != bundles[b] ? bundles[a] > bundles[b] : a < b; });
  const std::vector<Index> rank = inverse_of(by_weight, block);
  for (Index& task : plan.task_of) {
    if (task != kShared) task = rank[task];
  }
  Index tasks = plan.bundles;
  for (const Index node : shared) plan.task_of[node] = tasks++;

  Groups by_task = group_by_label(identity_permutation(count, block), plan.task_of, tasks, block);
  plan.task_start = std::move(by_task.start);
  plan.nodes = std::move(by_task.members);
  return plan;
}

}  // namespace vost
