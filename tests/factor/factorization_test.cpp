// The factorization as a caller sees it. Refinement is off throughout, since it would hide a bad factor.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "common/solver.h"
#include "inverse/exports.h"

namespace vost::test {
namespace {

// Enough work for several domains and threads, and separators of more than one panel.
constexpr Grid kGrid{7, 7, 7, 2};

// The braces are read in this order: {4, 1, 0} is a team of four with the two-level schedule and
// no fixed order. The constructor of Factorization writes the last two members to iparam(24) and
// iparam(34).
struct ScheduleCase {
  int threads;
  int two_level;
  int fixed_order;
};
constexpr ScheduleCase kSerial{1, 1, 0}, kFlat{4, 0, 0}, kTwoLevel{4, 1, 0}, kFixedOrder{4, 1, 1};
constexpr ScheduleCase kSchedules[] = {kSerial, kFlat, kTwoLevel, kFixedOrder};

class Factorization : public Solver {
 public:
  // The settings are written once the base has its matrix and thread count, and before any phase
  // has run, so a test may still override one of them ahead of its first call.
  explicit Factorization(const TestMatrix& a, ScheduleCase schedule = kSerial) : Solver(a, schedule.threads) {
    iparam(8) = kNoRefinement;
    iparam(24) = schedule.two_level;
    iparam(34) = schedule.fixed_order;
  }
};

// The last two members go to iparam(21) and iparam(29), so {-2, 0, 1} is type -2 in single
// precision without Bunch-Kaufman, and {-2, 1, 1} the same with it.
struct KindCase {
  int mtype;
  int bunch_kaufman = 0;
  int single = 0;

  // One that this kind cannot factor without its own sort of pivoting.
  TestMatrix matrix(Grid grid) const {
    // Definite types get a plain grid. A triangle without Bunch-Kaufman, such as {-2}, gets the
    // interchange matrix; {-2, 1} and the types stored whole, such as {11}, get the paired one.
    if (is_definite_type(mtype)) return grid_matrix(mtype, grid);
    return is_triangle_type(mtype) && !bunch_kaufman ? interchange_matrix(mtype, grid) : paired_matrix(mtype, grid);
  }
};

class EveryKind : public testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, FactorsAccuratelyInEverySchedule) {
  const KindCase kind = GetParam();
  const TestMatrix a = kind.matrix(kGrid);
  const Dense b = random_vectors(kind.mtype, a.n());
  const Dense expected = dense_solve(a.dense(), b);
  for (const ScheduleCase schedule : kSchedules) {
    Factorization solver(a, schedule);
    // With the matching off, the analysis cannot bring large entries to the diagonal beforehand,
    // so the pivoting of the factorization has to cope alone.
    solver.iparam(13) = 0;
    solver.iparam(21) = kind.bunch_kaufman;
    solver.iparam(29) = kind.single;
    const double error = relative_error(solver.solve(b), expected);
    EXPECT_LT(error, kind.single ? 1e-4 : 1e-12);
    // The error is bounded from below too: a single precision solve better than 1e-9 would mean
    // that iparam(29) was ignored and the factor made in double.
    EXPECT_EQ(error > 1e-9, kind.single);
    EXPECT_EQ(solver.iparam(14), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Factor, EveryKind,
                         testing::ValuesIn<KindCase>({{2},
                                                      {4},
                                                      {-2},
                                                      {-4},
                                                      {6},
                                                      {-2, 1},
                                                      {-4, 1},
                                                      {6, 1},
                                                      {1},
                                                      {3},
                                                      {11},
                                                      {13},
                                                      {-2, 0, 1},
                                                      {-2, 1, 1},
                                                      {1, 0, 1},
                                                      {11, 0, 1}}));

// The order, 300, is more than twice the largest width tried. The check is on the backward error,
// which does not depend on how well conditioned the random matrix is.
TEST(Factor, WidthsFromOneToSeveralPassesOfTheProductAgree) {
  for (const int mtype : {2, -4, 11}) {
    const TestMatrix a = dense_matrix(mtype, 300);
    const Dense b = random_vectors(mtype, a.n());
    for (const int width : {1, 5, 140}) {
      Factorization solver(a, kFlat);
      solver.iparam(30) = width;
      EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-14) << mtype << ' ' << width;
    }
  }
}

TEST(Factor, InertiaAndDeterminantMatchTheSpectrum) {
  const Grid grid{9, 8, 7};
  const double shift = 1.2345;
  int negative = 0;
  double log_determinant = 0;
  // By Sylvester's law the signs of the pivots are those of the eigenvalues, and log |det A| is
  // the sum of the log |eigenvalue|. The shift must miss the spectrum: an eigenvalue of zero would
  // make the sum minus infinity and break the count of positive pivots below.
  for (const double eigenvalue : laplacian_eigenvalues(grid, shift)) {
    negative += eigenvalue < 0;
    log_determinant += std::log(std::abs(eigenvalue));
  }
  for (const ScheduleCase schedule : {kSerial, kTwoLevel}) {
    for (const int careful : {0, 1}) {
      Factorization solver(laplacian_matrix(-2, grid, shift), schedule);
      // Scaling, matching and Bunch-Kaufman are switched together. Neither the signs nor the
      // determinant of A may change with them, so the expected values are the same for both
      // settings.
      solver.iparam(11) = solver.iparam(13) = solver.iparam(21) = careful;
      solver.iparam(33) = 1;
      ASSERT_EQ(solver.run(12), 0);
      EXPECT_EQ(solver.iparam(23), negative);
      EXPECT_EQ(solver.iparam(22), solver.matrix.n - negative);
      EXPECT_NEAR(solver.dparam(33), log_determinant, 1e-8);
    }
  }
}

TEST(Factor, DeterminantIsOfTheCallersMatrixWithoutItsSchurBlock) {
  const Grid grid{4, 4, 2, 2};
  // The reference is the determinant of the leading n - schur rows and columns, computed densely.
  // Its logarithm is compared in two parts, the real one in dparam(33) and the angle in
  // dparam(32).
  const auto check = [](const TestMatrix& a, int schur) {
    SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", Schur block " << schur);
    Factorization solver(a, kTwoLevel);
    solver.iparam(21) = a.mtype() == -2;
    solver.iparam(33) = 1;
    solver.iparam(38) = schur;
    ASSERT_EQ(solver.run(12), 0);
    // For the complex types stored as a triangle, zero is expected in both parameters, whatever
    // the matrix.
    const bool has_none = is_triangle_type(a.mtype()) && is_complex_type(a.mtype());
    const Complex expected = has_none ? 0 : log_determinant(a.dense().block(0, 0, a.n() - schur, a.n() - schur));
    EXPECT_NEAR(solver.dparam(33), expected.real(), is_complex_type(a.mtype()) ? 1e-4 : 1e-9);
    if (is_complex_type(a.mtype())) {
      // An angle is known only up to whole turns: pi and -pi are the same determinant sign, and
      // the remainder of their difference, 2 pi, is 0.
      EXPECT_NEAR(std::remainder(solver.dparam(32) - expected.imag(), 2 * std::numbers::pi), 0, 1e-4);
    }
  };
  for (const int mtype : kAllTypes) {
    for (const int schur : {0, 6}) check(KindCase{mtype, 1}.matrix(grid), schur);
  }
  // An odd permutation of the rows flips the determinant's sign, which adds pi to the angle; an
  // even one leaves it. A factor that forgot the parity of its interchanges would fail on one of
  // the two.
  for (const int rotation : {1, 2}) check(with_rotated_rows(grid_matrix(13, grid), rotation), 0);  // odd and even
  // The determinant is 1e100 i - 1, so its logarithm is about 230.26 with an angle of pi / 2. The
  // square of the entry 1e200 overflows a double, so a modulus taken through plain squares would
  // give infinity here.
  check(matrix_from_rows(3, {{1e200, 1}, {1, Complex(0, 1e-100)}}), 0);
}

TEST(Factor, EachSingularBlockCostsOnePerturbedPivot) {
  const int blocks = 7;
  for (const KindCase kind : {KindCase{-2}, {-2, 1}, {-4}, {-4, 1}, {6}, {6, 1}, {11}, {13}, {-2, 0, 1}, {11, 0, 1}}) {
    // Each pair of rows is the block [1 1; 1 1]: eliminating the first leaves 1 - 1 * 1 / 1 = 0
    // for the second, so exactly one pivot per block has to be replaced, seven in all.
    TestMatrix a(kind.mtype, 2 * blocks);
    for (int i = 0; i < a.n(); ++i) {
      a.set(i, i, 1);
      a.set(i, i ^ 1, 1);
    }
    for (const int exponent : {0, 6}) {
      Factorization solver(a);
      solver.iparam(10) = exponent;
      solver.iparam(21) = kind.bunch_kaufman;
      solver.iparam(29) = kind.single;
      ASSERT_EQ(solver.run(12), 0);
      EXPECT_EQ(solver.iparam(14), blocks) << kind.mtype;
      // For type -2 the replaced zeros count as positive pivots, so all 14 are positive: seven
      // ones and seven replacements.
      EXPECT_EQ(solver.iparam(22), kind.mtype == -2 ? a.n() : 0);
    }
  }
}

TEST(Factor, TheThresholdFollowsTheCouplingsAndThePrecision) {
  struct Case {
    double coupling, pivot;  // the pivot in units of 1e-8 of the coupling
    int single, perturbed;
  };
  // 1e-8 of the median coupling, whatever the diagonal is; single precision replaces only zeros below 5e-8.
  for (const Case c : {Case{300, 0.5, 0, 1}, {300, 2, 0, 0}, {3e-4, 0.5, 0, 1}, {3e-4, 2, 0, 0}, {300, 0.5, 1, 0}}) {
    // For a coupling of 300 the threshold is 3e-6: half a unit gives a pivot of 1.5e-6, which is
    // replaced, and two units give 6e-6, which is kept. A threshold taken from the largest entry,
    // 3e8, would be 3 and replace both.
    const double pivot = c.pivot * 1e-8 * c.coupling;
    Factorization solver(matrix_from_rows(-2, {{1e6 * c.coupling, c.coupling, 0}, {0, c.coupling, 0}, {0, 0, pivot}}));
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(29) = c.single;
    ASSERT_EQ(solver.run(12), 0);
    EXPECT_EQ(solver.iparam(14), c.perturbed) << c.coupling << ' ' << c.pivot;
  }
}

TEST(Factor, ABadPivotEndsEveryScheduleAndLeavesTheHandleUsable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN has cases of its own because every ordered comparison with it is false: a check for pivot
  // <= 0 alone would let it through.
  for (const auto& [mtype, pivot] : {std::pair{2, -1.0}, {2, nan}, {4, -1.0}, {4, nan}, {1, 0.0}, {3, 0.0}}) {
    const TestMatrix good = grid_matrix(mtype, kGrid);
    const Dense b = random_vectors(mtype, good.n());
    TestMatrix bad = good;
    // Clearing the rest of the row uncouples it, so no elimination step changes its diagonal: the
    // bad value is met as written, wherever the ordering puts the row and whichever schedule runs.
    for (const auto& [j, value] : good.row(0)) bad.set(0, j, j == 0 ? pivot : 0);
    for (const ScheduleCase schedule : kSchedules) {
      Factorization solver(bad, schedule);
      EXPECT_EQ(solver.run(12), -4) << mtype;
      solver.set_matrix(good);
      EXPECT_LT(backward_error(good, solver.solve(b, 33), b), 1e-14);
    }
  }
}

TEST(Factor, AFailureReportsItsOwnResults) {
  struct Case {
    int mtype;
    double log_determinant;
    int schur_entries;
  };
  // The second pivot is zero, and the last two rows are the Schur block.
  const std::vector<std::vector<Complex>> rows = {{4, 2, 1, 1}, {2, 1, 1, 1}, {1, 1, 5, 1}, {1, 1, 1, 5}};
  // The first pivot is 4 and the second 1 - 2 * 2 / 4 = 0. Cholesky reports log 4 for the pivot it
  // took, the complex triangle has no determinant and gives 0, and LU counts the zero, whose
  // logarithm is minus infinity. The 2 by 2 Schur block has 3 entries as a triangle and 4 in full.
  for (const Case c : {Case{2, std::log(4), 3}, {4, 0, 3}, {1, -std::numeric_limits<double>::infinity(), 4}}) {
    Factorization solver(dense_matrix(c.mtype, 4));
    // The order is given as the identity, so that the zero is met second and the Schur block stays
    // last.
    solver.perm = {1, 2, 3, 4};
    solver.iparam(5) = solver.iparam(33) = 1;
    solver.iparam(38) = 2;
    ASSERT_EQ(solver.run(12), 0);
    solver.set_matrix(matrix_from_rows(c.mtype, rows));
    // Cleared after the successful call, so that the count checked below can only come from the
    // failing one.
    solver.iparam(39) = 0;
    EXPECT_EQ(solver.run(22), -4);
    EXPECT_DOUBLE_EQ(solver.dparam(33), c.log_determinant) << c.mtype;
    EXPECT_EQ(solver.iparam(39), c.schur_entries) << c.mtype;
  }
}

// A bad last pivot, which every schedule reaches after all the others: the determinant of what was factored is that of
// the matrix without it.
TEST(Factor, AFailedCholeskyReportsTheDeterminantOfWhatItTook) {
  const TestMatrix good = grid_matrix(2, kGrid);
  for (const ScheduleCase schedule : kSchedules) {
    Factorization solver(good, schedule);
    solver.iparam(5) = -1;
    solver.iparam(33) = 1;
    ASSERT_EQ(solver.run(11), 0);
    // The analysis gives back its order because iparam(5) is -1. Its entries count from 1, and the
    // last names the row that is eliminated last.
    const int last = solver.perm.back() - 1;
    TestMatrix bad = good;
    bad.set(last, last, -1);
    solver.set_matrix(bad);
    EXPECT_EQ(solver.run(22), -4);

    const Dense whole = good.dense();
    Dense rest(good.n() - 1, good.n() - 1);
    for (int j = 0; j < rest.cols; ++j) {
      // Skips one row and column: with last = 2, the indices 0, 1, 2, 3 read 0, 1, 3, 4 of the
      // whole matrix.
      for (int i = 0; i < rest.rows; ++i) rest(i, j) = whole(i + (i >= last), j + (j >= last));
    }
    EXPECT_NEAR(solver.dparam(33), log_determinant(rest).real(), 1e-9 * std::abs(solver.dparam(33)))
        << schedule.threads << ' ' << schedule.two_level;
  }
}

TEST(Factor, EveryTeamGivesTheSameBitsOverOneAnalysis) {
  for (const int mtype : {2, -2, 13}) {
    const TestMatrix a = grid_matrix(mtype, {12, 12, 12, 1});
    const Dense b = random_vectors(mtype, a.n());
    Factorization solver(a, {8, 1, 1});
    const Dense first = solver.solve(b);
    for (const int threads : {1, 2, 3, 8}) {
      // Only the numerical factorization runs with the smaller team. The analysis stays the one
      // made for eight threads, and the count goes back to eight before the solve, so a difference
      // in the bits can come only from the factor.
      solver.iparam(3) = threads;
      ASSERT_EQ(solver.run(22), 0);
      solver.iparam(3) = 8;
      EXPECT_TRUE(solver.solve(b, 33) == first) << mtype << ' ' << threads;
    }
  }
}

// The runtime may grant fewer threads than the analysis planned for, as inside a host's region or under a thread
// limit: the waits must still end, and the bits stay those of the full team.
TEST(Factor, AnyTeamTheRuntimeGrantsGivesTheSameBits) {
  for (const int mtype : {2, -2, 6, 13}) {
    const TestMatrix a = grid_matrix(mtype, {12, 12, 12, 1});
    const Dense b = random_vectors(mtype, a.n());
    Factorization solver(a, {8, 1, 1});
    const Dense first = solver.solve(b);
    // These settings outlive the test, so they are saved here and put back after the loop;
    // otherwise later tests in the process would run under them.
    const int levels = omp_get_max_active_levels();
    const bool dynamic = omp_get_dynamic();
    for (const bool nested : {false, true}) {
      // Not nested, the library's team is one thread; nested and dynamic, it is whatever the runtime can spare.
      omp_set_max_active_levels(nested ? 2 : 1);
      omp_set_dynamic(nested);
      Dense again;
#pragma omp parallel num_threads(2)
#pragma omp single
      {
        // One thread of a two-thread region makes the calls, so any region that the library opens
        // is nested in an active one.
        EXPECT_EQ(solver.run(22), 0);
        again = solver.solve(b, 33);
      }
      EXPECT_TRUE(again == first) << mtype << ' ' << nested;
    }
    omp_set_max_active_levels(levels);
    omp_set_dynamic(dynamic);
  }
}

// Rows of the Schur block that would pivot and perturb if they were factored: pairs with a zero diagonal, apart from
// the rest. Their pivots stay the identity and they count for nothing.
TEST(Factor, TheSchurBlockIsNeitherPivotedNorCounted) {
  const Grid grid{4, 4, 3, 1};
  const int pairs = 3, m = grid.nx * grid.ny * grid.nz;
  for (const KindCase kind : {KindCase{-2}, {-2, 1}, {-4}, {6, 1}, {11}, {13}, {-2, 0, 1}, {11, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "type " << kind.mtype << ", Bunch-Kaufman " << kind.bunch_kaufman);
    const TestMatrix leading = grid_matrix(kind.mtype, grid);
    TestMatrix a(kind.mtype, m + 2 * pairs);
    for (int i = 0; i < m; ++i) {
      for (const auto& [j, value] : leading.row(i)) a.set(i, j, value);
    }
    // Pairing by i ^ 1 needs m to be even: here m is 48, so 48 goes with 49 and 50 with 51. With
    // an odd m the first of these rows would be coupled to the grid.
    for (int i = m; i < a.n(); ++i) a.set(i, i ^ 1, 1);
    for (const ScheduleCase schedule : {kSerial, kTwoLevel}) {
      Factorization solver(a, schedule);
      solver.iparam(21) = kind.bunch_kaufman;
      solver.iparam(29) = kind.single;
      solver.iparam(38) = 2 * pairs;
      ASSERT_EQ(solver.run(12), 0);
      EXPECT_EQ(solver.iparam(14), 0);
      const int negative = kind.mtype == -2 ? negative_eigenvalues(leading.dense()) : 0;
      EXPECT_EQ(solver.iparam(23), negative);
      EXPECT_EQ(solver.iparam(22), kind.mtype == -2 ? m - negative : 0);
      const ExportedFactor factor(solver);
      for (int s = 0; s < factor.nsuper; ++s) {
        for (int j = std::max(factor.xsuper[s] - 1, m); j < factor.xsuper[s + 1] - 1; ++j) {
          // The column j counts from 0, xsuper from 1, and a pivot is numbered from 1 within its
          // supernode. With xsuper[s] = 49, column 48 must hold 1 and column 49 must hold 2: the
          // identity.
          EXPECT_EQ(factor.pivots[j], j - factor.xsuper[s] + 2) << j;
        }
      }
    }
  }
}

// The forest's first row and its last lie in different components.
class Selective : public testing::Test {
 protected:
  static TestMatrix with_doubled_diagonal(TestMatrix a, std::initializer_list<int> rows) {
    for (const int i : rows) a.set(i, i, 2.0 * a.at(i, i));
    return a;
  }

  // New values in two components, of which only the first row's is flagged. Returns that flag's place in ja.
  static int change_two_and_flag_one(Solver& solver, const TestMatrix& a) {
    solver.set_matrix(with_doubled_diagonal(a, {0, 60}));
    const int nnz = solver.matrix.nnz();
    // The flags follow the nnz column indices in the same array, one for each entry. The resize
    // fills them with zeros, so only the first entry, in row 0, is marked as changed.
    solver.matrix.ja.resize(2 * nnz);
    solver.matrix.ja[nnz] = 1;
    solver.iparam(41) = 1;
    return nnz;
  }
};

TEST_F(Selective, OnlyTheSchedulesThatHonourTheFlagsKeepTheRest) {
  struct Case {
    int mtype;
    ScheduleCase schedule;
    bool keeps, clears;
  };
  const Case cases[] = {{-2, kSerial, true, true},  {-4, kSerial, true, true}, {6, kSerial, true, true},
                        {1, kSerial, true, true},   {13, kSerial, true, true}, {11, kFlat, true, true},
                        {2, kSerial, false, false}, {-2, kFlat, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.mtype << " on " << c.schedule.threads);
    const TestMatrix a = forest_matrix(c.mtype);
    const Dense b = random_vectors(c.mtype, a.n());
    Factorization solver(a, c.schedule);
    ASSERT_EQ(solver.run(12), 0);
    const int negative = solver.iparam(23);
    const int flag = change_two_and_flag_one(solver, a);
    // Where the flags are honoured, the change in row 60 is not flagged and must not reach the
    // factor, so the solution is that of a matrix with only row 0 changed.
    const TestMatrix factored = c.keeps ? with_doubled_diagonal(a, {0}) : with_doubled_diagonal(a, {0, 60});
    EXPECT_LT(backward_error(factored, solver.solve(b, 23), b), 1e-14);
    EXPECT_EQ(solver.matrix.ja[flag], c.clears ? 0 : 1);
    // The count is that of the whole factor, also when only a part of it was computed anew.
    EXPECT_EQ(solver.iparam(23), negative);
  }
}

TEST_F(Selective, WithoutAFactorMadeAlikeEverythingIsComputed) {
  const TestMatrix a = forest_matrix(-2);
  const Dense b = random_vectors(-2, a.n());
  // The first two leave no factor to start from; the others leave one made with another pivoting
  // or precision than the next call asks for. Keeping any part of it would be wrong, so the
  // unflagged change in row 60 must show as well.
  const std::function<void(Solver&)> histories[] = {
      [](Solver& solver) { solver.run(11); },
      [](Solver& solver) { solver.run(12), solver.run(0); },
      [](Solver& solver) { solver.run(12), solver.iparam(21) = 1; },
      [](Solver& solver) { solver.iparam(29) = 1, solver.run(12), solver.iparam(29) = 0; },
  };
  for (const auto& history : histories) {
    Factorization solver(a);
    history(solver);
    const int flag = change_two_and_flag_one(solver, a);
    EXPECT_LT(backward_error(with_doubled_diagonal(a, {0, 60}), solver.solve(b, 23), b), 1e-14);
    EXPECT_EQ(solver.matrix.ja[flag], 0);
  }
}

TEST_F(Selective, TheTwoLevelLuRecomputesItsSeparatorsAndTheFixedOrderOneEverything) {
  const TestMatrix a = grid_matrix(1, kGrid);
  const Dense b = random_vectors(1, a.n());
  for (const ScheduleCase schedule : {kTwoLevel, kFixedOrder}) {
    Factorization solver(a, schedule);
    solver.iparam(5) = -1;
    ASSERT_EQ(solver.run(12), 0);
    // The two ends of the order serve as samples: the first row eliminated lies in a domain, the
    // last in a separator.
    const int in_domain = solver.perm.front() - 1, in_separator = solver.perm.back() - 1;
    const TestMatrix changed = with_doubled_diagonal(a, {in_domain, in_separator});
    solver.set_matrix(changed);
    // No flag is set, so whatever is computed anew is the schedule's own choice: the two-level one
    // takes in the separator's new value and keeps the domain's old one, and the fixed-order one
    // takes in both.
    solver.matrix.ja.resize(2 * solver.matrix.nnz());
    solver.iparam(41) = 1;
    const TestMatrix factored = schedule.fixed_order ? changed : with_doubled_diagonal(a, {in_separator});
    EXPECT_LT(backward_error(factored, solver.solve(b, 23), b), 1e-14);
  }
}

}  // namespace
}  // namespace vost::test
