// The exported LU factorization of a block column.
#include "vostrel/block_lu.h"

#include <gtest/gtest.h>

#include <numeric>

#include "common/generators.h"

namespace vost::test {
namespace {

// The 7 x 7 test matrix splits into a 7 x 4 block column, a 4 x 3 block row beside it, and a 3 x 3
// rest that the routine is not given.
constexpr int kWidth = 4;
constexpr int kHeight = 7;

// Replays the swaps in step order, since a later one can move a row again. Pivots count from 1:
// {3, 3, 3, 4} gives {2, 0, 1, 3, 4, 5, 6}, the old place of what now stands at each place.
std::vector<int> order_of(const std::vector<int>& pivots) {
  std::vector<int> order(kHeight);
  std::iota(order.begin(), order.end(), 0);
  for (int k = 0; k < kWidth; ++k) std::swap(order[k], order[pivots[k] - 1]);
  return order;
}

// L U must be the permuted matrix, in the block column and in the block row.
template <class Part>
void check_factors(int mtype, auto* routine, double tolerance) {
  const Dense whole = random_vectors(mtype, kHeight, kHeight);
  const auto stored = [&](const Dense& block) {
    const std::vector<double> values = pack(block, mtype);
    return std::vector<Part>(values.begin(), values.end());
  };
  auto a = stored(whole.block(0, 0, kHeight, kWidth));
  // The block row is passed transposed, as 3 x 4, so U(k, 4 + i) comes back as row(i, k).
  auto b = stored(transposed(whole.block(0, kWidth, kWidth, kHeight - kWidth)));
  std::vector<int> ipiv(kWidth), jpiv(kWidth);
  int info = -1, replaced = -1;
  const Part tol = 0;
  routine(&kWidth, &kHeight, a.data(), b.data(), &info, ipiv.data(), jpiv.data(), &replaced, &tol);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(replaced, 0);

  const Dense panel = unpack({a.begin(), a.end()}, kHeight, mtype);
  const Dense row = unpack({b.begin(), b.end()}, kHeight - kWidth, mtype);
  Dense l(kHeight, kWidth), u(kWidth, kHeight);
  for (int k = 0; k < kWidth; ++k) {
    for (int i = k; i < kHeight; ++i) {
      // The unit diagonal of L is implied; the stored diagonal holds the pivots, which belong to
      // U.
      l(i, k) = i == k ? 1 : panel(i, k);
      u(k, i) = i < kWidth ? panel(k, i) : row(i - kWidth, k);
    }
  }
  const Dense product = l * u;
  const std::vector<int> rows = order_of(ipiv), columns = order_of(jpiv);
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < (i < kWidth ? kHeight : kWidth); ++j) {
      EXPECT_LT(std::abs(product(i, j) - whole(rows[i], columns[j])), tolerance);
    }
  }
}

TEST(BlockLu, FactorsInAllThreeValueTypes) {
  check_factors<double>(11, dblocklu, 1e-13);
  check_factors<float>(11, sblocklu, 1e-4);
  check_factors<double>(13, zblocklu, 1e-13);
}

TEST(BlockLu, SearchesTheGivenEntriesAndReplacesSmallPivots) {
  // After the first step the updated (2, 2) is -2^-14, and the smallest of what remains; as given, it is the largest.
  std::vector<double> a = {4, 2, 0, 3.5, 1.75 - 0x1p-14, 1, 0, 1, 1.5};
  std::vector<int> ipiv(3), jpiv(3);
  int info = 0, replaced = 0;
  const int order = 3;
  const double tol = 1e-3;
  // Height equals width here, so there is no block row to pass.
  dblocklu(&order, &order, a.data(), nullptr, &info, ipiv.data(), jpiv.data(), &replaced, &tol);
  EXPECT_EQ(ipiv, (std::vector{1, 2, 3}));
  EXPECT_EQ(jpiv, (std::vector{1, 2, 3}));
  EXPECT_EQ(replaced, 1);
  // The first step leaves 1.75 - 2^-14 - 0.5 * 3.5 = -2^-14, about -6.1e-5. That is below 1e-3 in
  // modulus, so the tolerance takes its place and keeps the sign.
  EXPECT_EQ(a[4], -1e-3);
}

}  // namespace
}  // namespace vost::test
