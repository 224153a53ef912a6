// Orders and their checks.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "support/permutation.h"

namespace vost {
namespace {

// An order counts from 0, or from 1 as a caller's does, and names each position once.
TEST(Permutation, IsOneFromWhereverItCounts) {
  const std::tuple<std::vector<Index>, Index, bool> cases[] = {
      {{2, 0, 1}, 0, true},  {{3, 1, 2}, 1, true},  {{}, 1, true},         {{1, 2, 3}, 0, false},
      {{0, 1, 2}, 1, false}, {{1, 1, 3}, 1, false}, {{2, -1, 1}, 0, false}};
  for (const auto& [order, first, expected] : cases) EXPECT_EQ(is_permutation(order, first), expected) << first;
}

}  // namespace
}  // namespace vost
