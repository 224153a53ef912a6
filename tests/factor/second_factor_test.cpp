// The second factor: where the caller's factor grew at pivots that it kept, the determinant, the inertia and phase -22
// come from a factor with the most stable pivoting that the type allows, and are checked here against dense LAPACK.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/capture.h"
#include "common/solver.h"

namespace vost::test {
namespace {

using Parameters = std::vector<std::pair<int, int>>;

// Of order 8, a path with a few more couplings of modulus up to 1, and a diagonal of 1e-13 to 3e-13, which the types 1
// and 3 keep as pivots inside supernodes of one or two columns: the factor grows by about 1e13.
TestMatrix tiny_diagonal(int mtype, unsigned seed) {
  const Dense v = random_vectors(mtype, 64, 1, seed);
  TestMatrix a(mtype, 8);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (i == j) a.set(i, i, 1e-13 * (2.0 + v(8 * i + j, 0).real()));
      if (i != j && (std::abs(i - j) == 1 || (i + 2 * j) % 7 == 0)) a.set(i, j, v(8 * i + j, 0));
    }
  }
  return a;
}

// [H B^T; B -1e-8 I] of order 8, H tridiagonal and positive definite: the constraints' diagonal is kept as pivots of
// their own, and the factor grows by 1e8.
TestMatrix saddle_point() {
  const Dense v = random_vectors(-2, 32, 1, 3);
  TestMatrix a(-2, 8);
  for (int i = 0; i < 5; ++i) {
    a.set(i, i, 4 + v(i, 0).real());
    if (i + 1 < 5) a.set(i, i + 1, -1);
  }
  for (int k = 0; k < 3; ++k) {
    a.set(5 + k, 5 + k, -1e-8);
    for (int j = 0; j < 5; ++j) {
      if ((j + k) % 2 == 0) a.set(j, 5 + k, v(10 + 5 * k + j, 0));
    }
  }
  return a;
}

struct Case {
  const char* name;
  TestMatrix a;
  Parameters parameters;
};

std::vector<Case> grown_cases() {
  return {
      {"type 1, tiny diagonal", tiny_diagonal(1, 1), {}},
      {"type 1, another", tiny_diagonal(1, 4), {}},
      {"type 3, tiny diagonal", tiny_diagonal(3, 2), {}},
      {"type 3, another", tiny_diagonal(3, 7), {}},
      {"type -2, saddle point", saddle_point(), {}},
      {"type -2, saddle point, Bunch-Kaufman", saddle_point(), {{21, 1}}},
  };
}

// The complex logarithm is taken in single precision.
double determinant_tolerance(const Case& c, double condition) {
  if (is_complex_type(c.a.mtype())) return 1e-6;
  return 64 * c.a.n() * condition * std::numeric_limits<double>::epsilon();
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

TEST(SecondFactor, GivesTheDeterminantAndTheInertiaOfAFactorThatGrew) {
  for (const Case& c : grown_cases()) {
    SCOPED_TRACE(c.name);
    const Dense dense = c.a.dense();
    const double condition = precise_inverse(dense).condition;
    Solver solver(c.a);
    for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
    solver.iparam(33) = 1;
    ASSERT_EQ(solver.run(12), 0);
    EXPECT_EQ(solver.iparam(14), 0);
    EXPECT_NEAR(solver.dparam(33), log_determinant(dense).real(), determinant_tolerance(c, condition));
    if (c.a.mtype() == -2) {
      EXPECT_EQ(solver.iparam(23), negative_eigenvalues(dense));
      EXPECT_EQ(solver.iparam(22), c.a.n() - negative_eigenvalues(dense));
    }
    // The caller's factor is kept for the solves, which refinement makes good.
    const Dense b = random_vectors(c.a.mtype(), c.a.n());
    EXPECT_LT(backward_error(c.a, solver.solve(b, 33), b), 1e-10);
  }
}

TEST(SecondFactor, InvertsWhereTheFactorGrew) {
  for (const Case& c : grown_cases()) {
    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", iparam(36) " << mode);
      const Dense inverse = dense_inverse(c.a.dense());
      const Dense b = random_vectors(c.a.mtype(), c.a.n());
      Solver solver(c.a);
      for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
      solver.iparam(36) = mode;
      const Dense before = solver.solve(b, 13);
      ASSERT_EQ(solver.run(-22), 0);
      EXPECT_LT(inverse_error(solver.matrix, inverse), 1e-10);
      // A factor that was kept solves as before.
      solver.set_matrix(c.a);
      if (mode != 0) EXPECT_EQ(solver.solve(b, 33), before);
    }
  }
}

// A matrix that is singular to working precision has no inverse to give, by any factor: a row repeated but for a
// relative 1e-15 in one entry.
TEST(SecondFactor, LeavesTheRefusalOfASingularMatrix) {
  TestMatrix a = tiny_diagonal(1, 1);
  for (int j = 0; j < a.n(); ++j) a.set(7, j, a.at(6, j));
  a.set(7, 4, a.at(6, 4) * (1 + 1e-15));
  Solver solver(a);
  solver.message_level = 1;
  ASSERT_EQ(solver.run(12), 0);
  const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -4); });
  EXPECT_NE(printed.err.find("A is singular to working precision"), std::string::npos) << printed.err;
  EXPECT_EQ(solver.matrix.a, a.stored().a);
}

}  // namespace
}  // namespace vost::test
