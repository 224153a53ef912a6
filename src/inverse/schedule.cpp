// A rough model of the time that inverting each supernode takes, and the plan that follows from it.
#include "inverse/schedule.h"

#include <vector>

#include "analysis/factor_plan.h"

namespace vost {
namespace {

// In nanoseconds, beside those that the factorization's plan has too.
constexpr double kGatherEntry = 0.4;
constexpr double kFindRow = 20;

FactorPlan plan_inversion(const Structure& structure, int threads) {
  if (threads <= 1) return {};
  std::vector<double> time(structure.nsuper);
  for (Index s = 0; s < structure.nsuper; ++s) {
    const Supernode node = structure.supernode(s);
    const double height = node.height();
    time[s] = kStartSupernodeTime + height * (kFindRow + height * (kGatherEntry + node.width * kMultiplyAddTime));
  }
  return plan_by_time(structure, {0, structure.nsuper}, time, threads);
}

}  // namespace

RootToLeavesSchedule::RootToLeavesSchedule(const Structure& structure, int threads, const WorkArrays& work)
    : nsuper_(structure.nsuper),
      plan_(plan_inversion(structure, threads)),
      marker_(work.allocate<bool>("MARKER", structure.nsuper)) {
  std::ranges::fill(marker_, false);
}

}  // namespace vost
