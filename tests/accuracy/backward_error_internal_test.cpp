// The measure of a solve where |A| |x| + |b|, or its terms, leave the doubles though the quotient does not.
#include "accuracy/backward_error.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>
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
      // Measured times the power of two that brings b near 1, the quotient must still see the last digit.
      {"of a b among the subnormal numbers, off by its last digit", 3, 0x1p-1060, 0x1.8p-1059 + 0x1p-1074},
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

// An exact x among the subnormal numbers measures about 0, as it does times a power of two, and not the floor of
// their rounding, which against |A| |x| + |b| near 1e-315 alone exceeds the bound. Each pass takes the floor where the
// quotient is not measured anew: a residual given, one formed by a pass, and one of x solved in place.
TEST(BackwardError, MeasuresAnExactXAmongTheSubnormalNumbersAsItDoesTimesAPowerOfTwo) {
  const Index ia[] = {1, 3, 4}, ja[] = {1, 2, 2};
  const double values[] = {3, -1, 2};
  const SparseOperator a{{2, ia, ja, values}, MatrixType::kRealUnsymmetric};
  for (const int exponent : {0, -1000, -1040, -1060}) {
    SCOPED_TRACE(exponent);
    const double x[] = {std::ldexp(5.0, exponent), std::ldexp(-3.0, exponent)};
    const double b[] = {3 * x[0] - x[1], 2 * x[1]};  // exact
    const double r[] = {0, 0};
    std::vector<TermAndRowSum<double>> work(2);
    const double given = BackwardError(a, 1).of<double>(b, x, r);
    const double formed = BackwardError(a, 1).of_each_column<double>(b, x, work);
    double solved[] = {x[0], x[1]}, kept[] = {0, 0};
    const Delivery<double> delivery{.copies = {{{solved, kept}}}};
    const std::optional<double> delivered = BackwardError(a, 1).of_solved<double>(b, solved, work, delivery);
    ASSERT_TRUE(delivered);
    for (const double omega : {given, formed, *delivered}) EXPECT_LT(omega, 1e-15);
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

// A solve whose measure is waived still promises a finite x: a NaN in the imaginary part of one entry, beside a
// finite real part, passed for finite.
TEST(BackwardError, TakesAnEntryWithANonFinitePartForNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(all_finite<Complex>(std::vector<Complex>{{1, 2}, {-0x1p306, 0x1p-1074}}, 1));
  for (const Complex bad : {Complex(-0x1p306, nan), Complex(nan, 1), Complex(0, -inf), Complex(inf, 0)}) {
    SCOPED_TRACE(testing::Message() << bad);
    EXPECT_FALSE(all_finite<Complex>(std::vector<Complex>{{1, 2}, bad, {3, 4}}, 1));
  }
  EXPECT_FALSE(all_finite<double>(std::vector<double>{1, nan}, 1));
}

// A row of a million terms rounds by up to a million units of its terms in a plain sum, which alone would exceed the
// bound of the measure for any x: an exact solution was refused. Summed in runs, it rounds by a few thousand. The
// last row holds one entry in every column, as stored or, of a triangle, mirrored from the last column; x has 40 bits
// after the point, in each part of a complex value, so that the row's exact sum fits a long double but rounds in a
// double.
template <class T>
void expect_long_row_measured_near_its_rounding(MatrixType type) {
  using Exact = std::conditional_t<is_complex<T>, std::complex<long double>, long double>;
  constexpr Index kOrder = (1 << 20) + 1;
  const bool triangle = is_triangle(type);
  std::vector<Index> ia{1}, ja;
  std::vector<T> values, x(kOrder), b(kOrder);
  for (Index i = 0; i < kOrder; ++i) {
    const double step = std::ldexp(static_cast<double>(i), -40);
    if constexpr (is_complex<T>) {
      x[i] = T(1 + step, 0.5 - step);
    } else {
      x[i] = 1 + step;
    }
  }
  Exact last_row = 0;
  for (Index i = 0; i < kOrder; ++i) last_row += static_cast<Exact>(x[i]);
  for (Index i = 0; i + 1 < kOrder; ++i) {
    ja.push_back(i + 1);
    if (triangle) ja.push_back(kOrder);
    ia.push_back(static_cast<Index>(ja.size()) + 1);
    b[i] = triangle ? x[i] + x[kOrder - 1] : x[i];  // exact
  }
  for (Index j = triangle ? kOrder - 1 : 0; j < kOrder; ++j) ja.push_back(j + 1);
  ia.push_back(static_cast<Index>(ja.size()) + 1);
  values.assign(ja.size(), T{1});
  b[kOrder - 1] = static_cast<T>(last_row);
  double largest_x = 0;
  for (const T& value : x) largest_x = std::max(largest_x, std::abs(value));
  const long double exact = std::abs(static_cast<Exact>(b[kOrder - 1]) - last_row) /
                            (static_cast<long double>(kOrder) * largest_x + std::abs(b[kOrder - 1]));

  const SparseOperator a{{kOrder, ia.data(), ja.data(), values.data()}, type};
  std::vector<TermAndRowSum<T>> work(kOrder);
  const double of_pass = BackwardError(a, 1).of_each_column<T>(b, x, work);
  BackwardError measure(a, 1);
  std::vector<T> r(kOrder);
  int shift = 0;
  measure.residual<T>(b, x, r, shift);
  const double of_residual = measure.of<T>(b, x, r, shift);
  for (const double omega : {of_pass, of_residual}) {
    EXPECT_GE(omega, exact);
    EXPECT_LT(omega, 1e-12);
  }
}

TEST(BackwardError, MeasuresARowOfAMillionTermsNearItsRoundingAndNeverBelowTheExactOne) {
  for (const MatrixType type : {MatrixType::kRealUnsymmetric, MatrixType::kRealIndefinite}) {
    SCOPED_TRACE(static_cast<int>(type));
    expect_long_row_measured_near_its_rounding<double>(type);
  }
  for (const MatrixType type :
       {MatrixType::kComplexUnsymmetric, MatrixType::kComplexSymmetric, MatrixType::kHermitianIndefinite}) {
    SCOPED_TRACE(static_cast<int>(type));
    expect_long_row_measured_near_its_rounding<Complex>(type);
  }
}

}  // namespace
}  // namespace vost::test
