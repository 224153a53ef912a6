// The second factor: where the caller's factor grew at pivots that it kept, the determinant and the inertia that the
// caller asks for, and the inverse of phase -22 that the factor fails to give, come from a factor with the most stable
// pivoting that the type allows. They are checked against elimination in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/capture.h"
#include "common/generators.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

using Parameters = std::vector<std::pair<int, int>>;
using Wide = std::complex<long double>;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// ln det A by elimination with complete pivoting in long double, the imaginary part in [-pi, pi]; off by about
// n condition 2^-64.
Complex exact_log_determinant(const Dense& a) {
  const int n = a.rows;
  std::vector<Wide> m(a.values.begin(), a.values.end());
  const auto at = [&](int i, int j) -> Wide& { return m[i + static_cast<std::size_t>(j) * n]; };
  const long double half_turn = std::numbers::pi_v<long double>;
  long double modulus = 0, argument = 0;
  for (int k = 0; k < n; ++k) {
    int row = k, column = k;
    for (int j = k; j < n; ++j) {
      for (int i = k; i < n; ++i) {
        if (std::abs(at(i, j)) > std::abs(at(row, column))) std::tie(row, column) = std::pair{i, j};
      }
    }
    if (row != k) {
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(row, j));
      argument += half_turn;
    }
    if (column != k) {
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, column));
      argument += half_turn;
    }
    const Wide pivot = at(k, k);
    modulus += std::log(std::abs(pivot));
    argument += std::arg(pivot);
    for (int i = k + 1; i < n; ++i) {
      const Wide multiplier = at(i, k) / pivot;
      for (int j = k + 1; j < n; ++j) at(i, j) -= multiplier * at(k, j);
    }
  }
  return {static_cast<double>(modulus), static_cast<double>(std::remainder(argument, 2 * half_turn))};
}

// Of order 8, a path with a few more couplings of modulus up to 1, on a diagonal of `size` to 3 `size`, of alternating
// signs for a triangle: the pivots are kept inside supernodes of one or two columns, where the factor grows by about
// 1 / `size`.
TestMatrix small_diagonal(int mtype, double size, unsigned seed) {
  constexpr int n = 8;
  const Dense v = random_vectors(mtype, n * n, 1, seed);
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    const double sign = is_triangle_type(mtype) && i % 2 == 1 ? -1 : 1;
    a.set(i, i, sign * size * (2 + v(n * i + i, 0).real()));
    for (int j = i + 1; j < n; ++j) {
      if (j != i + 1 && (i + 2 * j) % 7 != 0) continue;
      a.set(i, j, v(n * i + j, 0));
      if (!is_triangle_type(mtype)) a.set(j, i, v(n * j + i, 0));
    }
  }
  return a;
}

// [H B^T; B -`regularization` I] of order 8, H tridiagonal and positive definite: the constraints' diagonal is kept
// as pivots of their own, and the factor grows by 1 / `regularization`. With `unit_couplings`, every entry off the
// diagonal has modulus 1, so that the median that perturbed pivots are measured against is 1.
TestMatrix saddle_point(int mtype, double regularization = 1e-8, bool unit_couplings = false) {
  const Dense v = random_vectors(mtype, 32, 1, 3);
  TestMatrix a(mtype, 8);
  for (int i = 0; i < 5; ++i) {
    a.set(i, i, 4 + v(i, 0).real());
    if (i + 1 < 5) a.set(i, i + 1, -1);
  }
  for (int k = 0; k < 3; ++k) {
    a.set(5 + k, 5 + k, -regularization);
    for (int j = 0; j < 5; ++j) {
      const Complex coupling = v(10 + 5 * k + j, 0);
      if ((j + k) % 2 == 0) a.set(j, 5 + k, unit_couplings ? (coupling.real() < 0 ? -1 : 1) : coupling);
    }
  }
  return a;
}

// Three 2x2 blocks [1e-10 c; c 0], coupled weakly: the 1x1 pivots of 1e-10, perturbed to 1e-8, grow the factor.
TestMatrix tiny_pairs(int mtype) {
  TestMatrix a(mtype, 6);
  const double couplings[] = {1, 0.8, 0.6};
  for (int k = 0; k < 3; ++k) {
    a.set(2 * k, 2 * k, 1e-10);
    a.set(2 * k, 2 * k + 1, couplings[k]);
    a.set(2 * k + 1, 2 * k, couplings[k]);
    a.set(2 * k + 1, 2 * k + 1, 0);
  }
  for (int k = 0; k + 2 < 6; ++k) {
    a.set(k, k + 2, 1e-3);
    a.set(k + 2, k, 1e-3);
  }
  return a;
}

// Of order 7, couplings of a few units, some of them stored zeros, on a diagonal of some 1e-13: a maximum matching
// pairs six of the columns, and the pivot of the seventh, which the supernodes of the pairs leave alone, cancels to
// its diagonal, at which the second factor grows too. The diagonal is given in units of 2^-44.
struct Coupling {
  int i, j;
  double value;
};

TestMatrix with_tiny_diagonal(const std::array<double, 7>& diagonal, const std::vector<Coupling>& couplings) {
  TestMatrix a(-2, 7);
  for (int i = 0; i < 7; ++i) a.set(i, i, std::ldexp(diagonal[i], -44));
  for (const auto& [i, j, value] : couplings) a.set(i, j, value);
  return a;
}

TestMatrix lone_tiny_pivot() {
  return with_tiny_diagonal(
      {6, 2, -4, -4, 6, -6, -4},
      {{0, 3, -3}, {0, 4, -1}, {1, 4, 3}, {2, 5, -3}, {2, 6, -2}, {3, 4, 1}, {4, 6, -3}, {5, 6, -3}});
}

TestMatrix another_lone_tiny_pivot() {
  return with_tiny_diagonal({4, 2, -6, 4, -6, 6, 2}, {{0, 4, 3},
                                                      {0, 6, 3},
                                                      {1, 2, 2},
                                                      {1, 5, 2},
                                                      {1, 6, -2},
                                                      {2, 4, 0},
                                                      {2, 5, 3},
                                                      {3, 4, 2},
                                                      {3, 5, -3},
                                                      {4, 5, 1},
                                                      {5, 6, 3}});
}

struct Case {
  const char* name;
  TestMatrix a;
  Parameters parameters = {};
};

// The error of a backward stable factorization, and for the complex types the rounding of single precision, in which
// each pivot's logarithm is taken; with `log_modulus`, the log of |det A|, the rounding of those logarithms too, which
// far from 1 is the larger.
double determinant_tolerance(const TestMatrix& a, double condition, double log_modulus = 0) {
  const double unit = is_complex_type(a.mtype()) ? FLT_EPSILON : kEpsilon;
  return a.n() * (4 * std::max(condition, 1.0) + std::abs(log_modulus)) * unit;
}

TEST(SecondFactor, GivesTheDeterminantOfAFactorThatGrew) {
  const Case cases[] = {
      {"type 1", small_diagonal(1, 1e-13, 1)},
      {"type 1, another", small_diagonal(1, 1e-13, 4)},
      {"type 3", small_diagonal(3, 1e-13, 2)},
      {"type 3, another", small_diagonal(3, 1e-13, 8)},
      {"type -2", small_diagonal(-2, 1e-7, 2)},
      {"type -2, Bunch-Kaufman", small_diagonal(-2, 3e-8, 1), {{21, 1}}},
      {"type -2, matched", small_diagonal(-2, 1e-6, 1), {{11, 1}, {13, 2}, {21, 1}}},
      {"type -2, saddle point", saddle_point(-2)},
      {"type -2, a lone tiny pivot", lone_tiny_pivot(), {{2, 1}, {3, 2}, {10, 16}}},
      {"type -2, a lone tiny pivot, in floats, at 2^-472",
       times_power_of_two(another_lone_tiny_pivot(), -472),
       {{2, 4}, {11, 1}, {24, 1}, {29, 1}}},
  };
  for (const auto& [name, a, parameters] : cases) {
    SCOPED_TRACE(name);
    const Dense dense = a.dense();
    const Complex exact = exact_log_determinant(dense);
    const double tolerance = determinant_tolerance(a, precise_inverse(dense).condition, exact.real());
    const Dense b = random_vectors(a.mtype(), a.n());
    Dense x[2];
    for (const int asked : {0, 1}) {
      Solver solver(a);
      for (const auto& [k, value] : parameters) solver.iparam(k) = value;
      solver.iparam(33) = asked;
      ASSERT_EQ(solver.run(11), 0);
      ASSERT_EQ(solver.run(22), 0);
      EXPECT_EQ(solver.iparam(14), 0);
      // The inertia alone, which type -2 always reports, is the caller's factor's.
      if (asked) {
        EXPECT_NEAR(solver.dparam(33), exact.real(), tolerance);
        if (is_complex_type(a.mtype())) {
          EXPECT_NEAR(std::remainder(solver.dparam(32) - exact.imag(), 2 * std::numbers::pi), 0, tolerance);
        }
        if (a.mtype() == -2) {
          EXPECT_EQ(solver.iparam(23), negative_eigenvalues(dense));
          EXPECT_EQ(solver.iparam(22), a.n() - negative_eigenvalues(dense));
        }
      }
      x[asked] = solver.solve(b, 33);
      EXPECT_LT(backward_error(a, x[asked], b), 1e-10);
    }
    // The solves are the caller's factor's, whatever was asked.
    EXPECT_EQ(x[0], x[1]);
  }
}

// A factor that perturbed pivots is another matrix's, whose determinant the probe finds far from A's: here a lone
// diagonal entry of 1e-12 is replaced by 1e-8, 10^-iparam(10) times the couplings of modulus 1, beside a saddle point
// that grows by 1e7, which took log |det| 9.2 off. The figures are a second factor's, of A.
TEST(SecondFactor, GivesTheFiguresOfAWherePivotsWerePerturbed) {
  const TestMatrix saddle = saddle_point(-2, 1e-7, true);
  TestMatrix a(-2, saddle.n() + 1);
  for (int i = 0; i < saddle.n(); ++i) {
    for (const auto& [j, value] : saddle.row(i)) a.set(i, j, value);
  }
  a.set(saddle.n(), saddle.n(), 1e-12);
  const Dense dense = a.dense();
  Solver solver(a);
  solver.iparam(33) = 1;
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_EQ(solver.iparam(14), 1);
  EXPECT_NEAR(solver.dparam(33), exact_log_determinant(dense).real(),
              determinant_tolerance(a, precise_inverse(dense).condition));
  EXPECT_EQ(solver.iparam(23), negative_eigenvalues(dense));
}

// The leading block of order 7 of a matrix of order 8.
Dense leading_block(const Dense& a) {
  Dense block(7, 7);
  for (int j = 0; j < 7; ++j) {
    for (int i = 0; i < 7; ++i) block(i, j) = a(i, j);
  }
  return block;
}

// A factor with a Schur block reports the figures of the block in front of it, which a second factor of that block
// alone gives where the factor grew.
TEST(SecondFactor, GivesTheFiguresOfTheBlockBesideASchurBlock) {
  const TestMatrix a = saddle_point(-2);
  const Dense leading = leading_block(a.dense());
  Solver solver(a);
  solver.iparam(33) = 1;
  solver.iparam(38) = 1;
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_NEAR(solver.dparam(33), exact_log_determinant(leading).real(),
              determinant_tolerance(a, precise_inverse(leading).condition));
  EXPECT_EQ(solver.iparam(23), negative_eigenvalues(leading));
  EXPECT_EQ(solver.iparam(22), 7 - negative_eigenvalues(leading));
}

// Copies of a matrix on the diagonal.
TestMatrix block_diagonal(const TestMatrix& block, int copies) {
  TestMatrix a(block.mtype(), block.n() * copies);
  for (int c = 0; c < copies; ++c) {
    for (int i = 0; i < block.n(); ++i) {
      for (const auto& [j, value] : block.row(i)) a.set(c * block.n() + i, c * block.n() + j, value);
    }
  }
  return a;
}

// Where a second factor grows too, and A is too large for one of a single supernode, fronts that pass on the pivots
// they cannot take find each tiny pivot a partner in a parent's rows: the figures of 134 copies of a block are those
// of the block 134 times, measured or not, and a later solve that reports them again answers 0 as well.
TEST(SecondFactor, TellsTheFiguresOfAFactorThatGrewWithFrontsThatDelayPivots) {
  const TestMatrix block = lone_tiny_pivot();
  const TestMatrix a = block_diagonal(block, 134);
  const Dense b = random_vectors(-2, a.n());
  const double log_determinant = 134 * exact_log_determinant(block.dense()).real();
  const double tolerance = 134 * determinant_tolerance(block, precise_inverse(block.dense()).condition);
  for (const int refinement : {0, -99}) {
    SCOPED_TRACE(refinement);
    Solver solver(a, 2);
    solver.iparam(2) = 1;
    solver.iparam(8) = refinement;
    solver.iparam(10) = 16;
    solver.iparam(33) = 1;
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(13), 0);
    EXPECT_NEAR(solver.dparam(33), log_determinant, tolerance);
    EXPECT_EQ(solver.iparam(23), 134 * negative_eigenvalues(block.dense()));
    if (refinement == 0) {
      EXPECT_LT(backward_error(a, solver.solution(), b), 1e-10);
    }
    solver.iparam(8) = 0;
    solver.set_rhs(b);
    EXPECT_EQ(solver.run(33), 0);
    EXPECT_NEAR(solver.dparam(33), log_determinant, tolerance);
  }
}

// Of type 1 and order 6, small integers on a pattern whose leading supernode is [-3 -3; -1 -1]: its second pivot
// cancels to a rounding error, at which the factor grows by 1e16, and the second factor, matched as type 11, meets an
// exact zero that it replaces. Where the compiler fuses no multiply and add there, the second pivot cancels exactly.
TestMatrix singular_leading_block(int exponent) {
  const double values[6][6] = {{0, 3, 2, 0, 0, 0},    {-3, -2, 1, 1, 0, 1},  {0, -2, -3, -3, 0, 0},
                               {-2, 0, -1, -1, 1, 0}, {0, 0, 0, -3, -3, -2}, {0, -1, 0, 0, 0, 1}};
  const std::vector<std::vector<int>> pattern = {{0, 1, 2, 3, 5}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, 4},
                                                 {0, 1, 2, 3, 4}, {2, 3, 4, 5},    {0, 1, 4, 5}};
  TestMatrix a(1, 6);
  for (int i = 0; i < 6; ++i) {
    for (const int j : pattern[i]) a.set(i, j, std::ldexp(values[i][j], exponent));
  }
  return a;
}

// The figures of a second factor with replaced pivots are corrected for them, at every scale and in either precision
// of the caller's factor.
TEST(SecondFactor, CorrectsItsFiguresForThePivotsThatItReplaced) {
  const TestMatrix at_one = singular_leading_block(0);
  const Dense dense = at_one.dense();
  const double tolerance = determinant_tolerance(at_one, precise_inverse(dense).condition);
  for (const int exponent : {0, 714, -714}) {
    for (const int single : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "2^" << exponent << (single ? ", in floats" : ""));
      Solver solver(singular_leading_block(exponent));
      solver.iparam(29) = single;
      solver.iparam(33) = 1;
      solver.message_level = 1;
      int error = 0;
      const Printed printed = capture([&] { error = solver.run(12); });
      // An exact zero stops type 1, as its documents say.
      if (error == -4 && printed.err.find("zero pivot") != std::string::npos) continue;
      ASSERT_EQ(error, 0) << printed.err;
      EXPECT_EQ(solver.iparam(14), 0);
      EXPECT_NEAR(solver.dparam(33), exact_log_determinant(dense).real() + 6 * exponent * std::numbers::ln2, tolerance);
    }
  }
}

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

// An inverse that replaced the factor leaves nothing to solve with (-1, which message level 0 reports as -7), nor,
// since it lay on the pattern of a second factor's analysis, to export.
void expect_spent_factor(Solver& solver, const TestMatrix& a) {
  solver.set_matrix(a);
  EXPECT_EQ(solver.run(33), -7);
  EXPECT_EQ(solver.run(-22), -1);
  std::vector<double> values(2 * a.n() * a.n(), -1);
  std::vector<int> colptr(a.n() + 1, -1), rowind(a.n() * a.n(), -1), perm(a.n(), -1);
  vostrel_get_inverse_factor_csc(solver.handle.data(), values.data(), colptr.data(), rowind.data(), perm.data(), 1);
  EXPECT_EQ(colptr, std::vector<int>(a.n() + 1, -1));
}

TEST(SecondFactor, InvertsWhereTheFactorGrew) {
  const Case cases[] = {
      {"type -2, tiny pairs", tiny_pairs(-2)},
      {"type -2, saddle point", saddle_point(-2)},
      {"type 6, saddle point", saddle_point(6)},
      {"type -2, small diagonal", small_diagonal(-2, 1e-6, 1)},
      {"type -2, small diagonal, matched", small_diagonal(-2, 1e-6, 2), {{11, 1}, {13, 2}, {21, 1}}},
      {"type 6, small diagonal", small_diagonal(6, 1e-6, 1)},
      {"type 1, tiny diagonal", small_diagonal(1, 1e-13, 1)},
      {"type 3, tiny diagonal", small_diagonal(3, 1e-13, 2)},
      {"type -2, saddle point, both triangles", saddle_point(-2), {{37, 1}}},
      // Its diagonal of -0.01 grows the second factor too, where the caller replaces no pivot; one of a single
      // supernode does not.
      {"type 11, shifted Laplacian", laplacian_matrix(11, Grid{3, 4, 2}, 6.01), {{10, 0}}},
      {"type 13, shifted Laplacian", laplacian_matrix(13, Grid{3, 4, 2}, 6.01), {{10, 0}}},
  };
  for (const auto& [name, a, parameters] : cases) {
    const PreciseInverse inverse = precise_inverse(a.dense());
    const Dense b = random_vectors(a.mtype(), a.n());
    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << name << ", iparam(36) " << mode);
      Solver solver(a);
      for (const auto& [k, value] : parameters) solver.iparam(k) = value;
      solver.iparam(36) = mode;
      if (solver.iparam(37) == 1) {
        // Room for both triangles.
        StoredMatrix& matrix = solver.matrix;
        matrix.ja.resize(2 * matrix.nnz() - matrix.n);
        matrix.a.resize(matrix.a.size() / matrix.nnz() * matrix.ja.size());
      }
      const Dense before = solver.solve(b, 13);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, inverse.inverse), 64 * a.n() * inverse.condition * kEpsilon);
      if (mode == 0) {
        expect_spent_factor(solver, a);
      } else {
        solver.set_matrix(a);
        EXPECT_EQ(solver.solve(b, 33), before);
      }
    }
  }
}

// A matrix that is singular to working precision has no inverse to give, by any factor: a row of 1e-17 beside others
// near 1, whose condition no scaling of a factor changes.
TEST(SecondFactor, LeavesTheRefusalOfASingularMatrix) {
  const TestMatrix regular = small_diagonal(1, 1e-13, 1);
  TestMatrix a = regular;
  for (const auto& [j, value] : regular.row(7)) a.set(7, j, value * 1e-17);
  Solver solver(a);
  solver.message_level = 1;
  ASSERT_EQ(solver.run(12), 0);
  const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -4); });
  EXPECT_NE(printed.err.find("A is singular to working precision"), std::string::npos) << printed.err;
  EXPECT_EQ(solver.matrix.a, a.stored().a);
}

// The Laplacian of a 7 x 3 x 2 grid shifted by 5.51, of condition 138: at the defaults of the types 11 and 13, the
// matching takes entries off its diagonal, the factor grows a little without a pivot that the refinement test sees,
// and the entries of A^-1 came out 7e-8 of the largest off. A second factor on the diagonal gives them.
TEST(SecondFactor, InvertsOnTheDiagonalWhereTheMatchingLostIt) {
  for (const int mtype : {11, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = laplacian_matrix(mtype, {7, 3, 2, 1}, 5.51);
    const PreciseInverse inverse = precise_inverse(a.dense());
    Solver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_LT(inverse_error(solver.matrix, inverse.inverse), 64 * a.n() * inverse.condition * kEpsilon);
  }
}

// A solve whose factor grew beyond what refinement makes up for is refined once more with a second factor of its own:
// on pivots of 1e-25 refinement made no progress, and the call failed with a backward error near 1. The caller's
// factor stays, and so does the way the caller wants x, in place or apart.
TEST(SecondFactor, SolvesWhereRefinementWithTheFactorFails) {
  for (const int mtype : {1, 3}) {
    const TestMatrix a = weakly_coupled_tiny_pairs(mtype, 1e-25);
    const Dense b = random_vectors(mtype, a.n(), 2);
    for (const int in_place : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << (in_place ? ", in place" : ""));
      Solver solver(a);
      solver.iparam(6) = in_place;
      for (const int phase : {13, 33, 33}) {
        solver.set_rhs(b);
        ASSERT_EQ(solver.run(phase), 0);
        EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
      }
      EXPECT_GT(solver.iparam(7), 2);
    }
  }
}

// Tiny diagonal entries, which a constrained matching pairs into blocks that diagonal pivoting then takes one entry at
// a time; no pivot is perturbed, and none counts as weak, but refinement stalled at a backward error of 2.7e-9 for a
// condition of 1900. A second factor keeps the constrained matching and stalls too, with Bunch-Kaufman pivots and the
// one pivot that it perturbs: this order is small enough for a factor of one supernode, whose pivoting chooses from all
// of A. Every entry of the triangle is stored, the zeros too.
TEST(SecondFactor, SolvesWithOneSupernodeWhereAConstrainedMatchingGrowsBothFactors) {
  const std::vector<std::vector<double>> rows = {{0x1p-47, 8, -0.03125, -0.09375, 6, -0.75, 0.015625},
                                                 {8, -0x1p-41, 32, -24, -1, 3, 0},
                                                 {-0.03125, 32, -0x1p-43, 192, 16, -0.03125, -1.5},
                                                 {-0.09375, -24, 192, -0x1p-41, 0, -8, 128},
                                                 {6, -1, 16, 0, 0x1p-43, 0.5, 0},
                                                 {-0.75, 3, -0.03125, -8, 0.5, -0x1p-47, 0.015625},
                                                 {0.015625, 0, -1.5, 128, 0, 0.015625, 0}};
  TestMatrix a(-2, 7);
  for (int i = 0; i < 7; ++i) {
    for (int j = i; j < 7; ++j) a.set(i, j, rows[i][j]);
  }
  const Dense b = random_vectors(-2, a.n());
  Solver solver(a, 1);
  for (const auto& [k, value] : {std::pair{10, 0}, {11, 0}, {13, 4}, {21, 0}}) solver.iparam(k) = value;
  solver.set_rhs(b);
  ASSERT_EQ(solver.run(13), 0);
  EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
  EXPECT_EQ(solver.iparam(14), 0);
}

// CGS with the kept factor leaves an iterate that refinement takes on, and where refinement falls short, the iterate
// gets the second chance of a whole solve: without it, the call failed with the iterate's backward error.
TEST(SecondFactor, SolvesWhereRefinementOfACgsIterateFails) {
  for (const int mtype : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = weakly_coupled_tiny_pairs(mtype, 1e-25);
    const Dense b = random_vectors(mtype, a.n(), 2);
    Solver solver(a);
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(12), 0);
    solver.iparam(4) = -61;  // CGS to 1e-6 with the factor that is kept
    ASSERT_EQ(solver.run(33), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    EXPECT_NE(solver.iparam(20), 0);
  }
}

// A partial solve solves the whole system on the side, and gets the same second chance: without it, the flagged rows
// of x came with a backward error of 1.8e-6 after two steps, on pivots of 1e-25, and the call failed.
TEST(SecondFactor, SolvesTheFlaggedRowsWhereRefinementWithTheFactorFails) {
  constexpr int kFlagged[] = {0, 1, 8, 9, 14, 15};
  for (const int mtype : {1, 3}) {
    const TestMatrix a = weakly_coupled_tiny_pairs(mtype, 1e-25);
    Dense b = random_vectors(mtype, a.n(), 2), compact_b(std::size(kFlagged), 2);
    for (int i = 0, r = 0; i < a.n(); ++i) {
      const bool flagged = std::ranges::count(kFlagged, i) > 0;
      for (int k = 0; k < b.cols; ++k) {
        if (!flagged) b(i, k) = 0;
        if (flagged) compact_b(r, k) = b(i, k);
      }
      r += flagged;
    }
    const Dense x = dense_solve(a.dense(), b);
    for (const int compact : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << (compact ? ", compact" : ""));
      Solver solver(a);
      solver.iparam(31) = compact ? 2 : 1;
      for (const int i : kFlagged) solver.perm[i] = 1;
      solver.set_rhs(compact ? compact_b : b);
      ASSERT_EQ(solver.run(13), 0);
      const Dense solution = solver.solution();
      for (int r = 0; r < std::ssize(kFlagged); ++r) {
        for (int k = 0; k < b.cols; ++k) {
          EXPECT_LE(std::abs(solution(compact ? r : kFlagged[r], k) - x(kFlagged[r], k)), 1e-9 * max_abs(x));
        }
      }
    }
  }
}

// The same kind of matrix for solves: a Laplacian of a 5 x 2 x 2 grid shifted by 5.99, to a diagonal of 0.01, with
// phases e^(i p k) on its rows and e^(i q k) on its columns (condition 419). With the matching but without its
// scaling, both the caller's factor and a second, matched and scaled, grew without a pivot that the test of growth
// sees, and their refinement crept, to a backward error of 3e-3 after 12 steps. A third factor keeps the diagonal.
TEST(SecondFactor, SolvesOnTheDiagonalWhereTheMatchingLostIt) {
  const TestMatrix plain = laplacian_matrix(13, {5, 2, 2, 1}, 5.99);
  const std::pair<double, double> phases[] = {{0.7, 1.1}, {1.3, 2.7}, {1.9, 0.5}};
  for (const auto& [p, q] : phases) {
    SCOPED_TRACE(testing::Message() << "phases " << p << " and " << q);
    TestMatrix a(13, plain.n());
    for (int i = 0; i < a.n(); ++i) {
      for (const auto& [j, value] : plain.row(i)) a.set(i, j, std::polar(1.0, p * i) * value * std::polar(1.0, q * j));
    }
    const Dense b = random_vectors(13, a.n(), 1);
    Solver solver(a, 4);
    solver.iparam(10) = 12;
    solver.iparam(11) = 0;
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(13), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
  }
}

// A caller's rule that replaces pivots up to 10^-4 of a Laplacian within 1e-8 of singular (condition 5e7) makes a
// factor with which refinement stalls: x changes by about as much as it is at every step. The second factor replaces
// pivots up to 10^-13 only, and its refinement converges.
TEST(SecondFactor, SolvesWhereTheCallersRuleReplacedPivotsOfANearlySingularMatrix) {
  const Grid grid{4, 3};
  const double shift = laplacian_eigenvalues(grid).front() * (1 - 1e-8);
  for (const int mtype : {-2, -4, 6, 11, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = laplacian_matrix(mtype, grid, shift);
    const Dense b = random_vectors(mtype, a.n(), 3);
    Solver solver(a);
    solver.iparam(10) = 4;
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(13), 0);
    EXPECT_GT(solver.iparam(14), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
  }
}

// Wilkinson's matrix with its rows moved by 4, on supernodes of one column and without a matching, grows beyond 2^500
// at pivots that it replaces, and its first solves are off by 1e150. Steps of the second factor from that answer
// cancel the error 16 digits at a time, while the backward error stays near 3e-2: refinement stopped after two of
// them, and where the caller allows one step (iparam(8) = 1), it failed at every scale. The second factor now solves
// anew. At 2^600 the factor overflowed where at 1 it did not, and at 2^-895 its solves did, which left no second
// factor. Each is solved now, as at 1.
TEST(SecondFactor, SolvesAtEveryScaleWhereTheFirstFactorGrewBeyondHope) {
  for (const int mtype : {11, 13}) {
    const TestMatrix rotated = with_rotated_rows(wilkinson_matrix(mtype, 60), 4);
    const Dense b = random_vectors(mtype, rotated.n(), 3);
    for (const int exponent : {0, 600, -895}) {
      for (const int steps : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << exponent << ", iparam(8) = " << steps);
        TestMatrix a(mtype, rotated.n());
        for (int i = 0; i < a.n(); ++i) {
          for (const auto& [j, value] : rotated.row(i)) a.set(i, j, std::ldexp(1.0, exponent) * value);
        }
        Solver solver(a);
        solver.iparam(30) = 1;
        solver.iparam(11) = solver.iparam(13) = 0;
        solver.iparam(8) = steps;
        solver.set_rhs(b);
        EXPECT_EQ(solver.run(13), 0);
        EXPECT_GT(solver.iparam(14), 0);
        EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
      }
    }
  }
}

// A factor in floats replaces only zero pivots. Of Wilkinson's matrix of order 57 with every third row negated, on
// supernodes of one column and without a matching, it grows by 2^56, and refinement from its solves stalled at a
// backward error of 2.2e-10, where a factor in doubles solves. A second factor, in doubles, solves it, in place too.
TEST(SecondFactor, SolvesInDoublesWhereAFactorInFloatsFallsShort) {
  const TestMatrix wilkinson = wilkinson_matrix(11, 57);
  TestMatrix a(11, wilkinson.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : wilkinson.row(i)) a.set(i, j, i % 3 == 0 ? -value : value);
  }
  const Dense b = random_vectors(11, a.n(), 2);
  for (const int in_place : {0, 1}) {
    SCOPED_TRACE(in_place ? "in place" : "apart");
    Solver solver(a);
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(29) = solver.iparam(30) = 1;
    solver.iparam(6) = in_place;
    for (const int phase : {13, 33}) {
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(phase), 0);
      EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    }
  }
}

// A pivot of 1e-40 in a supernode of its own, beside entries of 1: the factor in floats grows beyond the largest
// float at it, and its factorization stopped with a zero pivot. In doubles the factor holds it, and the call answers.
TEST(SecondFactor, IsMadeInDoublesWhereAFactorizationInFloatsOverflows) {
  for (const int mtype : {11, 13, 1}) {
    const TestMatrix a = matrix_from_rows(mtype, {{1e-40, 0, 1}, {0, 1, 1}, {1, 1, 0}});
    const Dense b = random_vectors(mtype, a.n(), 2);
    Solver solver(a);
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(29) = 1;
    solver.iparam(5) = 1;  // the order given, in which each column is a supernode
    for (int i = 0; i < a.n(); ++i) solver.perm[i] = i + 1;
    for (const int phase : {13, 33}) {
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(phase), 0) << "type " << mtype;
      EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10) << "type " << mtype;
    }
  }
}

// Beside a Schur block a factor in floats stays one, whose block the caller reads into floats: one that stops at a
// pivot is refused, and is not made in doubles, whose block would overrun the caller's array.
TEST(SecondFactor, IsNotMadeInDoublesBesideASchurBlockInFloats) {
  const TestMatrix a = matrix_from_rows(11, {{1e-40, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 0, 1}, {0, 0, 1, 2}});
  Solver solver(a);
  solver.iparam(11) = solver.iparam(13) = 0;
  solver.iparam(29) = 1;
  solver.iparam(38) = 1;
  solver.iparam(5) = 1;
  for (int i = 0; i < a.n(); ++i) solver.perm[i] = i + 1;
  EXPECT_EQ(solver.run(12), -4);
}

// Types 1 and 3 pivot inside supernodes and perturb no pivot: the zeros of a saddle point's constraints stopped them,
// though A is not singular. Fronts that pass such pivots on take their place: the solves, the determinant and phase
// -22 answer, and the fronts stay for the solves after it.
TEST(SecondFactor, StandsInWithDelayedPivotsWhereAFactorizationStopsAtAZeroPivot) {
  for (const int mtype : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = saddle_point_matrix(mtype, {4, 4, 2}, 20);
    const Dense b = random_vectors(mtype, a.n(), 2);
    Solver solver(a);
    solver.iparam(33) = 1;
    solver.message_level = 1;
    solver.set_rhs(b);
    int error = 0;
    const Printed printed = capture([&] { error = solver.run(13); });
    ASSERT_EQ(error, 0) << printed.err;
    EXPECT_NE(printed.out.find("delayed pivots, as the one asked for stopped at a pivot"), std::string::npos);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    const Dense dense = a.dense();
    EXPECT_NEAR(solver.dparam(33), exact_log_determinant(dense).real(),
                determinant_tolerance(a, precise_inverse(dense).condition));
    solver.set_rhs(b);
    EXPECT_EQ(solver.run(33), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    ASSERT_EQ(solver.run(-22), 0);
    const PreciseInverse inverse = precise_inverse(dense);
    EXPECT_LT(inverse_error(solver.matrix, inverse.inverse), 64 * a.n() * inverse.condition * kEpsilon);
    solver.set_matrix(a);
    solver.set_rhs(b);
    EXPECT_EQ(solver.run(33), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
  }
}

}  // namespace
}  // namespace vost::test
