// The iterative mode, through the solver's entry and through the toolkit's own.
#include "QIRA/solver_fixtures.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

// With levels so small that MILDLT is no direct solve.
struct Iterative : Solver {
  // The values are set here, before a test's own lines, so a test can still replace them.
  explicit Iterative(const TestMatrix& a) : Solver(a, 1, Mode::kIterative) {
    dparam(3) = 50;
    dparam(8) = 5;
  }

  // Returns the error code, for tests that expect a failure or look at the solution later.
  int start(const Dense& rhs, int phase = 13) {
    set_rhs(rhs);
    return run(phase);
  }
};

double relres(const TestMatrix& a, const Dense& x, const Dense& b) { return two_norm(b - a * x) / two_norm(b); }

const Grid kCube{10, 10, 10};

TestMatrix convection_diffusion() {
  TestMatrix a = laplacian_matrix(kGeneral, kCube);
  for (int i = 0; i < a.n(); ++i) {
    // Adds 0.6 right of the diagonal and takes 0.6 away left of it, so an off-diagonal pair of -1
    // would become -0.4 and -1.6. The pattern stays symmetric and the values do not. The row is
    // copied, because set changes the matrix during the loop.
    for (const auto& [j, value] : TestMatrix::Row(a.row(i))) a.set(i, j, value + 0.6 * ((j > i) - (j < i)));
  }
  return a;
}

TEST(IterativeMode, SolvesItsThreeTypesAndReportsTheTrueResidual) {
  const TestMatrix indefinite = laplacian_matrix(-2, kCube, 0.6);
  const std::tuple<TestMatrix, int, int> cases[] = {{indefinite, 0, 2},
                                                    {indefinite, 1, 4},
                                                    {indefinite, 2, 2},
                                                    {saddle_point_matrix(-2, kCube, 300), 0, 2},
                                                    {saddle_point_matrix(6, kCube, 300), 0, 2},
                                                    {convection_diffusion(), 0, 2},
                                                    {convection_diffusion(), 2, 2}};
  for (const auto& [a, method, ordering] : cases) {
    SCOPED_TRACE(testing::Message() << a.mtype() << " " << a.n() << " " << method);
    Iterative s(a);
    s.iparam(42) = method;
    s.iparam(2) = ordering;
    // Only method 1 prints, so the check of the log below sees both a silent run and a talking
    // one.
    s.message_level = method % 2;
    const Dense b = random_vectors(a.mtype(), a.n());
    const double residual = relres(a, s.solve(b), b);
    // GMRES tests the preconditioned residual.
    EXPECT_LT(residual, method == 2 ? 1e-4 : 2e-6);
    // The reported figure must agree with a residual computed here from the matrix, not just be
    // small.
    EXPECT_NEAR(s.dparam(34), residual, 1e-12);
    // More than one step shows that the preconditioner was not simply a direct solve.
    EXPECT_TRUE(s.dparam(35) > 1 && s.dparam(35) < 60) << s.dparam(35);
    // The caller's column indices must come back as they were given.
    EXPECT_EQ(s.matrix.ja, a.stored().ja);
    EXPECT_EQ(log_text().empty(), s.message_level == 0);
  }
}

// The last level goes to the direct solver, which computes a scaling afresh only for the types that have one.
TEST(IterativeMode, AsksForAFreshScalingOnlyWhereTheTypeHasOne) {
  for (const int mtype : {6, -2}) {
    for (const int pivoting : {2, 3}) {
      const TestMatrix a = saddle_point_matrix(mtype, kCube, 300);
      Solver s(a, 1, Mode::kIterative);
      s.iparam(21) = pivoting;
      const Dense b = random_vectors(mtype, a.n());
      EXPECT_LT(relres(a, s.solve(b), b), 2e-6) << mtype << " " << pivoting;
      // The setting belongs to the caller and must not come back changed by what the last level
      // asks for.
      EXPECT_EQ(s.iparam(21), pivoting);
    }
  }
}

TEST(IterativeMode, SeveralLevelsTakeLessRoomThanTheDirectFactor) {
  const TestMatrix a = laplacian_matrix(-2, kCube, 0.6);
  Solver direct(a);
  Iterative s(a);
  // The direct solver needs only its analysis to report iparam(18), the iterative one its
  // factorization too.
  ASSERT_EQ(direct.run(11) + s.run(12), 0);
  // With a single level, the comparison below would say nothing about several.
  EXPECT_GT(static_cast<mildlt_info*>(precon->state)->n_levels, 1);
  EXPECT_LT(s.iparam(18), direct.iparam(18));
}

TEST(IterativeMode, PhasesWithNewValuesKeepTheFiguresRight) {
  Iterative s(laplacian_matrix(-2, kCube, 0.6));
  // These two values go with the checks below: no iterations, and an inertia and determinant that
  // match the eigenvalues, which a factor with dropped entries could not promise.
  s.dparam(5) = 0;
  s.dparam(7) = 1e12;
  s.iparam(6) = 1;
  // Taken before the first run, to compare the inputs with after each phase.
  const std::array settings = s.iparams;
  const Dense b = random_vectors(-2, 1000);
  ASSERT_EQ(s.run(11), 0);
  // With only the analysis, the direct solver factors the whole matrix on demand.
  EXPECT_LT(relres(laplacian_matrix(-2, kCube, 0.6), s.solve(b, 33), b), 1e-9);
  // Each case is a shift, a phase and the value of iparam(1). The phases factor alone, factor and
  // solve, or start again from the analysis; the solve in phase 33 then has to use the new values.
  for (const auto& [shift, phase, own_settings] : {std::tuple{0.6, 22, 1}, {1.4, 23, 1}, {1.4, 22, 0}, {0.3, 12, 0}}) {
    const TestMatrix a = laplacian_matrix(-2, kCube, shift);
    s.set_matrix(a);
    s.iparam(1) = own_settings;
    ASSERT_EQ(s.start(b, phase), 0);
    EXPECT_LT(relres(a, s.solve(b, 33), b), 1e-9);
    EXPECT_EQ(s.dparam(35), 0);

    int negative = 0;
    double log_det = 0;
    for (const double eigenvalue : laplacian_eigenvalues(kCube, shift)) {
      negative += eigenvalue < 0;
      // Adds logarithms, as the product of 1000 eigenvalues could leave the range of a double.
      log_det += std::log(std::abs(eigenvalue));
    }
    // Every eigenvalue that is not negative counts as positive, so the shifts must avoid an
    // eigenvalue of 0.
    EXPECT_EQ((Ints{s.iparam(14), s.iparam(22), s.iparam(23)}), (Ints{0, 1000 - negative, negative}));
    EXPECT_NEAR(s.dparam(33), log_det, 1e-7);
    // iparam counts from 1 and the saved array from 0. The inputs must survive even where
    // iparam(1) is 0.
    for (const int input : {3, 6, 12, 32, 33}) EXPECT_EQ(s.iparam(input), settings[input - 1]);
  }
  EXPECT_EQ(s.run(-1), 0);
  EXPECT_EQ(precon, nullptr);
}

TEST(IterativeMode, SolvesEveryColumnAndReportsFailures) {
  for (const TestMatrix& a : {laplacian_matrix(-2, kCube, 0.6), convection_diffusion()}) {
    for (const int method : {0, 2}) {
      Iterative s(a);
      s.iparam(42) = method;
      s.dparam(2) = 1e-10;
      // The first column is 0, so any failure is a later one's.
      const Dense b = masked(random_vectors(a.mtype(), a.n(), 3), [](int, int j) { return j > 0; });
      EXPECT_LT(max_abs(b - a * s.solve(b)), 1e-7);
      // Two steps are too few for the tolerance of 1e-10. Phase 33 keeps the preconditioner of the
      // solve before, so only the limit can make this one fail.
      s.dparam(1) = 2;
      EXPECT_EQ(s.start(b, 33), -100);
      EXPECT_GT(s.dparam(34), 1e-6);
    }
  }
}

// A run cut short leaves its last iterate in x and its best one in b: the figure is that of the one returned.
TEST(IterativeMode, TheResidualIsThatOfTheReturnedSolution) {
  const TestMatrix a = convection_diffusion();
  const Dense b = random_vectors(kGeneral, a.n());
  for (const int limit : {3, 4, 5, 7}) {
    for (const int overwrite : {0, 1}) {
      Iterative s(a);
      s.dparam(1) = limit;
      // A weak preconditioner, so that each of the limits is reached before convergence.
      s.dparam(5) = 0.3;
      s.dparam(7) = 1;
      s.iparam(6) = overwrite;
      EXPECT_EQ(s.start(b), -100);
      // A quotient, because the residuals of runs cut short differ widely in size.
      EXPECT_NEAR(s.dparam(34) / relres(a, s.solution(), b), 1, 1e-10) << limit << " " << overwrite;
    }
  }
}

TEST(IterativeMode, AWildStartDoesNotSpoilTheSolution) {
  const TestMatrix a = laplacian_matrix(-2, {6, 6, 6});
  const Dense b = random_vectors(-2, a.n());
  for (const int method : {0, 1, 2}) {
    Iterative s(a);
    s.iparam(42) = method;
    s.set_rhs(b);
    // Rounding at 1e17 is about 10 in a double, so a solve that started from these values could
    // keep errors of that size in x.
    for (int i = 0; i < a.n(); ++i) s.x[i] = 1e17 * std::sin(i);
    EXPECT_EQ(s.run(13), 0);
    EXPECT_LT(relres(a, s.solution(), b), 1e-5) << method;
  }
}

// The perturbed pivot makes M^-1 b huge, beside which any preconditioned residual is small.
TEST(IterativeMode, AnUnsolvableSystemIsNeverASuccess) {
  for (const int mtype : {-2, 6, kGeneral}) {
    for (const int method : {0, 1, 2}) {
      // The second row is 3 times the first, so b would need 9 where it has -1. Moreover A b = 0,
      // as 3 - 3 = 0 and 9 - 9 = 0: b is orthogonal to all that A x can reach, and no x has a
      // relative residual below 1.
      Iterative s(matrix_from_rows(mtype, {{1, 3, 0}, {3, 9, 0}, {0, 0, 2}}));
      s.iparam(42) = method;
      EXPECT_LT(s.start(from_rows({{3}, {-1}, {0}})), 0) << mtype << " " << method << " " << s.dparam(34);
    }
  }
}

TEST(IterativeMode, TheReleaseNeedsOnlyIparam) {
  Iterative s(grid_matrix(-2, {4, 4}));
  ASSERT_EQ(s.run(12), 0);
  const int phase = -1;
  // Starts at 1, so that the 0 checked below must have been written by the call.
  int error = 1;
  vostrel(s.handle.data(), nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          s.iparams.data(), nullptr, nullptr, nullptr, &error, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(precon, nullptr);
}

TEST(IterativeMode, AnotherMatrixGetsAPreconditionerOfItsOwn) {
  // The last three have the same order but different types, so a preconditioner cannot be matched
  // to its matrix by order alone.
  const TestMatrix matrices[] = {grid_matrix(-2, {9, 9}), grid_matrix(-2, {12, 12}), grid_matrix(6, {12, 12}),
                                 grid_matrix(kGeneral, {12, 12})};
  Iterative owner(matrices[0]);
  for (const int phase : {23, 33}) {
    for (const TestMatrix& a : matrices) {
      Iterative s(a);
      const Dense b = random_vectors(a.mtype(), a.n());
      // Puts the preconditioner of the 9 by 9 grid in the global place just before s solves for
      // another matrix.
      if (&a != matrices) owner.run(12);
      EXPECT_LT(relres(a, s.solve(b, phase), b), 2e-6);
      // Only the first matrix in phase 33 finds none there and must leave none, while still being
      // solved.
      EXPECT_EQ(precon == nullptr, &a == matrices && phase == 33);
    }
  }
}

TEST(IterativeMode, RefusesWhatItCannotSolve) {
  // Gives the printed text of a run that must return -1, after spoil has damaged a valid system of
  // order 16.
  const auto refusal = [](int mtype, auto&& spoil) {
    Iterative s(grid_matrix(mtype, {4, 4}));
    s.iparam(32) = 1;
    spoil(s);
    return printed([&] { EXPECT_EQ(s.start(random_vectors(mtype, 16)), -1); });
  };
  const std::string inconsistent = "\n IterativeQiraScalar: Matrix not consistent!";
  for (const int mtype : {1, 3, 4, -4, 13}) EXPECT_EQ(refusal(mtype, [](Solver&) {}), inconsistent);
  // Columns count from 1, so 0 and 17 fall outside the order of 16, while 2 is in range but stands
  // where the first row has its diagonal.
  for (const int column : {0, 2, 17}) {
    EXPECT_EQ(refusal(-2, [&](Solver& s) { s.matrix.ja[0] = column; }), inconsistent);
  }
  EXPECT_EQ(refusal(kGeneral, [](Solver& s) { s.matrix.ia[3] = 9999; }), inconsistent);
  EXPECT_TRUE(contains(refusal(6, [](Solver& s) { s.iparam(42) = 1; }), "Solver type unfeasible"));
  // A phase that asks for nothing known here is no error.
  EXPECT_EQ(Iterative(grid_matrix(-2, {4, 4})).run(5), 0);
}

// A call of the toolkit's entry, from x = 0.
struct ToolkitCall {
  explicit ToolkitCall(const TestMatrix& a) : stored(a.stored()), b(pack(random_vectors(-2, a.n()), -2)), x(a.n()) {
    InitQiraPars(0, &pars);
  }
  // The preconditioner is global, so each call releases it before the next test.
  ~ToolkitCall() { run(-1); }

  int run(int phase) {
    int unused;
    double log_det;
    return IterativeQiraScalar(3, &pars, stored.n, 0, stored.mtype, stored.ia.data(), stored.ja.data(), stored.a.data(),
                               b.data(), phase, 0, x.data(), &info, &expected_negatives, &unused, &unused, &negatives,
                               &log_det, &unused, &residual, &steps);
  }

  StoredMatrix stored;
  Doubles b, x;
  qira_pars pars{};
  qira_info info{};
  int expected_negatives = 0, negatives = 0, steps = 0;
  // Starts at 1, so that a run which never writes it fails the check for a small residual.
  double residual = 1;
};

TEST(IterativeQiraScalar, RunsEveryMethodAndEveryKind) {
  const std::pair<int, int> cases[] = {
      {QIRA_SOLVER_PCG, QIRA_PRECON_NONE},      {QIRA_SOLVER_PCG, QIRA_PRECON_ILDLT_PM},
      {QIRA_SOLVER_SQMR, QIRA_PRECON_DIAG},     {QIRA_SOLVER_QMR, QIRA_PRECON_ILDLT_BK},
      {QIRA_SOLVER_SQMR, QIRA_PRECON_AUGBLOCK}, {QIRA_SOLVER_BICGSTAB, QIRA_PRECON_MPS_DIAG},
      {QIRA_SOLVER_GMRES, QIRA_PRECON_ILUT},    {QIRA_SOLVER_GMRESDR, QIRA_PRECON_ILUC}};
  for (const auto& [method, kind] : cases) {
    SCOPED_TRACE(kind);
    // The test relies on the order of the kinds: from QIRA_PRECON_ILUT on, they get a general
    // matrix.
    ToolkitCall call(kind == QIRA_PRECON_AUGBLOCK ? saddle_point_matrix(-2, {7, 7}, 10)
                                                  : laplacian_matrix(kind >= QIRA_PRECON_ILUT ? kGeneral : -2, {9, 9}));
    SetQiraPars(&call.pars, method, 200, 25, 20, 0, 0, 0, kind, 4, 0, 1, 1e-7, 0.01);
    // Phase 23 factors once more over the result of phase 12, then solves.
    EXPECT_EQ(call.run(12) + call.run(23), 0);
    EXPECT_LT(call.residual, 1e-5);
    EXPECT_EQ(call.info.iterations, call.steps);
    EXPECT_EQ(call.info.factor_nnz > 0, kind == QIRA_PRECON_ILDLT_PM);
    EXPECT_GT(call.info.memory_kb, 0);
    // The solver changes the message level while it works and must put it back.
    EXPECT_EQ(qira_debug_get_level(), 1);
  }
}

TEST(IterativeQiraScalar, RefusalsAndFailedSetupsSolveNothing) {
  const std::tuple<int qira_pars::*, int, int, const char*> cases[] = {
      {&qira_pars::stopping_criterion, 3, -1, "Stopping criterion unknown."},
      {&qira_pars::fill_max_mode, 1, -1, "fill_max_mode unknown."},
      {&qira_pars::solver_type, 6, -1, "Solver type unfeasible"},
      {&qira_pars::precon_type, 4, -1, "Preconditioner unfeasible"},
      {&qira_pars::precon_type, QIRA_PRECON_ILUC, -4, ""}};
  for (const auto& [field, value, result, message] : cases) {
    ToolkitCall call(grid_matrix(-2, {4, 4}));
    call.pars.*field = value;
    EXPECT_TRUE(contains(printed([&, result = result] { EXPECT_EQ(call.run(13), result); }), message));
    // x began as zeros and must still be so, even where the setup itself failed.
    EXPECT_EQ(call.x, Doubles(16));
  }
}

TEST(IterativeQiraScalar, SnapsANearlyExpectedInertia) {
  TestMatrix a(-2, 2001);
  for (int i = 0; i < a.n(); ++i) a.set(i, i, -1);
  ToolkitCall call(a);
  // The matrix has 2001 negative eigenvalues. An expected 2003, 2 more, is reported as expected;
  // 2004, 3 more, is not, nor is 1999, which is 2 fewer. With min_level_size at the order of 2001,
  // even 2003 gives the true count.
  for (const auto& [expected, min_level_size, reported] :
       {std::tuple{2003, 50, 2003}, {2004, 50, 2001}, {1999, 50, 2001}, {2003, 2001, 2001}}) {
    call.expected_negatives = expected;
    call.pars.min_level_size = min_level_size;
    EXPECT_EQ(call.run(12), 0);
    EXPECT_EQ(call.negatives, reported);
  }
}

}  // namespace
}  // namespace vost::test
