// The scatters that no entry reaches.
#include "factor/value_scatter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vost {
namespace {

using Values = std::vector<Complex>;

// A map entry is a position in out counted from 1, and its minus sign marks a mirrored entry: -1
// sends a[1] = 3+4i to out[0], which the first call conjugates.
TEST(ValueScatter, ConjugatesOnlyHermitianAndScalesOnlyUnsymmetricEntries) {
  const std::vector<Index> map = {3, -1, 4}, ia = {1, 3, 4}, ja = {1, 2, 2};
  const Values a = {{1, 2}, {3, 4}, {5, 6}};
  const CsrMatrix matrix{2, ia.data(), ja.data(), a.data()};
  const double columns[] = {1, 2}, rows[] = {10, 100};
  Values out(4);

  scatter_complex_mirrored(map, a.data(), out.data(), 2);
  EXPECT_EQ(out, (Values{{3, -4}, 0, {1, 2}, {5, 6}}));
  scatter_complex_values(map, matrix, MatrixType::kComplexSymmetric, columns, rows, out.data(), 2);
  EXPECT_EQ(out, (Values{{3, 4}, 0, {1, 2}, {5, 6}}));
  // Entry a[1] lies in row 1, column 2, so its factor is 10 * 2 = 20.
  scatter_complex_values(map, matrix, MatrixType::kComplexUnsymmetric, columns, rows, out.data(), 2);
  EXPECT_EQ(out, (Values{{60, 80}, 0, {10, 20}, {1000, 1200}}));
}

}  // namespace
}  // namespace vost
