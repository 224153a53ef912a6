// Permutations of 0 .. n - 1, their cycles, and other ways of dividing indices into groups.
#pragma once

#include <span>
#include <vector>

#include "support/memory.h"

namespace vost {

// Lists of indices, one after the other.
struct Groups {
  std::vector<Index> start{0};  // of each group in members, and the end of the last
  std::vector<Index> members;

  Index size() const { return static_cast<Index>(start.size()) - 1; }
  std::span<const Index> operator[](Index g) const {
    return {members.data() + start[g], members.data() + start[g + 1]};
  }
  void add(std::span<const Index> group) {
    members.insert(members.end(), group.begin(), group.end());
    start.push_back(static_cast<Index>(members.size()));
  }
};

// The functions below that make vectors take all their memory at once, and fail as a ledger does, with the block and
// the size; callers that know no block need not give one.

// Empty groups, with room for that many groups and members.
Groups groups_with_room(Offset groups, Offset members, Block block = Block::kAnalysisWork);

// Group g of the `count` holds, in their present order, the items whose label is g.
Groups group_by_label(std::span<const Index> items, std::span<const Index> labels, Index count,
                      Block block = Block::kAnalysisWork);

// The position that each of the labels would have if they were sorted.
std::vector<Index> sorted_positions(std::span<const Index> labels, Index count);

// 0 .. count * size - 1, in runs of `size`.
Groups equal_groups(Index count, Index size, Block block = Block::kAnalysisWork);

std::vector<Index> identity_permutation(Index n, Block block = Block::kAnalysisWork);
// The position of the first entry of p that lies outside first .. first + size - 1 or repeats an earlier one, or size
// if p holds each of those once: 0-based, or 1-based as a caller's order is. `seen` holds size flags, all false.
template <class Flags>
Index first_outside_permutation(std::span<const Index> p, Index first, Flags& seen) {
  for (Index k = 0; k < std::ssize(p); ++k) {
    // Compared before the difference is taken, which the most negative entry would overflow.
    if (p[k] < first || p[k] - first >= std::ssize(p) || seen[p[k] - first]) return k;
    seen[p[k] - first] = true;
  }
  return std::ssize(p);
}

bool is_permutation(std::span<const Index> p, Index first = 0);

void invert(std::span<const Index> p, std::span<Index> inverse);
std::vector<Index> inverse_of(std::span<const Index> p, Block block = Block::kAnalysisWork);

// Bit i becomes bit p[i].
std::vector<bool> permuted_bits(const std::vector<bool>& bits, std::span<const Index> p);

// Each cycle i, p[i], p[p[i]], ... starts at its smallest element, and they come in the order of those.
Groups cycles_of(std::span<const Index> p, Block block = Block::kAnalysisWork);

// Cuts each cycle into pairs of neighbours. The first element of an odd cycle stays alone.
Groups split_into_pairs(const Groups& cycles, Block block = Block::kAnalysisWork);

// The same pairs and singles as pivots: what is left over of the longer odd cycles goes last, in reverse order.
Groups pivot_blocks(const Groups& cycles, Block block = Block::kAnalysisWork);

}  // namespace vost
