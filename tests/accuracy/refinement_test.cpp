// Iterative refinement. Factoring one matrix and solving with another gives it a known rate of contraction.
#include <cmath>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{6, 5, 2, 2};
constexpr double kPromised = 1e-10;  // the bound of every solve, as a backward error

// Factors A, then solves (ratio A) x = A (1, 1)^T: each step multiplies the error by 1 - ratio. The pivots are
// Bunch-Kaufman's, the same here as diagonal ones, of which a failed refinement would get a second factor.
class ScaledSystem : public Solver {
 public:
  ScaledSystem(double ratio, int refinement) : Solver(matrix_from_rows(-2, {{2, 1}, {1, -3}})) {
    iparam(21) = 1;
    EXPECT_EQ(run(12), 0);
    for (double& value : matrix.a) value *= ratio;
    iparam(8) = refinement;
    iparam(14) = 1;
    b = {3, -2};
    x = {0, 0};
  }
};

// Steps end by the residual's rules; the answer passes only if its backward error meets the bound. A failure leaves
// the best solution that was found, which a diverging iteration has in its first.
TEST(Refinement, StopsByItsRulesAndJudgesTheAnswer) {
  struct Case {
    double ratio;
    int refinement;
    int steps, outcome, error;
    int delivered;  // the step whose solution the caller gets
  };
  const Case cases[] = {
      {1.0001, 0, 2, -34, 0, 2},         // automatic
      {1.01, 0, 4, 0, 0, 4},             // automatic, and on while the steps pay
      {1.5, 0, 20, 0, -4, 20},           // on while they pay, but not far enough
      {1.5, 5, 5, 0, -4, 5},             // at the limit, above the bound
      {1.5, -5, 5, 0, -4, 5},            //
      {1.5, kNoRefinement, 0, 0, 0, 0},  // only finiteness is promised
      {1.95, 0, 1, 0, -4, 0},            // no contraction, and a large change
      {3, 0, 2, -34, -4, 0},             // a first residual above b gets a second step
      {3, 3, 3, 0, -4, 0},               // the limit comes before any judgement
      {3, 9, 4, 0, -4, 0},               // patience ends after three steps
      {3, -9, 4, 0, -4, 0},              //
      {1, 9, 4, 0, 0, 4},                // nothing left to contract, and no change
  };
  for (const Case& expected : cases) {
    SCOPED_TRACE(testing::Message() << expected.ratio << " " << expected.refinement);
    ScaledSystem solver(expected.ratio, expected.refinement);
    EXPECT_EQ(solver.run(33), expected.error);
    if (expected.ratio != 1) {
      EXPECT_EQ(solver.iparam(7), expected.steps);
    }
    EXPECT_EQ(solver.iparam(20), expected.outcome);
    EXPECT_NEAR(solver.x[0], (1 - std::pow(1 - expected.ratio, expected.delivered + 1)) / expected.ratio, 1e-13);
  }
}

// The same system with A and b scaled apart by powers of two, which keep the factor and the solves as they are as long
// as nothing leaves the normal numbers: the steps, the verdict and the answer, scaled, must be those of scale 1.
// A measure or a stopping rule that squares a value of 1e-180 sees zeros, and one that squares 1e180 sees infinities.
TEST(Refinement, TakesTheSameStepsAtEveryScale) {
  const std::vector<std::vector<Complex>> rows = {{{2, 0.5}, 1}, {1, {-3, 0.25}}};
  struct Scales {
    int a, b;  // exponents of two
  };
  const Scales scales[] = {{0, -600}, {0, 600}, {-500, -500}, {500, 500}, {-500, 100}, {500, -100}, {-1000, -1000}};
  for (const int mtype : {-2, 6, 13}) {
    for (const double ratio : {1.01, 1.5}) {
      const auto run = [&](Scales scale) {
        Solver solver(matrix_from_rows(mtype, rows));
        for (double& value : solver.matrix.a) value = std::ldexp(value, scale.a);
        EXPECT_EQ(solver.run(12), 0);
        for (double& value : solver.matrix.a) value *= ratio;
        solver.b = {3, -2, 1, 0.5};
        solver.b.resize(is_complex_type(mtype) ? 4 : 2);
        for (double& value : solver.b) value = std::ldexp(value, scale.b);
        solver.x.assign(solver.b.size(), NAN);
        const int error = solver.run(33);
        for (double& value : solver.x) value = std::ldexp(value, scale.a - scale.b);
        return std::pair(std::array{error, solver.iparam(7), solver.iparam(20)}, solver.x);
      };
      const auto [expected, solution] = run({0, 0});
      for (const Scales scale : scales) {
        SCOPED_TRACE(testing::Message() << mtype << " " << ratio << " at 2^" << scale.a << " and 2^" << scale.b);
        const auto [outcome, scaled_solution] = run(scale);
        EXPECT_EQ(outcome, expected);
        // The scaling that the matching of an unsymmetric type finds is not a power of two.
        for (std::size_t i = 0; i < solution.size(); ++i) EXPECT_NEAR(scaled_solution[i], solution[i], 1e-14);
      }
    }
  }
}

TEST(Refinement, TracesEachStep) {
  ScaledSystem plain(1.5, 0);
  EXPECT_TRUE(contains(run_verbosely(plain, 33).out,
                       "[VOSTREL] ref_it:  1 rel res   0.500E+00 rel dx   0.250E+00\n"
                       "[VOSTREL] ref_it:  2 rel res   0.250E+00 rel dx   0.625E-01\n"));
  ScaledSystem accumulating(1.5, -1);
  EXPECT_TRUE(contains(run_verbosely(accumulating, 33).out, "  1 rel res   0.500E+00 rel dx   0.500E+00\n"));

  ScaledSystem diverging(3, 9);
  const Reported report = run_verbosely(diverging, 33);
  EXPECT_TRUE(contains(report.out, "[VOSTREL] *** warning ref_it:  1 sumres   0.721E+01 sumrhs   0.361E+01\n"));
  EXPECT_TRUE(contains(report.err, "-112\n[VOSTREL] *** error vostrel: iterative refinement contraction rate greater"));

  ScaledSystem zero(1.5, 0);
  zero.b = {0, 0};
  const Reported nothing = run_verbosely(zero, 33);
  EXPECT_EQ(nothing.error, 0);
  EXPECT_TRUE(contains(nothing.out,
                       "[VOSTREL] ref_it:  1 sumdx   0.000E+00 sumx   0.000E+00\n"
                       "[VOSTREL] ref_it:  1 sumres   0.000E+00 sumrhs   0.000E+00\n"));
}

// A failed refinement ends the report with the line of how it ended: above the bound, also after the two automatic
// steps, whose outcome iparam(20) shows; or too slow, which the backward error that it reached follows.
TEST(Refinement, ExplainsHowItFailed) {
  // The factorization succeeded: the solve failed.
  const std::string head = "[VOSTREL] *** error VOSTREL  (solve_and_refinement    ) error_num= ";
  const std::string above = "[VOSTREL] *** error vostrel: backward error   0.";
  struct Case {
    double ratio;
    int refinement;
    int outcome;        // iparam(20)
    std::string start;  // of the lines, and their end
    std::string end;
  };
  const Case cases[] = {
      {1.5, 5, 0, head + "-121\n" + above, " above   0.100E-09 after 5 refinement steps; x is the best found\n"},
      {1.5, 0, 0, head + "-121\n" + above, " above   0.100E-09 after 20 refinement steps; x is the best found\n"},
      {3, 0, -34, head + "-121\n" + above, " above   0.100E-09 after 2 refinement steps; x is the best found\n"},
      {2, 0, 0,
       head + "-112\n[VOSTREL] *** error vostrel: iterative refinement contraction rate greater 0.9,\n" + above,
       "; x is the best found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " " << c.refinement);
    ScaledSystem solver(c.ratio, c.refinement);
    const Reported report = run_verbosely(solver, 33);
    EXPECT_EQ(report.error, -4);
    EXPECT_EQ(solver.iparam(20), c.outcome);
    EXPECT_TRUE(report.err.starts_with(c.start) && report.err.ends_with(c.end)) << report.err;
  }
}

// A solve with a kept factor measures its answer against `a`, and a value there that is not finite fails it, its row
// named: the imaginary part of a Hermitian diagonal too, which neither the factor nor the measure reads.
TEST(Refinement, FailsOnAValueThatIsNotFinite) {
  for (const int mtype : {4, -4}) {
    for (const int part : {0, 1}) {
      for (const double value : {NAN, INFINITY}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", part " << part << ", " << value);
        const TestMatrix a = grid_matrix(mtype, kGrid);
        Solver solver(a);
        solver.set_rhs(random_vectors(mtype, a.n()));
        ASSERT_EQ(solver.run(12), 0);
        // The first entry of row 3 in the upper triangle is its diagonal.
        solver.matrix.a[2 * (solver.matrix.ia[2] - 1) + part] = value;
        const Reported report = run_verbosely(solver, 33);
        EXPECT_EQ(report.error, -4);
        EXPECT_TRUE(contains(report.err, "row 3 of the matrix holds a value that is not finite"));
      }
    }
  }
}

TEST(Refinement, ConvergesForEveryTypeAndPlaceOfTheSolution) {
  for (const int mtype : kAllTypes) {
    const TestMatrix factored = grid_matrix(mtype, kGrid);
    const TestMatrix a = drifted(factored, 1e-3);
    Solver solver(factored, 2);
    ASSERT_EQ(solver.run(12), 0);
    solver.set_matrix(a);
    for (const int overwrite : {0, 1}) {
      // Steps at once, or automatic ones after a first answer that falls short, which end within the bound.
      for (const auto& [steps, bound] : {std::pair{20, kAccurate}, {0, kPromised}}) {
        solver.iparam(6) = solver.iparam(12) = overwrite;
        solver.iparam(8) = overwrite ? steps : -steps;
        const bool symmetric = is_triangle_type(mtype) && !is_hermitian_type(mtype);
        EXPECT_TRUE(solves(solver, overwrite && !symmetric ? a.transposed() : a, 33, 3, bound))
            << mtype << " " << steps;
        EXPECT_LT(solver.iparam(7), 20);
        EXPECT_GE(solver.iparam(7), 1);
      }
    }
  }
}

TEST(Refinement, ATinySolutionHasConvergedToo) {
  const TestMatrix a = grid_matrix(2, kGrid);
  Dense b = random_vectors(2, a.n());
  for (Complex& value : b.values) value *= 1e-30;
  Solver solver(a);
  solver.iparam(8) = -20;
  EXPECT_LT(backward_error(a, solver.solve(b), b), kAccurate);
}

TEST(Refinement, FollowsThePerturbedPivotsOfTheMatrixNumber) {
  // The first pivot is too small, and a supernode of one column has no other to offer.
  const TestMatrix perturbed = matrix_from_rows(-2, {{0, 1}, {1, 0}});
  const TestMatrix sound = matrix_from_rows(-2, {{2, 1}, {1, 2}});
  Solver solver(perturbed);
  solver.max_fac_store = 2;
  solver.iparam(30) = 1;
  EXPECT_TRUE(solves(solver, perturbed, 13));
  EXPECT_EQ((std::array{solver.iparam(14), solver.iparam(7)}), (std::array{1, 2}));

  solver.matrix_number = 2;
  solver.set_matrix(sound);
  EXPECT_TRUE(solves(solver, sound, 23));
  EXPECT_EQ(solver.iparam(14) + solver.iparam(7), 0);

  solver.matrix_number = 1;
  solver.set_matrix(perturbed);
  EXPECT_TRUE(solves(solver, perturbed, 33));
  EXPECT_EQ(solver.iparam(7), 2);
  // A split solve gives no residual to judge, so it is refused where pivots were perturbed; the schedule of
  // iparam(34) leaves refinement as it was.
  for (const auto& [k, code, steps] : {std::tuple{26, -4, 0}, {34, 0, 2}}) {
    solver.iparam(k) = 1;
    EXPECT_EQ(solver.run(33), code);
    EXPECT_EQ(solver.iparam(7), steps);
    solver.iparam(k) = 0;
  }

  // A waiver lasts until the matrix is factored again.
  solver.iparam(14) = -1;
  for (const auto& [phase, steps] : {std::pair{33, 0}, {33, 0}, {23, 2}}) {
    EXPECT_EQ(solver.run(phase), 0);
    EXPECT_EQ((std::array{solver.iparam(14), solver.iparam(7)}), (std::array{steps / 2, steps}));
  }
}

}  // namespace
}  // namespace vost::test
