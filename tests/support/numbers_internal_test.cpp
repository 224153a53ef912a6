// Numbers as text, and numbers that change their precision.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "support/precision_copies.h"
#include "support/text.h"

namespace vost {
namespace {

// Compares number texts of 12 characters, then takes values to float and back, in one array and
// between blocks. A three-digit exponent drops its E, as in 0.456+121.
TEST(Text, WritesNumbersAsFortranDoes) {
  const std::pair<double, const char*> cases[] = {{1.23e-12, "   0.123E-11"}, {0, "   0.000E+00"},
                                                  {-999.6, "  -0.100E+04"},   {4.56e120, "   0.456+121"},
                                                  {NAN, "         NaN"},      {-INFINITY, "   -Infinity"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(report_number_text(value), text);
}

TEST(PrecisionCopies, WorkInPlace) {
  // Of these values 0.1 alone is inexact as a float, so it alone comes back changed.
  std::array values = {0.1, 2.0, -3.0, 4.0, 5.0};
  round_to_float(values.size(), values.data(), values.data());
  widen_to_double(values.size(), values.data(), values.data());
  EXPECT_EQ(values, (std::array{double{0.1F}, 2.0, -3.0, 4.0, 5.0}));
}

TEST(PrecisionCopies, KeepToTheirBlocks) {
  std::array wide = {0.1, 7.0, 2.0, 7.0};
  std::array<float, 2> narrow{};
  // One row with a stride of 2 takes places 0 and 2; the sevens between must survive. The sum
  // leaves narrow minus wide, so 2 - 2 gives 0.
  const MatrixView<double> first_row{wide.data(), 1, 2, 2};
  convert_block(first_row, packed_view(narrow.data(), 1, 2));
  add_scaled_block(1, packed_view(narrow.data(), 1, 2), -1, first_row);
  EXPECT_EQ(wide, (std::array{0.1F - 0.1, 7.0, 0.0, 7.0}));
}

}  // namespace
}  // namespace vost
