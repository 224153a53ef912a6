// Matrices of one entry a row.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

TestMatrix diagonal(int mtype) {
  return matrix_from_rows(mtype, {{Complex(2, 1), 0, 0}, {0, Complex(-4, 5), 0}, {0, 0, 0.5}});
}

// Row i has its entry in column perm[i]. Only the unsymmetric types may store such a matrix.
TestMatrix permuted_diagonal(int mtype, const std::vector<int>& perm) {
  TestMatrix a(mtype, static_cast<int>(perm.size()));
  for (int i = 0; i < a.n(); ++i) a.set(i, perm[i], Complex(1.5 + i, is_complex_type(mtype) ? 0.5 - i : 0));
  return a;
}

// A Hermitian diagonal is real: the caller's imaginary parts there are not read, as a factorization does not read
// them. This puts some into the stored values that the test matrix does not have.
void spoil_imaginary_parts(Solver& solver) {
  if (!is_hermitian_type(solver.matrix.mtype)) return;
  for (int i = 0; i < solver.matrix.n; ++i) solver.matrix.a[2 * i + 1] = 0.75 + i;
}

TEST(Shortcut, SolvesWithoutTouchingTheHandle) {
  for (const int mtype : kAllTypes) {
    for (const int columns : {1, 3}) {
      Solver solver(diagonal(mtype));
      solver.iparam(6) = columns > 1;
      EXPECT_TRUE(solves(solver, diagonal(mtype), 13, columns)) << mtype;
      EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);
      EXPECT_EQ((std::array{solver.iparam(12), solver.iparam(18), solver.iparam(19)}), (std::array{-1, 3, 0}));
      if (is_complex_type(mtype) && !is_hermitian_type(mtype)) continue;
      EXPECT_EQ((std::array{solver.iparam(22), solver.iparam(23)}), (std::array{2, 1}));
      EXPECT_DOUBLE_EQ(solver.dparam(33), std::log(4));
    }
  }
}

// Every type, transposed or not, by every sequence of phases that ends in a solve, against a dense solve.
TEST(Shortcut, SolvesTheSystemAskedForInEverySequenceOfPhases) {
  const std::vector<std::vector<int>> sequences = {{13}, {11, 22, 33}, {12, 33}, {11, 23}};
  for (const int mtype : kAllTypes) {
    const TestMatrix a = is_unsymmetric_type(mtype) ? permuted_diagonal(mtype, {2, 0, 1, 4, 3}) : diagonal(mtype);
    for (const int transpose : {0, 1}) {
      const Dense expected_matrix = (transpose ? a.transposed() : a).dense();
      for (const auto& sequence : sequences) {
        for (const int columns : {1, 3}) {
          Solver solver(a);
          spoil_imaginary_parts(solver);
          solver.iparam(12) = transpose;
          solver.iparam(6) = columns > 1;
          const Dense b = random_vectors(mtype, a.n(), columns);
          for (const int phase : sequence) {
            solver.set_rhs(b);
            ASSERT_EQ(solver.run(phase), 0) << mtype << " phase " << phase;
          }
          EXPECT_LT(relative_error(solver.solution(), dense_solve(expected_matrix, b)), 1e-15)
              << "type " << mtype << ", transpose " << transpose << ", phases " << sequence.size() << ", columns "
              << columns;
          EXPECT_EQ(solver.iparam(12), transpose ? 1 : -1);
        }
      }
    }
  }
}

TEST(Shortcut, LeavesNoTransposeForTheNextMatrix) {
  for (const int mtype : {11, 13}) {
    Solver solver(permuted_diagonal(mtype, {1, 2, 0}));
    EXPECT_TRUE(solves(solver, permuted_diagonal(mtype, {1, 2, 0}), 13));
    const TestMatrix general = dense_matrix(mtype, 3);
    solver.set_matrix(general);
    EXPECT_TRUE(solves(solver, general, 13));
  }
}

// With iparam(1) = 0 an analysis takes the built-in settings, which do not transpose, whatever iparam(12) holds.
TEST(Shortcut, TakesTheBuiltInSettingsWhereTheCallerAsksForThem) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = permuted_diagonal(mtype, {1, 2, 0});
    Solver solver(a);
    solver.iparam(1) = 0;
    solver.iparam(12) = 1;
    EXPECT_TRUE(solves(solver, a, 13)) << mtype;
  }
}

// Of a permuted diagonal, A^-1 has its entries at the transposed positions: on the pattern of A only where a row and
// a column swap, here the first two. The rest of the pattern holds zeros.
TEST(Shortcut, InvertsOnThePatternOfTheMatrix) {
  for (const int mtype : kAllTypes) {
    const bool permutes = is_unsymmetric_type(mtype);
    const TestMatrix a = permutes ? permuted_diagonal(mtype, {1, 0, 3, 4, 2}) : diagonal(mtype);
    Solver solver(a);
    spoil_imaginary_parts(solver);
    ASSERT_EQ(solver.run(-22), 0) << mtype;
    const Dense inverse = dense_inverse(a.dense());
    for (int i = 0; i < a.n(); ++i) {
      const int column = solver.matrix.ja[i] - 1;
      EXPECT_LE(std::abs(solver.matrix.value(i) - inverse(i, column)), 1e-15 * std::abs(inverse(i, column)))
          << mtype << " row " << i;
    }
    if (permutes) {
      EXPECT_EQ(solver.matrix.value(3), 0.0);
    }
  }
}

// log |det A| in dparam(33), and its argument in dparam(32) for the complex types that are not Hermitian; an odd
// permutation turns the sign.
TEST(Shortcut, GivesTheDeterminantOfEveryType) {
  for (const int mtype : kAllTypes) {
    for (const bool real_entries : {true, false}) {
      const TestMatrix a = is_unsymmetric_type(mtype) && !real_entries ? permuted_diagonal(mtype, {1, 0, 2})
                           : real_entries ? matrix_from_rows(mtype, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}})
                                          : diagonal(mtype);
      Solver solver(a);
      spoil_imaginary_parts(solver);
      solver.iparam(33) = 1;
      solver.dparam(32) = solver.dparam(33) = 99;
      ASSERT_EQ(solver.run(12), 0);
      const Complex expected = log_determinant(a.dense());
      EXPECT_NEAR(solver.dparam(33), expected.real(), 1e-14) << mtype;
      if (real_entries) {
        EXPECT_NEAR(solver.dparam(33), std::log(24), 1e-14);
      }
      if (!is_complex_type(mtype) || is_hermitian_type(mtype)) continue;
      EXPECT_NEAR(std::remainder(solver.dparam(32) - expected.imag(), 2 * std::numbers::pi), 0, 1e-14) << mtype;
    }
  }
}

TEST(Shortcut, NamesTheFirstBadRowAndWritesNothing) {
  struct Case {
    int mtype;
    std::vector<int> ia, ja;
    std::vector<double> a;
    int code;
  };
  const Case cases[] = {{11, {1, 2, 3, 4}, {1, 2, 3}, {2, -0.0, 1}, -2},
                        {11, {1, 1, 3, 4}, {1, 2, 3}, {2, 3, 1}, 1},
                        {11, {1, 2, 3, 4}, {1, 4, 3}, {2, 3, 1}, 2},
                        {11, {1, 2, 3, 4}, {1, 3, 1}, {2, 3, 1}, 3},
                        // The other types store their diagonal, so a row that does not is malformed.
                        {1, {1, 2, 3, 4}, {2, 1, 3}, {2, 3, 1}, 1},
                        {-2, {1, 2, 3, 4}, {1, 3, 2}, {2, 3, 1}, 2}};
  for (const Case& bad : cases) {
    Solver solver(diagonal(bad.mtype));
    solver.matrix = {bad.mtype, 3, bad.ia, bad.ja, bad.a};
    solver.set_rhs(random_vectors(bad.mtype, 3));
    for (const int phase : {12, 13, 22, -22}) EXPECT_EQ(solver.run(phase), bad.code) << phase;
    for (const int phase : {23, 33}) EXPECT_EQ(solver.run(phase), -7);
    EXPECT_EQ(solver.run(11), 0);
    EXPECT_EQ(solver.matrix.a, bad.a);
    EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));

    // The entry says why at message level 1, and so does the driver, where an unknown mode leads.
    const std::string line = "wrong with diagonal matrix row " + std::to_string(std::abs(bad.code));
    for (const int mode : {0, 2}) {
      solver.iparam(32) = mode;
      const Reported report = run_verbosely(solver, 13);
      EXPECT_EQ(report.error, mode == 0 ? bad.code : -7);
      EXPECT_TRUE(contains(report.err, line));
    }
  }
}

// An inverse whose entries overflow fails before it is written.
TEST(Shortcut, AnInverseThatOverflowsLeavesTheValuesAlone) {
  for (const int mtype : {2, 4, 11, 13}) {
    TestMatrix a = diagonal(mtype);
    a.set(1, 1, 1e-310);
    Solver solver(a);
    const std::vector<double> values = solver.matrix.a;
    const Reported report = run_verbosely(solver, -22);
    EXPECT_EQ(report.error, -4) << mtype;
    EXPECT_TRUE(contains(report.err, "the entries of A^-1 do not fit a double")) << mtype;
    EXPECT_TRUE(solver.matrix.a == values) << mtype;
  }
}

// A value or an answer that is not finite is a numerical failure with its line, whatever the phase; the answer that
// there is is written all the same.
TEST(Shortcut, RefusesWhatIsNotFinite) {
  for (const int mtype : {2, 11, 4, 13}) {
    for (const double spoilt : {NAN, INFINITY}) {
      Solver solver(diagonal(mtype));
      solver.matrix.a[is_complex_type(mtype) ? 3 : 1] = spoilt;
      solver.set_rhs(random_vectors(mtype, 3));
      for (const int phase : {12, 13, 22, 23, 33, -22}) EXPECT_EQ(solver.run(phase), -4) << mtype << " " << phase;
      EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));
      const Reported report = run_verbosely(solver, 13);
      EXPECT_TRUE(contains(report.err, "row 2 of the matrix holds a value that is not finite"));
      solver.iparam(32) = 2;
      EXPECT_EQ(run_verbosely(solver, 13).error, -4);
    }
  }

  struct Case {
    std::vector<double> a, b;
    const char* line;
  };
  const Case answers[] = {{{2, 2, 0.5}, {1, NAN, 1}, "the solution is not finite"},
                          {{2, 1e-300, 0.5}, {1, 1e300, 1}, "the solution is not finite"},
                          {{1e300, 1e300, 1e300}, {1e-300, 1e-300, 1e-300}, "backward error"}};  // x underflows to 0
  // iparam(34) chooses a schedule of the factorization, and the driver's road leads to the same division: neither
  // waives the judgement.
  using Settings = std::vector<std::pair<int, int>>;
  const Settings settings[] = {{}, {{34, 1}}, {{34, 1}, {24, 1}, {25, 1}}, {{32, 2}, {34, -1}}};
  for (const Case& answer : answers) {
    for (const Settings& setting : settings) {
      for (const int columns : {1, 2}) {
        Solver solver(diagonal(11));
        for (const auto& [k, value] : setting) solver.iparam(k) = value;
        solver.matrix.a = answer.a;
        solver.set_rhs(Dense(3, columns));
        for (int k = 0; k < columns; ++k) std::ranges::copy(answer.b, solver.b.begin() + 3 * k);
        const Reported report = run_verbosely(solver, 13);
        EXPECT_EQ(report.error, -4) << answer.line << ", settings " << &setting - settings;
        EXPECT_TRUE(contains(report.err, answer.line));
        EXPECT_EQ(solver.x[0], answer.b[0] / answer.a[0]);
      }
    }
  }

  // Without refinement only a finite x is promised.
  Solver unjudged(diagonal(11));
  unjudged.iparam(8) = kNoRefinement;
  unjudged.matrix.a = {1e300, 1e300, 1e300};
  unjudged.set_rhs(Dense(3, 1));
  unjudged.b = {1e-300, 1e-300, 1e-300};
  EXPECT_EQ(unjudged.run(13), 0);
}

// Many right-hand sides are divided as one is: a reciprocal of a tiny entry would overflow.
TEST(Shortcut, DividesEveryColumnByATinyEntry) {
  Solver solver(diagonal(11));
  solver.matrix.a[1] = 1e-310;
  solver.set_rhs(random_vectors(11, 3, 2));
  solver.b[1] = solver.b[4] = 1e-300;
  ASSERT_EQ(solver.run(13), 0);
  EXPECT_DOUBLE_EQ(solver.x[1], 1e-300 / 1e-310);
  EXPECT_DOUBLE_EQ(solver.x[4], 1e-300 / 1e-310);
}

// A caller may pass one array as b and x; the rows of a permuted diagonal must not read what others have written.
TEST(Shortcut, SolvesInPlace) {
  const TestMatrix a = permuted_diagonal(11, {1, 2, 0});
  Solver solver(a);
  const Dense b = random_vectors(11, 3);
  solver.set_rhs(b);
  int phase = 13, error = 0;
  vostrel(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &solver.matrix.mtype, &phase,
          &solver.matrix.n, solver.matrix.a.data(), solver.matrix.ia.data(), solver.matrix.ja.data(), nullptr,
          &solver.nb, solver.iparams.data(), &solver.message_level, solver.b.data(), solver.b.data(), &error,
          solver.dparams.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(relative_error(unpack(solver.b, 3, 11), dense_solve(a.dense(), b)), 1e-15);
}

TEST(Shortcut, DoesNotBypassTheInputCheck) {
  Solver solver(diagonal(2));
  solver.set_rhs(random_vectors(2, 3));
  for (const int phase : {3, 14, 43}) EXPECT_EQ(solver.run(phase), -7);
  solver.nb = 0;
  EXPECT_EQ(solver.run(13), -7);
  solver.matrix.mtype = 5;
  EXPECT_EQ(solver.run(12), -7);

  // A matrix without rows is refused, though it has one entry a row.
  Solver empty(TestMatrix(2, 0));
  EXPECT_EQ(empty.run(13), -7);
}

TEST(Shortcut, LeavesSplitSolvesAndSchurBlocksToAFactor) {
  Solver solver(diagonal(2));
  for (const double entry : {4, 9}) {
    solver.matrix.a = {entry, entry, entry};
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
