// The incremental condition estimators.
#include <cmath>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

constexpr int kOrder = 8;
// The offset of the running state: row i has its entry of z and its counter at i + kShift.
constexpr int kShift = 2;
// The one strategy here whose estimate also includes the entries below the pivot, and which
// rejects a pivot when the estimate exceeds kappa.
constexpr int kBoundedGrowth = 3;
// Above every finite estimate that the tests produce, so only an infinite one is rejected.
constexpr double kNoBound = 1e300;

// Complex columns alternate real and imaginary parts.
Doubles column_of(const Dense& a, int j, bool is_complex = false) {
  Doubles column;
  for (int i = 0; i < a.rows; ++i) {
    column.push_back(a(i, j).real());
    if (is_complex) column.push_back(a(i, j).imag());
  }
  return column;
}

// Each step solves x + z_k = +-1 and adds the scaled column to the rows below k. The undo must
// restore z up to rounding and the counters exactly, so every k starts from the same state.
TEST(ToolkitCondest, StepsSolveWithSignsAndCanBeUndone) {
  const Dense a = random_dense(kOrder, kOrder, 0.7, SMAT_GENERAL, 1);
  const Ints rows = iota(kOrder);
  const Vec z = random_vec(kOrder + kShift, false, 2);
  const Perm counters = perm_of(Ints(kOrder + kShift));
  for (int k = 1; k < kOrder; ++k) {
    const Doubles val = column_of(a, k);
    const Dense before = dense(z);
    const double zk = z->v[k + kShift];
    double x = NAN;
    // The value returned is the larger modulus of the two candidates 1 - z_k and -1 - z_k, even
    // where x is the smaller one.
    EXPECT_DOUBLE_EQ(condest_L_k_delayed(rows.data(), kOrder, val.data(), z, counters, k, &x, kShift),
                     1 + std::abs(zk));
    EXPECT_NEAR(std::abs(x + zk), 1, 1e-12);
    const auto growth = [&](double xk) {
      double sum = 0;
      for (int i = k + 1; i < kOrder; ++i) sum += std::abs(before(i + kShift, 0) + val[i] / val[k] * xk);
      return sum;
    };
    // If x is 1 - z_k, then -2 z_k - x is -1 - z_k. With z_k = 0.25 the two are 0.75 and -1.25.
    // The step must pick the one with the larger sum below the pivot.
    EXPECT_GE(growth(x), growth(-2 * zk - x)) << "the other sign";
    // Only rows below k are counted, so the last row is left out in the last step.
    EXPECT_EQ(counters->p[kOrder - 1 + kShift], k < kOrder - 1);
    condest_L_k_delayed_undo(rows.data(), kOrder, val.data(), z, counters, k, x, kShift);
    EXPECT_TRUE(near(dense(z), before));
    EXPECT_EQ(ints(counters), Ints(kOrder + kShift));
  }
}

TEST(ToolkitCondest, SignsThatTieAfterRoundingTakeMinusOne) {
  // x = (1, -1, -1); with x_1 = 1 the last would be -3.
  const Smat L = sparse(from_rows({{0, -1e-20, 1}, {0, 0, 1}, {0, 0, 0}}));
  // The candidates for x_1 are 1 + 1e-20 and -1 + 1e-20, whose moduli both round to 1.
  EXPECT_EQ(condest_L_simple(L), 1);
}

TEST(ToolkitCondest, EstimatesTheGrowthOfABidiagonalFactor) {
  // With l = -2 below the diagonal the inverse has the row sums 1, 3, 7, 15.
  const Smat L = sparse(from_rows({{0, -2, 0, 0}, {0, 0, -2, 0}, {0, 0, 0, -2}, {0, 0, 0, 0}}));
  EXPECT_EQ(condest_L_simple(L), 15 * 2);
  EXPECT_EQ(printed([&] { EXPECT_EQ(condest_L(L), 15 * 2); }),
            "1.000000e+00\n3.000000e+00\n7.000000e+00\n1.500000e+01\n");

  const Vec z = vec_new(4), z_upper = vec_new(4), est = vec_new(4);
  const Perm counters = perm_new(4);
  // The steps must run upwards, since each one leaves its contribution in z for the next. The last
  // has no row below it and passes a count of 0.
  for (int k = 0, expected = 1; k < 4; ++k, expected = 2 * expected + 1) {
    const int below = k + 1;
    EXPECT_EQ(condest_L_k_indexed(&below, k < 3, Doubles(4, -2).data(), z, counters, k, nullptr), expected);
    // The entries -4 times the factor 0.5 act like the -2 of the lower factor, so both estimates
    // follow 1, 3, 7, 15.
    EXPECT_EQ(condest_U_k_indexed(&below, k < 3, Doubles(4, -4).data(), est, z_upper, k, 0.5), expected);
  }
  EXPECT_EQ(ints(counters), (Ints{1, 1, 2, 2}));
}

TEST(ToolkitCondest, EachStrategyHasItsRuleForA1x1Pivot) {
  // The pivot 2 with z = 0.5 gives the candidates 0.25 and -0.75, which take z = 2 below it to 3 and -1.
  const Ints rows{0, 1, 2};
  const Doubles val{9, 2, 4};
  const struct {
    int strategy;
    double kappa, estimate, pending, reported;
  } cases[] = {{0, 0, 0.25, 0.25, 0.25}, {1, 0, 0.5, 0.5, 0.5},      {2, 0, 0.25, 3.25, 0.25},   {3, 5, 3, 0.25, 0.5},
               {3, 2, 3, 0, -9},         {4, 0, 0.75, -0.75, -0.75}, {5, 0, 0.75, -0.75, -0.75}, {6, 0, 0, 0, -9}};
  // With strategy 3 the estimate 3 passes the bound 5 but not 2. The rejected pivot gets a pending
  // step of 0 and leaves the reported value at its -9, as does strategy 6.
  for (const auto& expected : cases) {
    // The pivot row 1 is at index 2 because of the shift of 1. The two sevens must survive: one
    // lies before the shifted state, the other belongs to row 0 above the pivot.
    const Vec z = vec_of({7, 7, 0.5, 2});
    double pending = -9, reported = -9;
    const double estimate = cond_Lk11_delayed_est(rows.data(), 3, val.data(), expected.strategy, z, nullptr, 1,
                                                  &pending, 1, &reported, 0, expected.kappa);
    EXPECT_EQ((Doubles{estimate, pending, reported}), (Doubles{expected.estimate, expected.pending, expected.reported}))
        << expected.strategy;
    // The commit adds 4 times the pending step to the row below; with a step of 0 it changes
    // nothing.
    cond_Lk11_delayed_commit(rows.data(), 3, val.data(), z, nullptr, 1, &pending, 1, 0);
    EXPECT_EQ(doubles(z), (Doubles{7, 7, 0.5, 2 + 4 * pending}));
  }
}

TEST(ToolkitCondest, A2x2PivotSolvesForTwoSigns) {
  constexpr int k = 1;
  const Ints rows = iota(kOrder);
  for (const auto& [strategy, is_complex] :
       {std::pair{0, false}, {1, false}, {2, false}, {3, false}, {3, true}, {4, false}, {5, false}}) {
    const Dense a = random_dense(kOrder, kOrder, 1, is_complex ? SMAT_COMPLEX_SYMMETRIC : SMAT_SYMMETRIC, strategy);
    const Doubles first = column_of(a, k, is_complex), second = column_of(a, k + 1, is_complex);
    const Vec z = random_vec(kOrder, is_complex, 2);
    const Dense before = dense(z);
    double y1[2] = {}, y2[2] = {}, reported[2];
    const double estimate = cond_Lk22_delayed_est(rows.data(), first.data(), second.data(), kOrder, strategy, z,
                                                  nullptr, k, y1, y2, 0, reported, reported + 1, is_complex, kNoBound);
    cond_Lk22_delayed_commit(rows.data(), first.data(), second.data(), kOrder, z, nullptr, k, y1, y2, 0, is_complex);

    const Dense y = from_rows({{{y1[0], y1[1]}}, {{y2[0], y2[1]}}});
    // Recomputes the step from its solution y: x is the pivot block times y, and the whole update
    // is z plus the two columns times y. In both pivot rows that sum has to be a sign, so its
    // square is 1.
    const Dense x = a.block(k, k, 2, 2) * y, updated = combination(1, before, 1, a.block(0, k, kOrder, 2) * y);
    for (const int i : {k, k + 1}) EXPECT_NEAR(std::abs(updated(i, 0) * updated(i, 0) - 1.0), 0, 1e-12) << "b = +-1";
    const Dense below = updated.block(k + 2, 0, kOrder - k - 2, 1);
    EXPECT_TRUE(near(dense(z).block(k + 2, 0, kOrder - k - 2, 1), below));
    // Strategy 3 takes the largest of x and the updated rows below, strategy 1 looks at x alone,
    // and the others here at y.
    const double expected =
        strategy == kBoundedGrowth ? std::max(max_abs(x), max_abs(below)) : max_abs(strategy == 1 ? x : y);
    EXPECT_NEAR(estimate, expected, 1e-12 * expected) << strategy;
  }
}

TEST(ToolkitCondest, ASingularPivotIsBeyondEveryBound) {
  for (const int is_complex : {0, 1}) {
    const Vec z = vec_set(vec_new_zero(2, is_complex), 5);
    const Perm counters = perm_of({1, 1});
    // A zero is singular as a 1x1 pivot, and a block with four equal entries as a 2x2 one. With no
    // rows given, nothing beyond the pivot is read.
    const Doubles zeros(4), ones(4, 1);
    double pending[2] = {1, 0}, other[2] = {1, 0}, reported = 0;
    EXPECT_EQ(cond_Lk11_delayed_est(nullptr, 0, zeros.data(), kBoundedGrowth, z, counters, 0, pending, 0, &reported,
                                    is_complex, kNoBound),
              INFINITY);
    // Step 0 begins a new factor, so the fives in z and the counters of 1 must be gone although
    // the pivot is rejected.
    EXPECT_EQ(pending[0] + vec_inf_norm(z) + counters->p[1], 0) << "and step 0 clears the state";
    EXPECT_EQ(cond_Lk22_delayed_est(nullptr, ones.data(), ones.data(), 0, kBoundedGrowth, z, counters, 0, pending,
                                    other, 0, &reported, &reported, is_complex, kNoBound),
              INFINITY);
    // The first call has already cleared pending, so only other, still 1 until now, can show that
    // the 2x2 rejection clears its steps.
    EXPECT_EQ(other[0], 0);
  }
}

}  // namespace
}  // namespace vost::test
