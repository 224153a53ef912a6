// A rough model of the time that each supernode takes, and the plan that follows from it.
#include "analysis/factor_plan.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/team.h"

namespace vost {
namespace {

// In nanoseconds. Only their proportions matter, and those only roughly.
constexpr double kMultiplyAdd = 0.03;
constexpr double kTouchEntry = 0.6;
constexpr double kStartUpdate = 20;
constexpr double kStartSupernode = 50;
constexpr double kPassBetweenThreads = 300;
constexpr double kWorthAThread = 100e3;

double product_time(double rows, double columns, double depth) {
  return rows * (1 + columns) * kTouchEntry + rows * columns * depth * kMultiplyAdd;
}

double supernode_time(const Structure& structure, const UpdateLists& updates, Index s) {
  const Supernode target = structure.supernode(s);
  double time = kStartSupernode + product_time(target.height(), target.width, target.width);
  for (const UpdateEntry& entry : updates.of(s)) {
    const Supernode source = structure.supernode(entry.source);
    const RowList rows = source.rows.from(entry.place);
    const Index inside = rows.first(std::min(rows.size(), target.width)).place_of(target.end());
    time += kStartUpdate + product_time(rows.size(), inside, source.width);
  }
  return time;
}

}  // namespace

FactorPlan plan_factorization(const Structure& structure, const UpdateLists& updates, int threads) {
  constexpr Offset kSupernodesPerTask = 2048;
  if (threads <= 1) return {};

  std::vector<double> time(structure.nsuper);
  parallel_chunks(structure.nsuper, kSupernodesPerTask, threads, [&](Index begin, Index end) {
    for (Index s = begin; s < end; ++s) time[s] = supernode_time(structure, updates, s);
  });
  return plan_by_time(structure, time, threads);
}

FactorPlan plan_by_time(const Structure& structure, std::span<const double> time, int threads) {
  constexpr Index kPiecesPerThread = 8;
  const double total = std::accumulate(time.begin(), time.end(), 0.0);

  FactorPlan plan;
  plan.threads = static_cast<int>(std::clamp<double>(total / kWorthAThread, 1, threads));
  if (plan.threads == 1) return {};
  plan.tasks = plan_tasks(structure.parent, time, kPiecesPerThread * plan.threads, structure.nsuper);

  // A long chain of tiny supernodes, as a narrow band gives, would only be passed from thread to thread.
  const double passing = (plan.tasks.tasks() - plan.tasks.bundles) * kPassBetweenThreads;
  if (total / plan.threads + passing > total) return {};
  return plan;
}

}  // namespace vost
