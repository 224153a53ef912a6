// CG and CGS with a kept factor. Only a negative iparam(4) makes their course independent of the clock.
#include <cmath>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{6, 5, 2, 2};
constexpr int kAlwaysCg = -122;  // to a tolerance of 1e-12
constexpr int kAlwaysCgs = -121;

// Has the factor of one matrix, and is about to be given another.
class StaleSolver : public Solver {
 public:
  StaleSolver(const TestMatrix& factored, const TestMatrix& a, int method) : Solver(factored, 2) {
    EXPECT_EQ(run(12), 0);
    set_matrix(a);
    iparam(4) = method;
  }
};

TEST(Cgs, SolvesANewMatrixWithTheKeptFactor) {
  for (const int mtype : kAllTypes) {
    const TestMatrix factored = grid_matrix(mtype, kGrid);
    const TestMatrix a = drifted(factored, 0.3);
    for (const int overwrite : {0, 1}) {
      StaleSolver solver(factored, a, mtype == 2 && overwrite ? kAlwaysCg : kAlwaysCgs);
      solver.iparam(6) = solver.iparam(12) = overwrite;
      const bool transposed = overwrite && (!is_triangle_type(mtype) || is_hermitian_type(mtype));
      EXPECT_TRUE(solves(solver, transposed ? a.transposed() : a, 23, 1 + 2 * overwrite, 1e-11)) << mtype;
      EXPECT_GT(solver.iparam(20), 2);
      EXPECT_LT(solver.iparam(20), 20);

      solver.iparam(4) = solver.iparam(12) = 0;
      solver.set_matrix(factored);  // against which a solve is measured
      EXPECT_TRUE(solves(solver, factored, 33)) << "the factor was not kept";
      EXPECT_EQ(solver.iparam(7), 0) << "the factor was not kept";
    }
  }
}

// CGS to a tolerance of 1e-6 stops short of the bound of every solve; refinement with the same factor takes the
// answer the rest of the way, unless the caller has switched it off.
TEST(Cgs, AnIterationThatStopsShortIsRefined) {
  for (const int mtype : {2, -2, 11, 13}) {
    const TestMatrix factored = grid_matrix(mtype, kGrid);
    const TestMatrix a = drifted(factored, 0.3);
    StaleSolver solver(factored, a, -61);
    EXPECT_TRUE(solves(solver, a, 33, 2, 1e-10)) << mtype;
    EXPECT_GT(solver.iparam(20), 0) << mtype << ": the iteration did not converge by its own measure";
    EXPECT_GT(solver.iparam(7), 0) << mtype << ": the iteration alone reached the bound";
    solver.iparam(8) = kNoRefinement;
    EXPECT_EQ(solver.run(33), -4) << mtype;
  }
}

// CGS to a tolerance as tight as the bound, on a factor that replaced tiny pivots, meets it by its recurrence in three
// steps, while the true residual stays above: with refinement switched off, the call failed with a backward error of
// about 1e-9. The iteration starts once more from its answer, which sees the residual afresh.
TEST(Cgs, AnIterationWhoseRecurrenceDriftedStartsAgain) {
  for (const int mtype : {1, 11, 13}) {
    const TestMatrix a = weakly_coupled_tiny_pairs(mtype, 1e-16);
    Solver solver(a);
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(10) = 13;
    solver.iparam(4) = -101;
    solver.iparam(8) = kNoRefinement;
    EXPECT_TRUE(solves(solver, a, 13, 2, 1e-10)) << mtype;
    EXPECT_GT(solver.iparam(20), 3) << mtype;
  }
}

// A change of rank two leaves three distinct eigenvalues, and the first solve has removed one of them.
TEST(Cgs, EndsAfterAsManyStepsAsTheChangeHasRank) {
  const TestMatrix factored = grid_matrix(2, kGrid);
  TestMatrix a = factored;
  for (const int i : {3, 40}) a.set(i, i, a.at(i, i) * (2.0 + i));
  for (const auto& [method, count] : {std::pair{kAlwaysCg, 4}, {kAlwaysCgs, 3}}) {
    StaleSolver solver(factored, a, method + 30);
    EXPECT_TRUE(solves(solver, a, 33, 1, 1e-11));
    EXPECT_EQ(solver.iparam(20), count);
  }
}

TEST(Cgs, ColumnsThatAreDoneDoNotDisturbTheOthers) {
  // The last row is alone, unchanged and a power of two, so its unit vector is solved exactly at once.
  TestMatrix factored = forest_matrix(2);
  const int last = factored.n() - 1;
  TestMatrix a = drifted(factored, 0.3);
  for (TestMatrix* matrix : {&factored, &a}) matrix->set(last, last, 4);
  Dense b = random_vectors(2, a.n(), 3);
  for (int i = 0; i < a.n(); ++i) b(i, 0) = 0, b(i, 1) = i == last;

  for (const int method : {kAlwaysCg, kAlwaysCgs}) {
    StaleSolver solver(factored, a, method);
    EXPECT_LT(backward_error(a, solver.solve(b, 33), b), 1e-11);
    for (const int column : {0, 1}) {
      const Dense easy = b.block(0, column, a.n(), 1);
      EXPECT_EQ(backward_error(a, solver.solve(easy, 33), easy), 0);
      EXPECT_EQ(solver.iparam(20), method == kAlwaysCg ? 0 : 1);
    }
  }
}

// A and b scaled apart by powers of two keep the factor, the solves and each step as they are, as long as nothing
// leaves the normal numbers: the count, the refinement that follows a loose tolerance, and the answer, scaled, must be
// those of scale 1. A scalar product of two vectors of 1e-170 is 0, and one of 1e170 infinite.
TEST(Cgs, TakesTheSameStepsAtEveryScale) {
  struct Scales {
    int a, b;  // exponents of two: 2^565 is about 1e170, 2^996 about 1e300
  };
  const Scales scales[] = {{0, -565},  {0, 565},     {500, -500}, {-500, 500},
                           {500, 500}, {-500, -500}, {996, 996},  {-996, -996}};
  for (const int method : {kAlwaysCg, kAlwaysCgs, -62, -61}) {
    for (const int mtype : kAllTypes) {
      if (method % 10 == -2 && is_complex_type(mtype)) continue;
      const TestMatrix factored = grid_matrix(mtype, kGrid);
      const TestMatrix a = drifted(factored, 0.3);
      const Dense b = random_vectors(mtype, a.n(), 2);
      const auto run = [&](Scales scale) {
        StaleSolver solver(times_power_of_two(factored, scale.a), times_power_of_two(a, scale.a), method);
        solver.set_rhs(times_power_of_two(b, scale.b));
        const int error = solver.run(33);
        return std::pair(std::array{error, solver.iparam(20), solver.iparam(7)},
                         times_power_of_two(solver.solution(), scale.a - scale.b));
      };
      const auto [expected, solution] = run({0, 0});
      ASSERT_EQ(expected[0], 0) << method << ", type " << mtype;
      for (const Scales scale : scales) {
        SCOPED_TRACE(testing::Message() << method << ", type " << mtype << " at 2^" << scale.a << " and 2^" << scale.b);
        const auto [outcome, scaled_solution] = run(scale);
        EXPECT_EQ(outcome, expected);
        // The scaling that the matching of an unsymmetric type finds is not a power of two.
        EXPECT_LE(relative_error(scaled_solution, solution), 1e-14);
      }
    }
  }
}

TEST(Cgs, TracesEachPass) {
  const TestMatrix factored = matrix_from_rows(2, {{4, 2}, {2, 5}});
  const TestMatrix a = matrix_from_rows(2, {{6, 3}, {3, 7.5}});
  const std::pair<int, const char*> cases[] = {
      {-62, "[VOSTREL] cg-iteration:   0.100E-05   0.141E+01\n[VOSTREL] cg-iteration:  2.   0.500E+00\n"},
      {-61, " cgs-init:  0.   0.500E+00   0.100E-05\n[VOSTREL] cgs-iteration:  1.   0.333E+00\n"}};
  for (const auto& [method, lines] : cases) {
    StaleSolver solver(factored, a, method);
    solver.b = {6, 7};
    solver.x = {0, 0};
    const Reported report = run_verbosely(solver, 33);
    EXPECT_EQ(report.error, 0);
    EXPECT_TRUE(contains(report.out, lines));
  }
}

TEST(Cgs, AFailureIsAnErrorAndMakesTheNextCallFactor) {
  const TestMatrix factored = grid_matrix(-2, kGrid);
  const TestMatrix a = drifted(factored, 1e7);
  StaleSolver solver(factored, a, kAlwaysCg);
  solver.set_rhs(random_vectors(-2, a.n()));
  const Reported report = run_verbosely(solver, 23);
  EXPECT_EQ(report.error, -4);
  EXPECT_EQ(solver.iparam(20), -21);
  EXPECT_TRUE(report.err.ends_with("error_num= -3\n[VOSTREL] *** error vostrel: cgs error iparam(20) -21\n"));
  EXPECT_TRUE(solves(solver, a, 23));
  EXPECT_EQ(solver.iparam(20), 2);
}

// The line of the failed iteration stays, and a value of b that is not finite is named after it, as it is where the
// solution has not overwritten b.
TEST(Cgs, AFailureNamesTheRightHandSideThatIsNotFinite) {
  const TestMatrix a = grid_matrix(2, kGrid);
  for (const int overwrite : {0, 1}) {
    Solver solver(a);
    solver.iparam(4) = kAlwaysCg;
    solver.iparam(6) = overwrite;
    solver.set_rhs(random_vectors(2, a.n(), 2));
    ASSERT_EQ(solver.run(12), 0);
    solver.b[a.n() + 4] = NAN;
    const Reported report = run_verbosely(solver, 33);
    EXPECT_EQ(report.error, -4);
    const std::string cgs_line =
        "error_num= -3\n[VOSTREL] *** error vostrel: cgs error iparam(20) " + std::to_string(solver.iparam(20)) + "\n";
    const std::string named =
        "[VOSTREL] *** error vostrel: the right-hand side holds a value that is not finite, at "
        "row 5 of column 2\n";
    EXPECT_TRUE(report.err.ends_with(overwrite ? cgs_line : cgs_line + named)) << report.err;
  }
}

// A value of A that is not finite, which the kept factor never saw, rather than the iteration is named as the cause.
TEST(Cgs, AFailureNamesTheValueOfTheMatrixThatIsNotFinite) {
  const TestMatrix a = grid_matrix(2, kGrid);
  for (const int method : {kAlwaysCg, kAlwaysCgs}) {
    for (const double value : {NAN, INFINITY}) {
      SCOPED_TRACE(testing::Message() << method << ", " << value);
      Solver solver(a);
      solver.iparam(4) = method;
      solver.set_rhs(random_vectors(2, a.n()));
      ASSERT_EQ(solver.run(12), 0);
      solver.matrix.a[solver.matrix.ia[4] - 1] = value;  // the diagonal of row 5
      const Reported report = run_verbosely(solver, 33);
      EXPECT_EQ(report.error, -4);
      EXPECT_TRUE(contains(report.err, "row 5 of the matrix holds a value that is not finite"));
    }
  }
}

TEST(Cgs, CgFailsOnABreakdownAndOnComplexValues) {
  // The first direction is (0, 1, 0), along which the new matrix has no curvature.
  StaleSolver flat(matrix_from_rows(-2, {{1, 0, 1}, {0, 1, 0}, {1, 0, 2}}),
                   matrix_from_rows(-2, {{1, 0, 1}, {0, 0, 0}, {1, 0, 2}}), kAlwaysCg);
  flat.b = {0, 1, 0};
  flat.x.resize(3);
  EXPECT_EQ(flat.run(33), -4);
  EXPECT_EQ(flat.iparam(20), -22);

  const TestMatrix hermitian = grid_matrix(4, kGrid);
  StaleSolver complex(hermitian, hermitian, kAlwaysCg);
  EXPECT_FALSE(solves(complex, hermitian, 33));
  EXPECT_EQ(complex.iparam(20), -999990);
}

// The factor is that of the identity, so each course can be followed by hand. All end in their second pass.
TEST(Cgs, NamesEachKindOfBreakdown) {
  struct Case {
    std::vector<double> a, b;
    int code;
  };
  const Case cases[] = {
      {{2, 0, 1, 3}, {-1, 0.5}, 2},     // the second residual is orthogonal to the first
      {{2, 0, 0, 0}, {-1, 1}, 3},       // the second direction is in the null space
      {{1e11, 0, 0, 3e11}, {1, 1}, 4},  // the steps are tiny
  };
  for (const Case& broken : cases) {
    Solver solver(matrix_from_rows(1, {{1, 1}, {1, 1}}));
    solver.matrix.a = {1, 0, 0, 1};
    ASSERT_EQ(solver.run(12), 0);
    solver.matrix.a = broken.a;
    solver.b = solver.x = broken.b;
    solver.iparam(4) = kAlwaysCgs;
    EXPECT_EQ(solver.run(33), -4);
    EXPECT_EQ(solver.iparam(20), -20 + broken.code);
  }
}

// With a factor that is almost diagonal, CG gains one node of this path an iteration: correction k is about 1 / k.
TEST(Cgs, GivesUpHalfWayOrAtTheLimit) {
  const Grid path{400};
  const TestMatrix a = laplacian_matrix(2, path, 4);
  for (const auto& [method, outcome] : {std::pair{-122, -762}, {-32, -1503}}) {
    StaleSolver solver(laplacian_matrix(2, path, -1000), a, method);
    solver.b.assign(a.n(), 0);
    solver.b[0] = 1;
    solver.x = solver.b;
    EXPECT_EQ(solver.run(33), -4);
    EXPECT_EQ(solver.iparam(20), outcome);
  }
}

// On a factor of this call whose tiny pivots it kept, CGS gains nothing from its first answer, and ends at its limit
// or at one that the clock set; the call failed where the same call without CG/CGS answers, with a second factor. An
// iteration that fails on the call's own factor gives way to that factor's measured solve, whatever the limit was,
// and iparam(20) still tells of the failure, so that the next call that may factor does. With refinement switched
// off nothing takes an answer further.
TEST(Cgs, AFailureOnTheCallsOwnFactorGivesWayToItsSolve) {
  for (const int mtype : {1, 3}) {
    const TestMatrix a = weakly_coupled_tiny_pairs(mtype, 1e-25);
    for (const auto& [method, phase] : {std::pair{-121, 13}, {121, 13}, {121, 23}}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(4) " << method << ", phase " << phase);
      Solver solver(a);
      solver.iparam(11) = solver.iparam(13) = 0;
      if (phase == 23) {
        ASSERT_EQ(solver.run(12), 0);
      }
      solver.iparam(4) = method;
      EXPECT_TRUE(solves(solver, a, phase, 2, 1e-10));
      EXPECT_LT(solver.iparam(20), 0);
      solver.iparam(8) = kNoRefinement;
      EXPECT_EQ(solver.run(phase), -4);
    }
  }
}

// A factor of order 5 with a perturbed pivot: a fresh one, since factoring pays where no iteration has yet been
// weighed, took from the clock a limit of one iteration in some runs, and the call failed with -13 in iparam(20),
// where its x had a backward error of 1e-16. It answers in every run.
TEST(Cgs, TheHybridModeAnswersOnAPerturbedPivotWhateverTheClockAllows) {
  const TestMatrix a =
      matrix_from_rows(-2, {{0, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {0, 1, 3, 1, 0}, {0, 0, 1, 2, 1}, {0, 0, 0, 1, 3}});
  for (int run = 0; run < 20; ++run) {
    Solver solver(a);
    solver.iparam(21) = solver.iparam(13) = solver.iparam(11) = 0;  // diagonal pivots, which the first one fails
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_EQ(solver.iparam(14), 1);
    solver.iparam(4) = 121;
    EXPECT_TRUE(solves(solver, a, 23)) << "run " << run << ", iparam(20) " << solver.iparam(20);
  }
}

// Whether it iterates, factors, or tries the one and then the other is up to the clock; the result is not.
TEST(Cgs, TheHybridModeSolvesWhateverItDecides) {
  const TestMatrix first = grid_matrix(11, {12, 12, 6});
  Solver solver(first);
  solver.iparam(4) = 129;
  solver.iparam(6) = 1;
  EXPECT_TRUE(solves(solver, first, 13, 1, 1e-11));
  for (const double drift : {1e-6, 1e-3, 1e7, 0.1}) {
    const TestMatrix a = drifted(first, drift);
    solver.set_matrix(a);
    EXPECT_TRUE(solves(solver, a, 23, 1, 1e-11)) << drift;
  }
}

TEST(Cgs, ASplitSolveUsesAFreshFactorAndNoIteration) {
  const TestMatrix factored = grid_matrix(2, kGrid);
  const TestMatrix a = drifted(factored, 0.3);
  const Dense b = random_vectors(2, a.n());
  StaleSolver solver(factored, a, kAlwaysCgs);
  solver.iparam(26) = 1;
  const Dense half = solver.solve(b, 23);
  solver.iparam(26) = 2;
  EXPECT_LT(backward_error(a, solver.solve(half, 33), b), kAccurate);
}

}  // namespace
}  // namespace vost::test
