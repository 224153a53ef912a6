// Matrices of one entry a row.
#include <algorithm>
#include <cmath>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

// Runs matrices with one entry a row through the solver's phases and checks solutions, inverses,
// error codes and what the calls leave behind in handle, iparam and dparam. Most tests keep one
// Solver and change its matrix or settings between runs, so the order of the calls is part of what
// is tested. The last test covers requests that need a real factor instead of a division.
TestMatrix diagonal(int mtype) {
  return matrix_from_rows(mtype, {{Complex(2, 1), 0, 0}, {0, Complex(-4, 5), 0}, {0, 0, 0.5}});
}

TEST(Shortcut, SolvesWithoutTouchingTheHandle) {
  for (const int mtype : kAllTypes) {
    for (const int columns : {1, 3}) {
      Solver solver(diagonal(mtype));
      solver.iparam(6) = columns > 1;
      EXPECT_TRUE(solves(solver, diagonal(mtype), 13, columns)) << mtype;
      EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);
      EXPECT_EQ((std::array{solver.iparam(12), solver.iparam(18), solver.iparam(19)}), (std::array{-1, 3, 0}));
      if (is_complex_type(mtype)) continue;
      // Of 2, -4 and 0.5 two are positive and one is negative, and the product has the modulus 4.
      EXPECT_EQ((std::array{solver.iparam(22), solver.iparam(23)}), (std::array{2, 1}));
      EXPECT_DOUBLE_EQ(solver.dparam(33), std::log(4));
    }
  }
}

TEST(Shortcut, SolvesTransposesAndInvertsAPermutedDiagonal) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = with_rotated_rows(diagonal(mtype), 1);
    Solver solver(a);
    for (const int transpose : {1, 2, -2}) {
      solver.iparam(12) = transpose;
      EXPECT_TRUE(solves(solver, a.transposed(), 33, 2)) << transpose;
    }
    // The loop last wrote -2 to iparam(12) and nothing here resets it, yet the untransposed
    // solution is expected.
    EXPECT_TRUE(solves(solver, a, 33));

    ASSERT_EQ(solver.run(-22), 0);
    for (int i = 0; i < 3; ++i) {
      // Entry (i, c) of A gives entry (c, i) of the inverse. With one entry a row, the check looks
      // for it in slot c of the values.
      const int column = solver.matrix.ja[i] - 1;
      EXPECT_LT(std::abs(solver.matrix.value(column) * a.at(i, column) - 1.0), 1e-15);
    }

    // The mark that it has left must not transpose the next matrix.
    const TestMatrix general = dense_matrix(mtype, 3);
    solver.set_matrix(general);
    EXPECT_TRUE(solves(solver, general, 13));
  }
}

TEST(Shortcut, NamesTheFirstBadRowAndWritesNothing) {
  struct Case {
    std::vector<int> ia, ja;
    std::vector<double> a;
    int code;
  };
  // A zero value, of either sign, gives the negated row, and a bad pattern the row itself: here an
  // empty row, a column beyond 3 and a column used twice.
  const Case cases[] = {{{1, 2, 3, 4}, {1, 2, 3}, {2, -0.0, 1}, -2},
                        {{1, 1, 3, 4}, {1, 2, 3}, {2, 3, 1}, 1},
                        {{1, 2, 3, 4}, {1, 4, 3}, {2, 3, 1}, 2},
                        {{1, 2, 3, 4}, {1, 3, 1}, {2, 3, 1}, 3}};
  for (const Case& bad : cases) {
    Solver solver(diagonal(11));
    solver.matrix = {11, 3, bad.ia, bad.ja, bad.a};
    solver.set_rhs(random_vectors(11, 3));
    for (const int phase : {12, 13, 22, -22}) EXPECT_EQ(solver.run(phase), bad.code) << phase;
    for (const int phase : {23, 33}) EXPECT_EQ(solver.run(phase), -7);
    // Phase 11 alone is expected to succeed, even with these matrices.
    EXPECT_EQ(solver.run(11), 0);
    EXPECT_EQ(solver.matrix.a, bad.a);
    EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));

    // An unknown mode leads there through the driver, which has its own way of saying so.
    solver.iparam(32) = 2;
    const Reported report = run_verbosely(solver, 13);
    EXPECT_EQ(report.error, -7);
    EXPECT_TRUE(contains(report.err, "wrong with diagonal matrix row " + std::to_string(std::abs(bad.code))));
  }
}

TEST(Shortcut, DoesNotBypassTheInputCheck) {
  Solver solver(diagonal(2));
  solver.set_rhs(random_vectors(2, 3));
  for (const int phase : {3, 14, 43}) EXPECT_EQ(solver.run(phase), -7);
  solver.nb = 0;
  EXPECT_EQ(solver.run(13), -7);
  solver.matrix.mtype = 5;
  EXPECT_EQ(solver.run(12), -7);

  // A matrix of order 0 leaves nothing to solve, and the call is expected to return 0.
  Solver empty(TestMatrix(2, 0));
  EXPECT_EQ(empty.run(13), 0);
}

TEST(Shortcut, LeavesSplitSolvesAndSchurBlocksToAFactor) {
  Solver solver(diagonal(2));
  // The second entry shows that phase 12 factors anew: 6 / sqrt(4) = 3 and 6 / sqrt(9) = 2, while
  // a plain division would give 1.5 for the first.
  for (const double entry : {4, 9}) {
    solver.matrix.a = {entry, entry, entry};
    // The pass before left 1 here, so the setting is cleared before the factorization and set
    // again only for the solve.
    solver.iparam(26) = 0;
    ASSERT_EQ(solver.run(12), 0);
    solver.iparam(26) = 1;
    solver.b = {6, 6, 6};
    solver.x.resize(3);
    ASSERT_EQ(solver.run(33), 0);
    for (const double value : solver.x) EXPECT_DOUBLE_EQ(value, 6 / std::sqrt(entry));
  }
  solver.iparam(26) = 0;
  solver.iparam(38) = 2;
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_GE(solver.iparam(39), 2);
}

}  // namespace
}  // namespace vost::test
