// The measure of a solve where |A| |x| + |b|, or its terms, leave the doubles though the quotient does not.
#include "accuracy/backward_error.h"

#include <gtest/gtest.h>

#include <cfloat>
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
    const long double weight = static_cast<long double>(matrix) * solution + static_cast<long double>(rhs);
    const long double exact = std::abs(static_cast<long double>(residual)) / weight;
    // It is a bound: above the exact quotient, by no more than what the rounding of a residual in working precision
    // may hide, some units of rounding of its figures, and, below the normal numbers, half a unit of the smallest
    // double for each of the two roundings of the residual.
    const long double hidden = 2 * static_cast<long double>(DBL_TRUE_MIN) / weight;
    EXPECT_GE(omega, exact);
    EXPECT_LE(omega, (exact + hidden) * (1 + 1e-14L) + measure.rounding_allowance());
  }
}

// A row of A x that rounds to b leaves a residual of 0 in working precision, where the exact one is not.
TEST(BackwardError, IsNeverBelowTheExactOneWhereTheResidualRoundsAway) {
  constexpr double kTiny = 0x1p-60;  // 1 + kTiny rounds to 1
  struct System {
    const char* name;
    MatrixType type;
    std::vector<Index> ia, ja;
    std::vector<double> values, x, b;  // of a complex type, pairs of parts
  };
  const System systems[] = {
      {"unsymmetric", MatrixType::kRealUnsymmetric, {1, 3, 4}, {1, 2, 2}, {1, 1, 1}, {1, kTiny}, {1, kTiny}},
      // The first row takes its second term from the stored one, the second row mirrors it.
      {"triangle", MatrixType::kRealIndefinite, {1, 3, 4}, {1, 2, 2}, {1, 1, 0}, {kTiny, 1}, {1, kTiny}},
      {"complex",
       MatrixType::kComplexUnsymmetric,
       {1, 3, 4},
       {1, 2, 2},
       {1, 0, 1, 0, 1, 0},
       {1, 0, kTiny, 0},
       {1, 0, kTiny, 0}},
  };
  for (const System& system : systems) {
    SCOPED_TRACE(system.name);
    const SparseOperator a{{2, system.ia.data(), system.ja.data(), system.values.data()}, system.type};
    const double omega = visit_caller_type(system.type, [&]<class T>(std::type_identity<T>) {
      const std::span<const T> x(reinterpret_cast<const T*>(system.x.data()), 2);
      const std::span<const T> b(reinterpret_cast<const T*>(system.b.data()), 2);
      std::vector<TermAndRowSum<T>> work(2);
      return BackwardError(a, 1).of_each_column<T>(b, x, work);
    });
    // |r|_inf = kTiny against |A|_inf |x|_inf + |b|_inf = 2 + 1.
    EXPECT_GE(omega, kTiny / 3);
    EXPECT_LT(omega, 1e-14);
  }
}

}  // namespace
}  // namespace vost::test
