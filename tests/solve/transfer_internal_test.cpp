// The scatter that no entry reaches.
#include "solve/transfer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vost {
namespace {

// Scatters three complex values by a signed map that counts from 1: -1 puts 3 + 4i into place 0 as
// 3 - 4i, and the unnamed place 1 stays 0.
TEST(HermitianScatter, ConjugatesWhereTheMapIsNegative) {
  const std::vector<Index> map = {3, -1, 4};
  const std::vector<Complex> source = {{1, 2}, {3, 4}, {5, 6}};
  std::vector<Complex> destination(4);
  ch_scat_cmplx(map, source.data(), destination.data(), 2);
  EXPECT_EQ(destination, (std::vector<Complex>{{3, -4}, 0, {1, 2}, {5, 6}}));
}

}  // namespace
}  // namespace vost
