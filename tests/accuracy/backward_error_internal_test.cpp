// The measure of a solve where |A| |x| + |b|, or its terms, leave the doubles though the quotient does not.
#include "accuracy/backward_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vost::test {
namespace {

struct Case {
  const char* name;
  double matrix, solution, rhs;  // a matrix of order 1
};

TEST(BackwardError, KeepsItsMeaningWhereItsTermsLeaveTheDoubles) {
  const Case cases[] = {
      {"of moderate size", 3, 1, 3.5},
      // b / |x| passes the largest double, and the weight of x overflowed: the measure said 0.
      {"of a huge b and a small x", 0x1p1023, 0x1p-10, 0x1p1013 + 0x1p993},
      // |r| / |x| falls below the smallest one, and the residual vanished from the quotient: 0 again.
      {"of a subnormal A and a residual of its last digit", 0x1p-1070, 0x1p10, 0x1p-1060 + 0x1p-1074},
      {"of a huge A and x", 0x1p1000, 0x1p20, 0x1p1020 * (1 + 0x1p-30)},
  };
  for (const auto& [name, matrix, solution, rhs] : cases) {
    SCOPED_TRACE(name);
    const Index ia[] = {1, 2}, ja[] = {1};
    const SparseOperator a{{1, ia, ja, &matrix}, MatrixType::kRealUnsymmetric};
    const double residual = rhs - matrix * solution;
    ASSERT_NE(residual, 0);
    BackwardError measure(a, 1);
    const double omega = measure.of<double>(std::span(&rhs, 1), std::span(&solution, 1), std::span(&residual, 1));
    const long double exact = std::abs(static_cast<long double>(residual)) /
                              (static_cast<long double>(matrix) * solution + static_cast<long double>(rhs));
    EXPECT_NEAR(omega / static_cast<double>(exact), 1, 1e-15);
  }
}

}  // namespace
}  // namespace vost::test
