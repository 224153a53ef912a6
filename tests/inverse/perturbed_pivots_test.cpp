// Phase -22 on factors whose pivots were perturbed: the entries are those of A^-1, not of the matrix that was factored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/capture.h"
#include "common/solver.h"
#include "inverse/exports.h"

namespace vost::test {
namespace {

// The worst entry on the pattern, relative to the largest entry of the inverse.
double inverse_error(const StoredMatrix& computed, const Dense& inverse) {
  double worst = 0;
  for (int i = 0; i < computed.n; ++i) {
    for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
      const double error = std::abs(computed.value(k) - inverse(i, computed.ja[k] - 1));
      if (!(error <= worst)) worst = error;
    }
  }
  return worst / max_abs(inverse);
}

using Parameters = std::vector<std::pair<int, int>>;

struct Case {
  const char* name;
  TestMatrix a;
  Parameters parameters;
};

// Two constraints of a saddle point made equal, so that it is singular.
TestMatrix with_repeated_constraint(TestMatrix a, int constraint) {
  for (int j = 0; j < a.n(); ++j) {
    if (j != constraint && j != constraint + 1) a.set(constraint + 1, j, a.at(constraint, j));
  }
  return a;
}

// The same, but the second of them differs from the first by a relative `distance` in one entry only.
TestMatrix with_nearly_repeated_constraint(TestMatrix a, int constraint, double distance) {
  a = with_repeated_constraint(std::move(a), constraint);
  a.set(constraint + 1, 0, a.at(constraint, 0) * (1 + distance));
  return a;
}

// A dominant tridiagonal matrix in which every `spacing`th row and column are empty but for a tiny diagonal entry, so
// that each of them is a perturbed pivot of a well-conditioned matrix.
TestMatrix with_tiny_pivots(int mtype, int n, int spacing) {
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    const bool tiny = i % spacing == 0;
    a.set(i, i, tiny ? 1e-5 : 4.0);
    if (i + 1 < n && !tiny && (i + 1) % spacing != 0) a.set(i, i + 1, 1.0);
  }
  return a;
}

// Pivots up to about 10^-2 of the largest entry are replaced, by that much: large enough for an accurate correction.
std::vector<Case> perturbed_cases() {
  const Grid grid{5, 4, 2};  // with 15 constraints, the order is 55
  const Parameters coarse = {{10, 2}}, unmatched = {{10, 2}, {11, 0}, {13, 0}};
  const auto with = [](Parameters parameters, std::pair<int, int> more) {
    parameters.push_back(more);
    return parameters;
  };
  return {
      {"saddle point, real symmetric", saddle_point_matrix(-2, grid, 15), coarse},
      {"the same, without matching or scaling", saddle_point_matrix(-2, grid, 15), unmatched},
      {"the same, on a team", saddle_point_matrix(-2, grid, 15), with(unmatched, {3, 4})},
      {"the same, kept by files", saddle_point_matrix(-2, grid, 15), with(unmatched, {36, 2})},
      {"the same, Bunch-Kaufman", saddle_point_matrix(-2, grid, 15), with(unmatched, {21, 1})},
      {"saddle point, complex symmetric", saddle_point_matrix(6, grid, 15), unmatched},
      {"saddle point, real unsymmetric", saddle_point_matrix(11, grid, 15), unmatched},
      {"saddle point, complex unsymmetric", saddle_point_matrix(13, grid, 15), unmatched},
      {"tiny pivots, real symmetric", with_tiny_pivots(-2, 90, 7), coarse},
      {"tiny pivots, real unsymmetric, scaled", with_tiny_pivots(11, 90, 7), {{10, 2}, {11, 1}, {13, 0}}},
      {"rows that only a matching moves back",
       with_rotated_rows(with_tiny_pivots(11, 90, 7), 5),
       {{10, 2}, {11, 0}, {13, 1}}},
  };
}

TEST(PerturbedPivots, AreCorrectedForInTheInverse) {
  for (const Case& c : perturbed_cases()) {
    SCOPED_TRACE(c.name);
    const Dense inverse = dense_inverse(c.a.dense());
    Solver solver(c.a);
    for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_GT(solver.iparam(14), 0);
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_LT(inverse_error(solver.matrix, inverse), 1e-10);
  }
}

// What phase -22 leaves in place of the factor is the inverse on the pattern of L, in the factor's order.
TEST(PerturbedPivots, AreCorrectedForInTheInverseThatReplacesTheFactor) {
  const TestMatrix a = saddle_point_matrix(-2, {5, 4, 2}, 15);
  const Dense full = dense_inverse(a.dense());
  for (const int exponent : {2, 8}) {
    SCOPED_TRACE(exponent);
    Solver solver(a);
    solver.iparam(10) = exponent;
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(36) = 0;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_GT(solver.iparam(14), 0);
    ASSERT_EQ(solver.run(-22), 0);

    const ExportedInverse inverse(solver);
    double worst = 0;
    for (int j = 0; j < a.n(); ++j) {
      for (int k = inverse.z.colptr[j]; k < inverse.z.colptr[j + 1]; ++k) {
        const Complex expected = full(inverse.perm[inverse.z.rowind[k] - 1] - 1, inverse.perm[j] - 1);
        worst = std::max(worst, std::abs(inverse.z.values[k] - expected));
      }
    }
    EXPECT_LT(worst / max_abs(full), 1e-10);
  }
}

// The factor survives, and so does the caller's matrix, for another try. Pivots too small to correct for, as the
// initial settings make them, change nothing of that.
TEST(PerturbedPivots, OfASingularMatrixFailTheInversion) {
  const TestMatrix saddle_point = saddle_point_matrix(-2, {5, 4, 2}, 15);
  const TestMatrix unsymmetric = saddle_point_matrix(11, {5, 4, 2}, 15);
  const Case cases[] = {
      {"repeated constraint", with_repeated_constraint(saddle_point, 40), {}},
      {"repeated constraint, unsymmetric", with_repeated_constraint(unsymmetric, 40), {{11, 0}, {13, 0}}},
      {"zero row", matrix_from_rows(-2, {{0, 0, 0}, {0, 2, 1}, {0, 1, 3}}), {}},
  };
  for (const Case& c : cases) {
    for (const int exponent : {2, 8}) {
      SCOPED_TRACE(testing::Message() << c.name << ", iparam(10) " << exponent);
      Solver solver(c.a);
      solver.iparam(10) = exponent;
      for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_GT(solver.iparam(14), 0);
      const StoredMatrix matrix = solver.matrix;
      solver.message_level = 1;
      const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -4); });
      EXPECT_NE(printed.err.find("A is singular to working precision"), std::string::npos) << printed.err;
      EXPECT_EQ(solver.matrix.a, matrix.a);
      solver.message_level = 0;
      EXPECT_EQ(solver.run(-22), -4);
    }
  }
}

// With the initial settings pivots are replaced by 10^-8 of the largest entry, which spoils the inverse of the factor
// by more than the correction could mend; A is factored again for it. The factor that is kept is still the one that
// phase 12 made, and solves as it did.
TEST(PerturbedPivots, TooSmallToCorrectForAreReplacedInAFactorOfTheirOwn) {
  const Grid grid{5, 4, 2};
  const Parameters unmatched = {{11, 0}, {13, 0}};
  const Case cases[] = {
      {"real symmetric", saddle_point_matrix(-2, grid, 15), {}},
      {"real symmetric, without matching or scaling", saddle_point_matrix(-2, grid, 15), unmatched},
      {"complex symmetric", saddle_point_matrix(6, grid, 15), unmatched},
      {"real unsymmetric", saddle_point_matrix(11, grid, 15), unmatched},
      {"real unsymmetric, scaled afresh for the factor",
       saddle_point_matrix(11, grid, 15),
       {{11, 1}, {13, 0}, {21, 2}}},
      {"complex unsymmetric", saddle_point_matrix(13, grid, 15), unmatched},
  };
  for (const Case& c : cases) {
    for (const int mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << ", iparam(36) " << mode);
      const Dense inverse = dense_inverse(c.a.dense());
      const Dense b = random_vectors(c.a.mtype(), c.a.n());
      Solver solver(c.a);
      for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
      solver.iparam(36) = mode;
      ASSERT_EQ(solver.run(11), 0);
      ASSERT_EQ(solver.run(22), 0);
      ASSERT_GT(solver.iparam(14), 0);
      const Dense before = solver.solve(b, 33);

      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, inverse), 1e-10);
      if (mode == 0) continue;
      solver.set_matrix(c.a);
      EXPECT_EQ(solver.solve(b, 33), before);
    }
  }
}

// Whatever the pivots are replaced by, the correction carries eps |A| |A^-1|^2 from the capacitance matrix. These are
// nearly singular, and the entries it gives are off by about 3e-7 (symmetric) and 2e-7 (unsymmetric) of the largest:
// the refined columns show it.
TEST(PerturbedPivots, OfAMatrixTooIllConditionedFailTheInversion) {
  for (const auto& [mtype, distance] : {std::pair{-2, 1e-4}, {11, 1e-9}}) {
    SCOPED_TRACE(mtype);
    const TestMatrix a = with_nearly_repeated_constraint(saddle_point_matrix(mtype, {5, 4, 2}, 15), 40, distance);
    Solver solver(a);
    solver.iparam(11) = solver.iparam(13) = 0;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_GT(solver.iparam(14), 0);
    const StoredMatrix matrix = solver.matrix;
    solver.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -4); });
    EXPECT_NE(printed.err.find("differ from refined solves"), std::string::npos) << printed.err;
    EXPECT_EQ(solver.matrix.a, matrix.a);
    // The factor is still there, and A is factored again from `a` as before.
    solver.message_level = 0;
    EXPECT_EQ(solver.run(-22), -4);
  }
}

// Two pivots of this well-conditioned matrix (its condition is 12) are replaced by 10^-3 of its couplings, which is
// large enough for the estimate to trust the correction, but the entries it gave were off by 1e-4 of the largest.
// Measured, they fail, and A is factored again with larger replacements.
TEST(PerturbedPivots, WhoseCorrectionFailsTheMeasureAreReplacedInAFactorOfTheirOwn) {
  const std::vector<std::vector<Complex>> rows = {
      {0, -0.94, 0, 0.63, 0.68, 0, 0},  {-0.94, -0.67, -0.51, -0.46, -0.98, -0.61, 0.2},
      {0, -0.51, 0, 0.87, -0.77, 0, 0}, {0.63, -0.46, 0.87, 0, 0, 0.88, 0.1},
      {0.68, -0.98, -0.77, 0, 0, 0, 0}, {0, -0.61, 0, 0.88, 0, 0, 0.87},
      {0, 0.2, 0, 0.1, 0, 0.87, 0}};
  const Parameters variants[] = {{}, {{21, 1}}, {{36, 0}}, {{36, 2}}};
  for (const int mtype : {-2, 6}) {
    const TestMatrix a = matrix_from_rows(mtype, rows);
    const Dense inverse = dense_inverse(a.dense());
    for (const Parameters& parameters : variants) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam " << testing::PrintToString(parameters));
      Solver solver(a);
      solver.iparam(10) = 3;
      for (const auto& [k, value] : parameters) solver.iparam(k) = value;
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_EQ(solver.iparam(14), 2);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, inverse), 1e-10);
    }
  }
}

// A dominant random matrix of order 80 to 240, with four random entries a row besides the diagonal, and its rows
// shuffled. Factored without a matching, some 40 % of its pivots are perturbed, and the factor grows at a few that it
// keeps.
TestMatrix shuffled_dominant_matrix(int mtype, unsigned seed) {
  const Dense draws = random_vectors(11, 4000, 1, seed);
  int drawn = 0;
  const auto draw = [&] { return draws(drawn++, 0).real(); };
  const auto value = [&] { return mtype == 13 ? Complex(draw(), draw()) : Complex(draw()); };
  const int n = 80 + static_cast<int>((draw() + 1) * 80);
  std::vector<int> row_of(n);
  std::iota(row_of.begin(), row_of.end(), 0);
  for (int i = n - 1; i > 0; --i) std::swap(row_of[i], row_of[static_cast<int>((draw() + 1) / 2 * i)]);
  TestMatrix a(mtype, n);
  const double diagonal = 1 + (draw() + 1) * 2;
  for (int i = 0; i < n; ++i) {
    a.set(row_of[i], i, mtype == 13 ? Complex(diagonal, draw()) : Complex(diagonal));
    for (int k = 0; k < 4; ++k) {
      const int j = std::min(n - 1, static_cast<int>((draw() + 1) / 2 * n));
      if (j != i) a.set(row_of[i], j, value());
    }
  }
  return a;
}

// The correction for the perturbed pivots and the sweep at the kept ones leave errors near the bound in a few lines of
// A^-1, columns and rows alike. A measure that checked the columns of 8 of the perturbed pivots and no row passed
// these, whose entries were off by 2.5e-8 to 1.4e-7 of the largest; every line of a perturbed pivot, and of an L U
// factor the rows as well as the columns, is checked. The last two were off by 1.2e-8 and 2.9e-8 in entries outside
// all those lines, which came to 90 % of the order: where they come to half of it, every column is checked.
TEST(PerturbedPivots, AreCheckedInEveryLineOfTheInverseWhereTheyWereTaken) {
  for (const auto& [mtype, seed] :
       {std::pair{11, 199u}, {11, 211u}, {13, 730u}, {13, 1206u}, {11, 2201u}, {11, 5129u}}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype << ", seed " << seed);
    const TestMatrix a = shuffled_dominant_matrix(mtype, seed);
    Solver solver(a, 2);
    solver.iparam(10) = 8;
    solver.iparam(13) = 0;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_GT(solver.iparam(14), a.n() / 4);
    ASSERT_EQ(solver.run(-22), 0);
    // The bound that the library measures the entries by.
    EXPECT_LT(inverse_error(solver.matrix, dense_inverse(a.dense())), 1e-8);
  }
}

TEST(PerturbedPivots, TooManyToCorrectForAreRefused) {
  const struct {
    const char* name;
    int n, spacing;
  } cases[] = {{"more than 1024", 3300, 3}, {"too many for the size of the factor", 40000, 200}};
  for (const auto& [name, n, spacing] : cases) {
    SCOPED_TRACE(name);
    Solver solver(with_tiny_pivots(-2, n, spacing));
    solver.iparam(10) = 2;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_GT(solver.iparam(14), 0);
    const StoredMatrix matrix = solver.matrix;
    solver.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -1); });
    EXPECT_NE(printed.err.find("cannot be corrected for"), std::string::npos) << printed.err;
    EXPECT_EQ(solver.matrix.a, matrix.a);
  }
}

}  // namespace
}  // namespace vost::test
