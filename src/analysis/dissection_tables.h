// A dissection in the forms that code which counts from 1 keeps it in: flagged permutations, a table of the tree, and
// 64-bit arrays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/elimination_order.h"
#include "nd/engine.h"

namespace vost {

// Both count from 1.
struct FlaggedOrder {
  std::vector<Index> perm;   // new to old
  std::vector<Index> iperm;  // old to new
};

// The entries that belong to a vertex of a global separator are negated.
FlaggedOrder flag_separators(const Order& order);

// The same with -n in place of -1, for readers to whom that means no entry.
FlaggedOrder flag_separators_with_minus_n(const Order& order);

struct DissectionTree {
  std::vector<Index> perm;              // new to old
  std::vector<nd::TopSeparator> nodes;  // by their number; every field is -1 where nothing was bisected
};

// A dissection with its bisections from the root down to `depth`.
DissectionTree dissection_tree(nd::GraphView graph, const nd::Options& options, int depth, int threads);

// All count from 1.
struct WideOrdering {
  std::vector<std::int64_t> perm;
  std::vector<std::int64_t> iperm;
  std::vector<std::int64_t> ddist;  // the first and the last position of each domain
};

// The dissection of a graph in 64-bit arrays that count from 1; a Failure if a number needs that many bits.
WideOrdering dissect_wide(std::span<const std::int64_t> xadj, std::span<const std::int64_t> adjncy,
                          const nd::Options& options, Index domains, int threads);

}  // namespace vost
