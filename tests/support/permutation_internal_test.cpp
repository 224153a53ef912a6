// Orders and their checks.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "support/permutation.h"

namespace vost {
namespace {

// An order counts from 0, or from 1 as a caller's does, and names each position once; the check finds the first
// entry that breaks that.
TEST(Permutation, IsOneFromWhereverItCountsOrNamesItsFirstBadEntry) {
  const std::tuple<std::vector<Index>, Index, Index> cases[] = {
      {{2, 0, 1}, 0, 3},    {{3, 1, 2}, 1, 3},
      {{}, 1, 0},           {{1, 2, 3}, 0, 2},
      {{0, 1, 2}, 1, 0},    {{1, 1, 3}, 1, 1},
      {{2, -1, 1}, 0, 1},   {{1, 3, 3, 2}, 1, 2},
      {{4, 1, 2, 3}, 0, 0}, {{1, std::numeric_limits<Index>::min()}, 1, 1}};
  for (const auto& [order, first, bad] : cases) {
    std::vector<bool> seen(order.size());
    EXPECT_EQ(first_outside_permutation(order, first, seen), bad) << first;
    EXPECT_EQ(is_permutation(order, first), bad == std::ssize(order)) << first;
  }
}

}  // namespace
}  // namespace vost
