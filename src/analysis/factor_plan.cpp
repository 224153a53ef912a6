// A rough model of the time that each supernode takes, and the plan that follows from it.
#include "analysis/factor_plan.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/team.h"

namespace vost {
namespace {

// In nanoseconds, beside those that the inversion's schedule has too.
constexpr double kTouchEntry = 0.6;
constexpr double kStartUpdate = 20;
constexpr double kPassBetweenThreads = 300;
constexpr double kWorthATeam = 200e3;

// For 100 rows, 10 columns and depth 10, touching takes 100 * 11 * 0.6 = 660 ns and multiplying
// 10,000 * 0.03 = 300 ns.
double product_time(double rows, double columns, double depth) {
  return rows * (1 + columns) * kTouchEntry + rows * columns * depth * kMultiplyAddTime;
}

// Adds the cost of the supernode's own block to that of each update it receives, where the
// source's width is the depth of the product.
double supernode_time(const Structure& structure, const UpdateLists& updates, Index s) {
  const Supernode target = structure.supernode(s);
  double time = kStartSupernodeTime + product_time(target.height(), target.width, target.width);
  for (const UpdateEntry& entry : updates.of(s)) {
    const Supernode source = structure.supernode(entry.source);
    const RowList rows = source.rows.from(entry.place);
    // At most target.width rows of the source can fall in the target's columns, so the search goes
    // no further.
    const Index inside = rows.first(std::min(rows.size(), target.width)).place_of(target.end());
    time += kStartUpdate + product_time(rows.size(), inside, source.width);
  }
  return time;
}

// Parents are renumbered from the start of the range, and one outside it makes its child a root.
// In a range from 10 to 20, parent 13 becomes 3 and parent 25 becomes kNoSupernode.
std::vector<Index> parents_within(const Structure& structure, SupernodeRange range, Block block) {
  std::vector<Index> parents;
  reserve_room(parents, range.size(), block);
  for (const Index parent : structure.parent.slice(range.begin, range.end)) {
    parents.push_back(range.contains(parent) ? parent - range.begin : kNoSupernode);
  }
  return parents;
}

}  // namespace

FactorPlan plan_factorization(const Structure& structure, const UpdateLists& updates, SupernodeRange range, int threads,
                              Block block) {
  constexpr Offset kSupernodesPerTask = 2048;
  // Returns before the model is evaluated, as one thread needs no times.
  if (threads <= 1) return {range, 1, {}};

  std::vector<double> time;
  reserve_room(time, range.size(), block);
  time.resize(range.size());
  parallel_chunks(range.size(), kSupernodesPerTask, threads, [&](Index begin, Index end) {
    for (Index k = begin; k < end; ++k) time[k] = supernode_time(structure, updates, range.begin + k);
  });
  return plan_by_time(structure, range, time, threads, block);
}

// Entry k of the times belongs to supernode range.begin + k. Work below 0.2 ms in total stays on
// one thread.
FactorPlan plan_by_time(const Structure& structure, SupernodeRange range, std::span<const double> time, int threads,
                        Block block) {
  constexpr Index kPiecesPerThread = 8;
  const FactorPlan serial{range, 1, {}};
  const double total = std::accumulate(time.begin(), time.end(), 0.0);
  if (threads <= 1 || total < kWorthATeam) return serial;
  TaskPlan tasks =
      plan_tasks(parents_within(structure, range, block), time, kPiecesPerThread * threads, range.size(), block);

  // A long chain of tiny supernodes, as a narrow band gives, would only be passed from thread to thread.
  const double passing = (tasks.tasks() - tasks.bundles) * kPassBetweenThreads;
  // With a total of 1 ms and 4 threads, computing takes 250 µs, so the team is dropped once
  // passing costs more than 750 µs, which is over 2500 tasks outside the bundles.
  if (total / threads + passing > total) return serial;
  return {range, threads, std::move(tasks)};
}

}  // namespace vost
