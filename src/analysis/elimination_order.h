// An elimination order with its domains, as the orderings deliver it.
#pragma once

#include <span>
#include <vector>

#include "support/memory.h"
#include "support/permutation.h"

namespace vost {

// The positions begin .. end - 1 of an order.
struct Range {
  Index begin = 0;
  Index end = 0;

  Index size() const { return end - begin; }
  bool empty() const { return begin >= end; }
};

// Calls visit(gap) for each range that increasing ranges leave of 0 .. n - 1, in order.
template <class Visitor>
void visit_gaps(std::span<const Range> ranges, Index n, Visitor&& visit) {
  Index begin = 0;
  for (const Range& range : ranges) {
    if (begin < range.begin) visit(Range{begin, range.begin});
    begin = range.end;
  }
  if (begin < n) visit(Range{begin, n});
}

struct Order {
  std::vector<Index> perm;  // new to old
  // Of a dissection only, and increasing. No edge joins two leaves; the separators lie between and after them.
  std::vector<Range> leaves = {};
  std::vector<Range> global_separators = {};  // those that divide the parts of the two-level scheme, in no order

  Index size() const { return static_cast<Index>(perm.size()); }

  // Puts further vertices at the end, above everything else.
  void append(std::span<const Index> vertices);
};

// The order of the members, given one of their groups.
Order expanded(Order order, const Groups& groups);

// n entries for an order. Its memory is not the ledger's, since the engines that make most orders know none; but a
// failure names the block and the size.
std::vector<Index> order_vector(Index n);

}  // namespace vost
