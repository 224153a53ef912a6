// Ranges of an order, and the way back from a reduced graph to the vertices it stands for.
#include "analysis/elimination_order.h"

namespace vost {

void Order::append(std::span<const Index> vertices) {
  if (vertices.empty()) return;
  // Both reservations precede the first change, so a failure leaves the order as it was. The
  // vertices must not lie in perm itself, whose storage may move.
  reserve_room(global_separators, std::ssize(global_separators) + 1, Block::kOrderingWork);
  reserve_room(perm, std::ssize(perm) + std::ssize(vertices), Block::kOrderingWork);
  // The range has to be taken before perm grows: two vertices after five give {5, 7}.
  global_separators.push_back({size(), size() + static_cast<Index>(vertices.size())});
  perm.insert(perm.end(), vertices.begin(), vertices.end());
}

Order expanded(Order order, const Groups& groups) {
  Groups ordered{.start = {}, .members = {}};
  reserve_room(ordered.start, std::ssize(groups.start), Block::kOrderingWork);
  reserve_room(ordered.members, std::ssize(groups.members), Block::kOrderingWork);
  ordered.start.push_back(0);
  for (const Index g : order.perm) ordered.add(groups[g]);
  for (auto* ranges : {&order.leaves, &order.global_separators}) {
    // Groups of 2, 1 and 3 members, in this order, start at 0, 2, 3 and 6, so the range 1 .. 3 of
    // groups becomes 2 .. 6 of members. The closing entry serves ranges that end with the last
    // group.
    for (Range& range : *ranges) range = {ordered.start[range.begin], ordered.start[range.end]};
  }
  order.perm = std::move(ordered.members);
  return order;
}

std::vector<Index> order_vector(Index n) {
  std::vector<Index> perm;
  reserve_room(perm, n, Block::kOrderingWork);
  perm.resize(n);
  return perm;
}

}  // namespace vost
