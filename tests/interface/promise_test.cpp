// What a success promises: a finite solution whose backward error meets the bound, or else a failure that says so.
#include "interface/fixtures.h"

namespace vost::test {
namespace {

constexpr double kPromised = 1e-10;  // the bound of every solve, as a backward error
constexpr int kNumericalFailure = -4;

// A call either fails as a numerical failure or keeps the promise.
testing::AssertionResult keeps_the_promise(Solver& solver, const TestMatrix& a, int phase) {
  const Dense b = random_vectors(a.mtype(), a.n(), 2);
  solver.set_rhs(b);
  const int error = solver.run(phase);
  const double omega = backward_error(a, solver.solution(), b);
  if (error == 0 && omega <= kPromised) return testing::AssertionSuccess() << "solved, backward error " << omega;
  if (error == kNumericalFailure) return testing::AssertionSuccess() << "failed, backward error " << omega;
  return testing::AssertionFailure() << "error " << error << ", backward error " << omega;
}

// Rows far from their places, and no matching to bring them back: pivots within supernodes are then poor.
TEST(Promise, PoorPivotsEndInAnAccurateAnswerOrAFailure) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = with_rotated_rows(grid_matrix(mtype, {6, 5, 2, 2}), 7);
    for (const int steps : {0, 3}) {
      Solver solver(a);
      solver.iparam(11) = solver.iparam(13) = 0;
      solver.iparam(8) = steps;
      EXPECT_TRUE(keeps_the_promise(solver, a, 13)) << mtype << " " << steps;
    }
  }
}

// The matching and scaling of an analysis fit the values that it saw, not those that are factored later.
TEST(Promise, AnAnalysisOfOtherValuesEndsInAnAccurateAnswerOrAFailure) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = with_rotated_rows(grid_matrix(mtype, {8, 8, 2, 2}), 7);
    TestMatrix spoilt = a;
    for (const int i : {1, 5, 9, 10, 11}) {
      for (const auto& [j, value] : a.row(i)) spoilt.set(i, j, 0);
    }
    Solver solver(spoilt);
    ASSERT_EQ(solver.run(11), 0);
    solver.set_matrix(a);
    ASSERT_EQ(solver.run(22), 0);
    EXPECT_TRUE(keeps_the_promise(solver, a, 33)) << mtype;
  }
}

// A Hermitian A has conj(A), another matrix, for its transpose.
TEST(Promise, TheTransposeOfAHermitianMatrixIsItsConjugate) {
  for (const int mtype : {4, -4}) {
    const TestMatrix a = grid_matrix(mtype, {5, 4, 2, 2});
    const TestMatrix conjugated = a.transposed();
    ASSERT_GT(max_abs_difference(a.dense(), conjugated.dense()), 0.1) << "the test needs complex values";
    for (const int overwrite : {0, 1}) {
      Solver solver(a);
      solver.iparam(12) = 1;
      solver.iparam(6) = overwrite;
      EXPECT_TRUE(solves(solver, conjugated, 13, 2)) << mtype;
      EXPECT_TRUE(solves(solver, conjugated, 33, 1)) << mtype;
      // CGS on a kept factor multiplies by the transpose too.
      const TestMatrix drifted_conjugate = drifted(a, 1e-3).transposed();
      solver.set_matrix(drifted(a, 1e-3));
      solver.iparam(4) = -1;
      EXPECT_TRUE(solves(solver, drifted_conjugate, 23, 1, kPromised)) << mtype;
    }
  }
}

// CG/CGS measures its corrections, which a factor of another matrix keeps small; the residual must decide.
TEST(Promise, CgsOnAKeptFactorPassesOnlyByItsResidual) {
  const TestMatrix a = grid_matrix(-2, {8, 8, 2, 2});
  const auto weight = [](int i) { return 1 + 9.0 * (i % 5) / 4; };
  TestMatrix rescaled = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) rescaled.set(i, j, value * weight(i) * weight(j));
  }
  Solver solver(a);
  ASSERT_EQ(solver.run(12), 0);
  solver.set_matrix(rescaled);
  solver.iparam(4) = -61;  // always iterate, with corrections down to 1e-6
  EXPECT_TRUE(keeps_the_promise(solver, rescaled, 23));
}

// Every solve is measured, whatever the pivots say of the factor.
TEST(Promise, GrowthWithoutASmallPivotIsRefinedAway) {
  struct Case {
    int mtype;
    int max_width;  // iparam(30)
    bool matching;
  };
  for (const auto [mtype, max_width, matching] : {Case{1, 0, false}, {3, 0, false}, {11, 1, false}, {13, 1, false}}) {
    const TestMatrix a = wilkinson_matrix(mtype, 60);
    for (const int threads : {1, 4}) {
      Solver solver(a, threads);
      solver.iparam(30) = max_width;
      if (!matching) solver.iparam(11) = solver.iparam(13) = 0;
      EXPECT_TRUE(solves(solver, a, 13, 2, kPromised)) << mtype;
      EXPECT_GT(solver.iparam(7), 0) << mtype << ": the growth went unmeasured";
      EXPECT_TRUE(solves(solver, a, 33, 1, kPromised)) << mtype;
    }
  }
}

// The factorization of a Hermitian matrix reads only the real parts of its diagonal, and so must the residual that
// judges its solves.
TEST(Promise, AHermitianDiagonalIsJudgedByItsRealParts) {
  for (const int mtype : {4, -4}) {
    const TestMatrix a = grid_matrix(mtype, {7, 2});
    Solver solver(a);
    for (int i = 0; i < a.n(); ++i) solver.matrix.a[2 * (solver.matrix.ia[i] - 1) + 1] = 0.5 + 0.25 * (i % 3);
    solver.iparam(8) = 3;  // refinement, whose residual must not see the imaginary parts
    EXPECT_TRUE(solves(solver, a, 13, 2, kPromised)) << mtype;
    solver.iparam(8) = 0;
    EXPECT_TRUE(solves(solver, a, 33, 1, kPromised)) << mtype;
  }
}

// A singular system may return 0 with a huge x whether it has solutions or not: its backward error is all that a solve
// promises of a matrix without an inverse. Here there is none, as the relative residual shows, and the perturbed pivot
// in iparam(14) tells the caller so.
TEST(Promise, ASingularSystemWithoutASolutionMayPassWithAPerturbedPivot) {
  constexpr int kOrder = 400, kZeroRow = 200;
  TestMatrix a(11, kOrder);
  for (int i = 0; i < kOrder; ++i) {
    const double weight = i == kZeroRow ? 0 : 1;
    a.set(i, i, 2 * weight);
    if (i > 0) a.set(i, i - 1, -weight);
    if (i + 1 < kOrder) a.set(i, i + 1, -weight);
  }
  Solver solver(a);
  const Dense b = random_vectors(11, kOrder);
  solver.set_rhs(b);
  ASSERT_EQ(solver.run(13), 0);
  EXPECT_LE(backward_error(a, solver.solution(), b), kPromised);
  EXPECT_GT(two_norm(b - a * solver.solution()) / two_norm(b), 1);
  EXPECT_EQ(solver.iparam(14), 1);
}

}  // namespace
}  // namespace vost::test
