// What phase -22 leaves in `a`, against the dense inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/capture.h"
#include "common/dense.h"
#include "common/generators.h"
#include "common/solver.h"

namespace vost::test {
namespace {

constexpr double kTolerance = 1e-12;

// The worst entry, relative to the largest of its row and of its column, so that a bad scaling hides nothing.
double inverse_error(const StoredMatrix& computed, const Dense& inverse) {
  std::vector<double> row_size(computed.n), column_size(computed.n);
  for (int j = 0; j < computed.n; ++j) {
    for (int i = 0; i < computed.n; ++i) {
      row_size[i] = std::max(row_size[i], std::abs(inverse(i, j)));
      column_size[j] = std::max(column_size[j], std::abs(inverse(i, j)));
    }
  }
  Dense errors(computed.nnz(), 1);
  for (int i = 0; i < computed.n; ++i) {
    for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
      const int j = computed.ja[k] - 1;
      errors(k, 0) = (computed.value(k) - inverse(i, j)) / std::min(row_size[i], column_size[j]);
    }
  }
  return max_abs(errors);
}

using Parameters = std::vector<std::pair<int, int>>;

void expect_inverse(const TestMatrix& a, const std::vector<Parameters>& variants, double tolerance = kTolerance) {
  const Dense inverse = dense_inverse(a.dense());
  for (const Parameters& parameters : variants) {
    SCOPED_TRACE(testing::Message() << "order " << a.n() << ", iparam " << testing::PrintToString(parameters));
    Solver solver(a, 4);
    for (const auto& [k, value] : parameters) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_EQ(solver.iparam(14), 0);
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_LT(inverse_error(solver.matrix, inverse), tolerance);
  }
}

// Rows and columns scaled by powers of two up to 2^6, alike if the type is symmetric.
TestMatrix badly_scaled(const TestMatrix& a) {
  const int column_step = is_triangle_type(a.mtype()) ? 5 : 3;
  TestMatrix scaled = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) scaled.set(i, j, value * std::ldexp(1.0, 5 * i % 7 + column_step * j % 7));
  }
  return scaled;
}

class InverseOfType : public testing::TestWithParam<int> {};

// The widths take in single columns, the narrow supernodes that are not gathered, and many ancestors in one gather.
TEST_P(InverseOfType, MatchesOnEveryShapeOfTree) {
  const int mtype = GetParam();
  expect_inverse(grid_matrix(mtype, {7, 7, 7}), {{}, {{30, 1}}, {{30, 3}}, {{30, 5}}, {{2, 4}}});
  expect_inverse(forest_matrix(mtype), {{}, {{2, 0}}});
  expect_inverse(arrow_matrix(mtype, 60, 2), {{}});
  expect_inverse(dense_matrix(mtype, 150), {{{30, 150}}, {{30, 20}}});
}

TEST_P(InverseOfType, UndoesInterchanges) {
  const int mtype = GetParam();
  const Grid grid{4, 4, 4, 4};
  const Parameters diagonal = {{13, 0}, {21, 0}, {53, 4}}, bunch_kaufman = {{13, 0}, {21, 1}, {53, 4}};
  expect_inverse(interchange_matrix(mtype, grid), {diagonal, bunch_kaufman});
  expect_inverse(paired_matrix(mtype, grid), {bunch_kaufman});
}

// Large enough for a team, and for several blocks of gathered rows. Row i of A times column i of its inverse is 1.
TEST_P(InverseOfType, IsRightAndTheSameForEveryTeamOnALargeGrid) {
  const int mtype = GetParam();
  TestMatrix a = grid_matrix(mtype, {15, 15, 14});
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) a.set(j, i, a.at(j, i));
  }
  Solver solver(a, 8);
  solver.iparam(36) = 1;
  ASSERT_EQ(solver.run(12), 0);
  ASSERT_EQ(solver.run(-22), 0);
  const StoredMatrix inverse = solver.matrix;

  Dense defect(a.n(), 1);
  for (int i = 0; i < a.n(); ++i) {
    defect(i, 0) -= 1;
    for (int k = inverse.ia[i] - 1; k < inverse.ia[i + 1] - 1; ++k) {
      const int j = inverse.ja[k] - 1;
      defect(j, 0) += a.at(j, i) * inverse.value(k);
      if (is_triangle_type(mtype) && j != i) defect(i, 0) += a.at(i, j) * inverse.value(k);
    }
  }
  EXPECT_LT(max_abs(defect), kTolerance);

  for (const int threads : {1, 3, 0}) {
    solver.set_matrix(a);
    solver.iparam(3) = threads;
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_TRUE(solver.matrix.a == inverse.a) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(SixTypes, InverseOfType, testing::Values(-2, 6, 1, 3, 11, 13));

TEST(SelectedInversion, UndoesTheScalingAndThePaddingOfASymmetricMatching) {
  for (const int mtype : {-2, 6}) {
    std::vector<Parameters> variants;
    for (const int matching : {1, 2, 3, 4}) variants.push_back({{11, 1}, {13, matching}, {21, 1}});
    expect_inverse(badly_scaled(grid_matrix(mtype, {5, 5, 4})), variants, 1e-10);
    expect_inverse(saddle_point_matrix(mtype, {6, 5, 4}, 30), variants, 1e-10);
  }
}

// Once rows are moved, most entries of the inverse on the pattern lie outside the factor, in several blocks of columns.
TEST(SelectedInversion, UndoesTheScalingAndTheRowsOfAnUnsymmetricMatching) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = grid_matrix(mtype, {6, 6, 5});
    for (const int distance : {0, 1, 77}) {
      expect_inverse(badly_scaled(with_rotated_rows(a, distance)), {{}, {{11, 0}}}, 1e-10);
    }
  }
}

TEST(SelectedInversion, UsesTheFactorAndTheScalingOfItsMatrixNumber) {
  for (const int mtype : {-2, 11}) {
    const TestMatrix matrices[] = {grid_matrix(mtype, {6, 6}, 1), badly_scaled(grid_matrix(mtype, {6, 6}, 2))};
    Solver solver(matrices[0]);
    solver.max_fac_store = 2;
    solver.iparam(11) = solver.iparam(13) = 1;
    ASSERT_EQ(solver.run(12), 0);
    solver.set_matrix(matrices[1]);
    solver.matrix_number = solver.iparam(21) = 2;
    ASSERT_EQ(solver.run(22), 0);
    for (solver.matrix_number = 1; solver.matrix_number <= 2; ++solver.matrix_number) {
      solver.set_matrix(matrices[solver.matrix_number - 1]);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, dense_inverse(matrices[solver.matrix_number - 1].dense())), 1e-10);
    }
  }
}

// Room for both triangles, and no more.
void make_room(StoredMatrix& a) {
  const int entries = 2 * a.nnz() - a.n;
  a.a.resize(a.a.size() / a.nnz() * entries);
  a.ja.resize(entries);
}

// Of order 3, the inverse of 2e-300 on a block of [2 1; 1 2] and of 5e-309 below: its condition is 6e8, but the last
// entry of A^-1 is 2e308, beyond the range of doubles.
TestMatrix with_inverse_beyond_doubles(int mtype) {
  return matrix_from_rows(mtype, {{2e-300, 1e-300, 0}, {1e-300, 2e-300, 0}, {0, 0, 5e-309}});
}

// The Laplacian of a 7 x 2 grid shifted to 1e-12 of its second eigenvalue, whose eigenvector is odd along the grid:
// the estimator's vectors, even or nearly so, missed it, took the condition of 1e13 for a small one, and let entries
// pass that rounding had put 3e-5 of the largest off.
TestMatrix nearly_singular_on_a_symmetric_grid() {
  const Grid grid{7, 2, 1, 1};
  return laplacian_matrix(-2, grid, laplacian_eigenvalues(grid)[1] * (1 - 1e-12));
}

// The same at 1e-12, with a last pair [1 1; 1 1 + 1e-15] apart from the others: the grown factor's solves make A look
// singular, which it nearly is, and whether its entries are wrong by the growth cannot be told.
TestMatrix grown_and_nearly_singular() {
  TestMatrix a = weakly_coupled_tiny_pairs(1, 1e-12);
  const int n = a.n();
  a.set(n - 2, n - 2, 1);
  a.set(n - 1, n - 1, 1 + 1e-15);
  for (const int k : {n - 4, n - 3}) {
    a.set(k, k + 2, 0);
    a.set(k + 2, k, 0);
  }
  return a;
}

// An inverse that cannot be had is a failure, and the caller is told why; `a` keeps A, and the factor stays for another
// try. A matrix singular to working precision has no digit of its inverse to give, however its tiny pivots were taken:
// these three gave entries of 1e15 to 1e16, the next two-by-two one is singular but for its last bit, and the last
// is, once a second factor with better pivots no longer makes it look so. A nearly singular matrix leaves the refined
// solves no digit to check the entries by; and some inverses do not fit doubles.
TEST(SelectedInversion, FailsWhereItsEntriesCannotBeTrusted) {
  constexpr char kSingular[] = "A is singular to working precision";
  const struct {
    const char* line;
    TestMatrix a;
    Parameters parameters;
  } cases[] = {
      {kSingular, matrix_from_rows(1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {}},
      {kSingular, matrix_from_rows(11, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {{10, 0}}},
      {kSingular, matrix_from_rows(-2, {{1, 2, 3}, {2, 5, 7}, {3, 7, 10}}), {{10, 0}}},
      {kSingular, matrix_from_rows(1, {{1e-300, -1e-300}, {-1e-300, (1 + 0x1p-52) * 1e-300}}), {}},
      {"differ from refined solves", nearly_singular_on_a_symmetric_grid(), {}},
      {"do not fit a double", with_inverse_beyond_doubles(-2), {{10, 16}}},
      {kSingular, grown_and_nearly_singular(), {}},
  };
  for (const auto& [line, a, parameters] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", order " << a.n());
    Solver solver(a);
    for (const auto& [k, value] : parameters) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(12), 0);
    solver.message_level = 1;
    int error = 0;
    const Printed report = capture([&] { error = solver.run(-22); });
    EXPECT_EQ(error, -4);
    EXPECT_NE(report.err.find(line), std::string::npos) << report.err;
    EXPECT_EQ(solver.matrix.a, a.stored().a);
    solver.message_level = 0;
    EXPECT_EQ(solver.run(-22), -4);
  }
}

// Tiny pivots that let the factor grow spoil entries that refined solves get right (the first by 1e-4 of the largest),
// or leave the refined solves no progress to check them by (the second); a second factor, on the matching of the
// unsymmetric types, gives them. The inverse that was to replace the factor has then no pattern of it to take, and the
// factor is released.
TEST(SelectedInversion, TakesASecondFactorWhereTheFactorGrew) {
  const TestMatrix cases[] = {
      matrix_from_rows(
          1, {{1e-15, 0.95, 0, 0}, {0.99, -1e-15, 0.0065, 0}, {0, -0.00325, -1e-16, 1}, {0, 0, -0.5, -6e-16}}),
      weakly_coupled_tiny_pairs(1, 1e-25),
  };
  for (const TestMatrix& a : cases) {
    SCOPED_TRACE(testing::Message() << "order " << a.n());
    const Dense inverse = dense_inverse(a.dense());
    for (const int mode : {0, 1}) {
      Solver solver(a);
      solver.iparam(36) = mode;
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, inverse), kTolerance);
      solver.set_matrix(a);
      EXPECT_EQ(solver.run(-22), mode == 0 ? -1 : 0);
    }
  }
}

// A chain of 29 pairs [2e-12 1; 1 +-2e-12], each coupled to the next by up to 1e-2, whose condition is near 1. With 1x1
// pivots only and nothing perturbed, the factor keeps 29 pivots of 2e-12 at which it grows, and the sweep cancels at
// each of them, in entries near 2e-12 that came out off by 5e-5 of the largest, in columns that a sample left
// unchecked. The couplings and signs are those of a random draw that showed it.
TestMatrix chain_of_tiny_pairs() {
  constexpr double couplings[] = {-0.00204481, 0.0094775,   -0.00370109, -0.00428825, 0.00399308,  0.00985125,
                                  0.00449144,  0.00377716,  0.0064178,   0.00785309,  -0.00025846, -0.0028706,
                                  -0.0054903,  0.00697379,  -0.00961833, 0.00904582,  0.00069535,  -0.00931205,
                                  0.00139263,  -0.00214539, -0.00905353, 0.00960988,  -0.00190674, 0.00913823,
                                  -0.00542079, -0.0009965,  -0.00106897, 0.00956907};
  constexpr std::string_view second_signs = "----+---+++---++--+-+---++--+";
  constexpr int pairs = std::size(second_signs);
  TestMatrix a(-2, 2 * pairs);
  for (int k = 0; k < pairs; ++k) {
    a.set(2 * k, 2 * k, 2e-12);
    a.set(2 * k, 2 * k + 1, 1);
    a.set(2 * k + 1, 2 * k + 1, second_signs[k] == '+' ? 2e-12 : -2e-12);
    if (k + 1 < pairs) a.set(2 * k + 1, 2 * k + 2, couplings[k]);
  }
  return a;
}

// Every column at a pivot where the factor grew is checked, where a sample of columns would miss those that the
// sweep got wrong.
TEST(SelectedInversion, ChecksTheColumnsOfEveryPivotWhereTheFactorGrew) {
  const TestMatrix a = chain_of_tiny_pairs();
  Solver solver(a, 2);
  for (const auto& [k, value] : Parameters{{10, 13}, {13, 2}, {21, 0}}) solver.iparam(k) = value;
  solver.set_rhs(random_vectors(-2, a.n(), 2, 3));
  ASSERT_EQ(solver.run(13), 0);
  ASSERT_EQ(solver.run(-22), 0);
  // The bound that the library measures the entries by.
  EXPECT_LT(inverse_error(solver.matrix, dense_inverse(a.dense())), 1e-8);
}

// Random values on the diagonal and at `per_row` n random places.
TestMatrix random_symmetric(int n, int per_row, unsigned seed) {
  const Dense values = random_vectors(-2, n + 3 * per_row * n, 1, seed);
  const auto index = [&](int k) { return std::min(n - 1, static_cast<int>((values(k, 0).real() + 1) / 2 * n)); };
  TestMatrix a(-2, n);
  for (int i = 0; i < n; ++i) a.set(i, i, values(i, 0));
  for (int k = n; k < n + 3 * per_row * n; k += 3) a.set(index(k), index(k + 1), values(k + 2, 0));
  return a;
}

// Of the pivots that minimum degree leaves this matrix, whose condition is 1e4, none is perturbed, and none lets the
// factor grow enough to count as weak. But the sweep cancels terms far larger than some of the entries that it gives,
// which were off by 8e-7 of the largest, and the call was refused: the columns where the multipliers compound show it,
// after the sweep. A second factor, with Bunch-Kaufman pivots on a matching, gives them. An inverse that was to replace
// the factor lies on the second factor's pattern and spends the caller's; the others leave it to solve as before.
TEST(SelectedInversion, InvertsWithASecondFactorWhereTheSweepCancelsTheDigitsOfItsEntries) {
  const TestMatrix a = random_symmetric(600, 4, 6);
  const Dense inverse = dense_inverse(a.dense());
  const Dense b = random_vectors(-2, a.n());
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Solver solver(a, 4);
    solver.iparam(2) = 4;
    solver.iparam(8) = kNoRefinement;
    const Dense x = solver.solve(b, 13);
    ASSERT_EQ(solver.iparam(14), 0);
    solver.iparam(36) = mode;
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_LT(inverse_error(solver.matrix, inverse), 1e-8);
    if (mode == 0) continue;
    solver.set_matrix(a);
    EXPECT_TRUE(solver.solve(b, 33) == x);
  }
}

// A nearly singular matrix of order 2, whose condition is 4e11 to 4e13: the residual of a refined column may round to
// nothing while the column is off by its condition times the rounding, and the entries, which agreed with it, came out
// 3e-6 of the largest off at 2^-730. Either they are right to within the bound and what a precise reference is off
// by, or the call fails.
TEST(SelectedInversion, CountsTheRoundingOfItsColumnsWhereTheirResidualsVanish) {
  const Grid grid{2, 1, 1, 1};
  for (const double distance : {1e-12, 1e-13}) {
    const TestMatrix base = laplacian_matrix(11, grid, laplacian_eigenvalues(grid)[0] * (1 - distance));
    const PreciseInverse reference = precise_inverse(base.dense());
    for (const int exponent : {0, -730}) {
      SCOPED_TRACE(testing::Message() << distance << " from an eigenvalue, at 2^" << exponent);
      Solver solver(times_power_of_two(base, exponent), 3);
      solver.iparam(13) = 1;
      ASSERT_EQ(solver.run(12), 0);
      StoredMatrix& stored = solver.matrix;
      stored.ja.resize(2 * stored.ja.size() + 1);
      stored.a.resize(2 * stored.a.size() + 2);
      const int error = solver.run(-22);
      if (error != 0) {
        EXPECT_EQ(error, -4);
        continue;
      }
      // (2^e A)^-1 is 2^-e A^-1.
      const double doubt = 2 * base.n() * reference.condition * 0x1p-64;
      EXPECT_LE(inverse_error(solver.matrix, times_power_of_two(reference.inverse, -exponent)), 1e-8 + doubt);
    }
  }
}

// The types 1 and 3 stop at a zero pivot of a saddle point, and fronts that delay pivots stand in: their inverse is
// swept from fronts made for it, whatever iparam(36) asks, and the fronts still solve afterwards.
TEST(SelectedInversion, InvertsFrontsThatStandInForAFactorThatStopped) {
  for (const int mtype : {1, 3}) {
    const TestMatrix a = saddle_point_matrix(mtype, {8, 8, 4}, 60);
    for (const int keep : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(36) " << keep);
      expect_inverse(a, {{{36, keep}}});
      Solver solver(a, 4);
      solver.iparam(36) = keep;
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_EQ(solver.run(-22), 0);
      solver.set_matrix(a);
      const Dense b = random_vectors(mtype, a.n());
      EXPECT_LT(relative_error(a * solver.solve(b, 33), b), 1e-13);
    }
  }
}

TEST(FullPattern, MirrorsATriangleWithoutConjugating) {
  for (const int mtype : {-2, 6}) {
    const TestMatrix a = forest_matrix(mtype);
    TestMatrix unfolded(is_complex_type(mtype) ? 13 : 11, a.n());
    for (int i = 0; i < a.n(); ++i) {
      for (const auto& [j, value] : a.row(i)) unfolded.set(i, j, value);
    }
    const StoredMatrix full = unfolded.stored();
    for (const int mode : {0, 2}) {
      Solver solver(a);
      solver.iparam(36) = mode;
      solver.iparam(37) = 1;
      make_room(solver.matrix);
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_EQ(solver.matrix.ia, full.ia);
      EXPECT_EQ(solver.matrix.ja, full.ja);
      EXPECT_LT(inverse_error(solver.matrix, dense_inverse(a.dense())), kTolerance);

      // The arrays have no room for a second expansion.
      EXPECT_EQ(solver.run(-22), -1);
    }
  }
}

// Every entry of both triangles is judged before any is written, and a failure leaves the arrays as they were.
TEST(FullPattern, IsNotWrittenForAnInverseThatFails) {
  Solver solver(with_inverse_beyond_doubles(-2));
  solver.iparam(10) = 16;
  solver.iparam(37) = 1;
  make_room(solver.matrix);
  const StoredMatrix matrix = solver.matrix;
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_EQ(solver.run(-22), -4);
  EXPECT_EQ(solver.matrix.ia, matrix.ia);
  EXPECT_EQ(solver.matrix.ja, matrix.ja);
  EXPECT_EQ(solver.matrix.a, matrix.a);
}

TEST(FullPattern, IsWhatAnLuTypeHasAlready) { expect_inverse(grid_matrix(1, {5, 5}), {{{37, 1}}}); }

}  // namespace
}  // namespace vost::test
