// Ranges of an order, and the way back from a reduced graph to the vertices it stands for.
#include "analysis/order.h"

namespace vost {

// Works on half-open ranges of positions: finds what sorted, disjoint ranges leave free, appends
// vertices as one more separator, and replaces groups by their members.
std::vector<Range> gaps_between(std::span<const Range> ranges, Index n) {
  std::vector<Range> gaps{{0, n}};
  for (const Range& range : ranges) {
    gaps.back().end = range.begin;
    gaps.push_back({range.end, n});
  }
  // Ranges that touch, or reach 0 or n, leave empty gaps.
  std::erase_if(gaps, [](Range gap) { return gap.empty(); });
  return gaps;
}

void Order::append(std::span<const Index> vertices) {
  if (vertices.empty()) return;
  global_separators.push_back({size(), size() + static_cast<Index>(vertices.size())});
  perm.insert(perm.end(), vertices.begin(), vertices.end());
}

Order expanded(Order order, const Groups& groups) {
  Groups ordered;
  ordered.start.reserve(groups.start.size());
  ordered.members.reserve(groups.members.size());
  for (const Index g : order.perm) ordered.add(groups[g]);
  for (auto* ranges : {&order.leaves, &order.global_separators}) {
    // Groups of 2, 1 and 3 members start at 0, 2, 3 and end at 6, so [1, 3) becomes [2, 6).
    for (Range& range : *ranges) range = {ordered.start[range.begin], ordered.start[range.end]};
  }
  order.perm = std::move(ordered.members);
  return order;
}

}  // namespace vost
