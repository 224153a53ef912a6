// Permutations, cycles and groups.
#include "support/permutation.h"

#include <numeric>

namespace vost {
namespace {

// With an odd length this starts at member 1, so the caller must place member 0 itself: five
// members a b c d e give (b, c) and (d, e), and a single member gives nothing.
void add_pairs(std::span<const Index> cycle, Groups& blocks) {
  for (std::size_t k = cycle.size() % 2; k < cycle.size(); k += 2) blocks.add(cycle.subspan(k, 2));
}

std::vector<Index> indices(Offset count, Block block) {
  std::vector<Index> values;
  // Reserving first makes the resize below free of allocation, so a failure carries the block and
  // the size.
  reserve_room(values, count, block);
  values.resize(count);
  return values;
}

// Each cycle gives as many groups as members at most.
Groups with_room_of(const Groups& cycles, Block block) {
  return groups_with_room(std::ssize(cycles.members), std::ssize(cycles.members), block);
}

}  // namespace

Groups groups_with_room(Offset groups, Offset members, Block block) {
  Groups room{.start = {}, .members = {}};
  reserve_room(room.start, groups + 1, block);
  reserve_room(room.members, members, block);
  // The offsets must begin with 0, or size() would be -1 and the first added group would have no
  // start.
  room.start.push_back(0);
  return room;
}

Groups group_by_label(std::span<const Index> items, std::span<const Index> labels, Index count, Block block) {
  Groups groups{indices(Offset{count} + 1, block), indices(std::ssize(items), block)};
  // A stable counting sort. Labels 1, 0, 1 with count 2 give the counts 1, 2, 0 and the sums 1, 3,
  // 3, which are the groups' ends. Filling from the back lowers each end to its group's start,
  // leaving 0, 1, 3, and keeps equal labels in order.
  for (const Index label : labels) ++groups.start[label];
  std::partial_sum(groups.start.begin(), groups.start.end(), groups.start.begin());
  for (std::size_t k = items.size(); k-- > 0;) groups.members[--groups.start[labels[k]]] = items[k];
  return groups;
}

std::vector<Index> sorted_positions(std::span<const Index> labels, Index count) {
  // The grouped members say which item comes at each sorted place; the inverse says where each
  // item goes. Equal labels keep their order.
  return inverse_of(group_by_label(identity_permutation(static_cast<Index>(labels.size())), labels, count).members);
}

Groups equal_groups(Index count, Index size, Block block) {
  Groups groups{identity_permutation(count + 1, block), identity_permutation(count * size, block)};
  for (Index& start : groups.start) start *= size;
  return groups;
}

std::vector<Index> identity_permutation(Index n, Block block) {
  std::vector<Index> p = indices(n, block);
  std::iota(p.begin(), p.end(), 0);
  return p;
}

bool is_permutation(std::span<const Index> p, Index first) {
  std::vector<bool> seen(p.size());
  return first_outside_permutation(p, first, seen) == std::ssize(p);
}

void invert(std::span<const Index> p, std::span<Index> inverse) {
  for (Index i = 0; i < std::ssize(p); ++i) inverse[p[i]] = i;
}

std::vector<Index> inverse_of(std::span<const Index> p, Block block) {
  std::vector<Index> inverse = indices(std::ssize(p), block);
  invert(p, inverse);
  return inverse;
}

std::vector<bool> permuted_bits(const std::vector<bool>& bits, std::span<const Index> p) {
  std::vector<bool> moved(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) moved[p[i]] = bits[i];
  return moved;
}

Groups cycles_of(std::span<const Index> p, Block block) {
  Groups cycles = groups_with_room(std::ssize(p), std::ssize(p), block);
  std::vector<bool> seen;
  reserve_room(seen, std::ssize(p), block);
  seen.resize(p.size());
  for (Index first = 0; first < std::ssize(p); ++first) {
    if (seen[first]) continue;
    // In a permutation the walk can only close at `first`. Since `first` ascends, a smaller member
    // would already have marked the whole cycle.
    for (Index i = first; !seen[i]; i = p[i]) {
      seen[i] = true;
      cycles.members.push_back(i);
    }
    cycles.start.push_back(static_cast<Index>(cycles.members.size()));
  }
  return cycles;
}

Groups split_into_pairs(const Groups& cycles, Block block) {
  Groups blocks = with_room_of(cycles, block);
  for (Index c = 0; c < cycles.size(); ++c) {
    if (cycles[c].size() % 2 == 1) blocks.add(cycles[c].first(1));
    add_pairs(cycles[c], blocks);
  }
  return blocks;
}

Groups pivot_blocks(const Groups& cycles, Block block) {
  Groups blocks = with_room_of(cycles, block);
  for (Index c = 0; c < cycles.size(); ++c) {
    if (cycles[c].size() == 1) blocks.add(cycles[c]);
    add_pairs(cycles[c], blocks);
  }
  // Cycles (0), (1 2 3), (4 5 6) give (0), (2 3), (5 6), then (4), (1). Cycles of length one were
  // placed above and are skipped here.
  for (Index c = cycles.size() - 1; c >= 0; --c) {
    if (cycles[c].size() > 1 && cycles[c].size() % 2 == 1) blocks.add(cycles[c].first(1));
  }
  return blocks;
}

}  // namespace vost
