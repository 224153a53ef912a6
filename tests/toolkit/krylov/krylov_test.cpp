// The Krylov methods: what they all must do, and then the rules of each.
#include <limits>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// Serves as a start, as a spoilt entry and as the fill of an output vector. It compares unequal to
// everything, itself included, so a test of equality fails wherever one is left over.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The parameter is the name by which the solver is looked up. It also becomes the suffix of the
// test's name, so it may hold only letters, digits and underscores, and no name may occur twice.
class EveryMethod : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Krylov, EveryMethod,
                         testing::Values("PCG", "PCG2", "BICGSTAB", "QMR", "SQMR", "GMRES", "GMRESDR", "SYMMLQ",
                                         "MINRES"),
                         [](const auto& method) { return std::string(method.param); });

// The eigenvalues are 1 to 6, ten times each, and a polynomial of degree 6 vanishes at all of
// them, so in exact arithmetic six steps suffice for 60 unknowns. The margin of 1 allows for
// methods that count their last step differently.
TEST_P(EveryMethod, TakesAboutAStepForEachDistinctEigenvalue) {
  const System system(diagonal_matrix(60, [](int i) { return 1.0 + i % 6; }));
  EXPECT_NEAR(system.solve(GetParam()), 6, 1);
  EXPECT_LT(system.relres(), 1e-9);
}

// The badly scaled matrix takes thousands of steps without its diagonal.
TEST_P(EveryMethod, ConvergesWithAPreconditionerFromAnyStart) {
  TestMatrix a = poisson(12);
  // The diagonal runs through 5, 14, 104, 1004 and 10004, which spreads the eigenvalues widely
  // until a preconditioner evens them out.
  for (int i = 0; i < a.n(); ++i) a.set(i, i, 4 + std::pow(10.0, i % 5));
  const System system(a);
  const auto P = system.set_up(precon_mps_diag_create());
  const auto sweeps = system.set_up(precon_sor_create());
  // QMR gets the diagonal in both rounds, since it also applies the transpose of its
  // preconditioner. Making one side a std::string compares the text and not the pointers.
  const bool needs_transpose = GetParam() == std::string("QMR");
  for (struct precon* M : {P.get(), needs_transpose ? P.get() : sweeps.get()}) {
    // The starts are zero, a small one, a poor one and one of NaN. The last must not reach the
    // answer: the same bounds on steps and residual hold for it.
    for (const double start : {0.0, 1e-5, 7.0, kNan}) {
      vec_set(system.x, start);
      EXPECT_LT(system.solve(GetParam(), M, 1e-9), 25) << M->name << " from " << start;
      EXPECT_LT(system.relres(), 1e-6) << M->name << " from " << start;
    }
  }
}

TEST_P(EveryMethod, IsNotSpoiledByAnExactStartAnExactPreconditionerOrZero) {
  // Powers of two have exact reciprocals in binary, so the diagonal preconditioner is the inverse
  // without any rounding. One step is then enough, and the residual can be held to 1e-14.
  const System system(diagonal_matrix(8, [](int i) { return 1 << i; }));
  EXPECT_LE(system.solve(GetParam(), system.set_up(precon_mps_diag_create())), 1);
  EXPECT_LT(system.relres(), 1e-14);

  // x is set to ones before the product is formed, so b = A x and the run starts at its answer.
  // Its first residual is zero, and a method that divides by its norm unguarded would spoil x.
  smat_vecmul(system.b, system.A, vec_set(system.x, 1));
  system.solve(GetParam());
  EXPECT_LT(system.relres(), 1e-9);

  // With b = 0 a relative residual has a zero denominator. The answer must still be exactly 0,
  // after one step at most.
  vec_clear(system.b);
  vec_clear(system.x);
  EXPECT_LE(system.solve(GetParam()), 1);
  EXPECT_EQ(max_abs(dense(system.x)), 0);
}

TEST_P(EveryMethod, LeavesAFiniteIterateOnASingularSystem) {
  // The diagonal is (0, 1, 2) and b = e1 lies in the null space, so A b = 0 and the step length
  // b'b / b'A b would be 1 / 0. No x can reduce this residual, and x has to stay at 0.
  const System system(diagonal_matrix(3, [](int i) { return i; }));
  vec_clear(system.b)->v[0] = 1;
  system.solve(GetParam());
  EXPECT_EQ(max_abs(dense(system.x)), 0);
}

// A NaN spreads to every later step, and no test of convergence holds for it: a run that meets one ends there.
TEST_P(EveryMethod, EndsAtAValueThatIsNotFinite) {
  for (const char* spoilt : {"b", "A"}) {
    SCOPED_TRACE(spoilt);
    const System system(poisson(8));
    if (spoilt == std::string("b")) system.b->v[5] = kNan;
    // One stored value is enough: NaN times 0 is NaN, so a product with A carries it on even from
    // a zero vector.
    if (spoilt == std::string("A")) system.A->a[system.A->nnz / 2] = kNan;
    solver* const S = solver_new(GetParam());
    solver_set_maxiter(S, 300);
    const int steps = solver_solve(S, system.A, system.x, system.b);
    EXPECT_LE(steps, 2);
    // The record has to show the NaN. A finite figure here could be taken for a convergence.
    EXPECT_TRUE(std::isnan(S->relres)) << S->relres;
    solver_free(S);
  }
}

TEST(Krylov, SolvesUnsymmetricAndIndefiniteSystems) {
  for (const char* method : {"BICGSTAB", "QMR", "GMRES", "GMRESDR"}) {
    const System system(with_rotated_rows(grid_matrix(kGeneral, {9, 9}), 5));
    system.solve(method, system.set_up(precon_mps_diag_create()));
    EXPECT_LT(system.relres(), 1e-8) << method;
  }
  // With b = (0, g), the first Lanczos coefficient is 0.
  for (const char* method : {"SYMMLQ", "MINRES", "GMRES"}) {
    const System system(saddle_point_matrix(-2, {6, 6}, 9));
    // These 36 = 6 * 6 entries are the first block of b. What remains meets only the trailing zero
    // block in b'A b, which is therefore 0: a method that divides by that coefficient would fail
    // at once.
    std::fill_n(system.b->v, 36, 0.0);
    system.solve(method);
    EXPECT_LT(system.relres(), 1e-7) << method;
  }
}

TEST(Krylov, CountsItsStepsAtTheLimit) {
  // The tolerance of 1e-12 is out of reach in four steps, so the limit ends each run. BICGSTAB,
  // QMR and SQMR then return the limit plus one, the others the limit itself.
  const std::pair<const char*, int> counts[] = {{"PCG", 4},     {"PCG2", 4},   {"BICGSTAB", 5},
                                                {"QMR", 5},     {"SQMR", 5},   {"GMRES", 4},
                                                {"GMRESDR", 4}, {"SYMMLQ", 4}, {"MINRES", 4}};
  for (const auto& [method, count] : counts) EXPECT_EQ(System(poisson(10)).solve(method, nullptr, 1e-12, 4), count);
}

// The steps and the records of a fixed problem, as they are: a change to a method's recurrences, its stopping rule
// or the measure of its answer shows here. The records differ between processors in their last digits alone.
TEST(Krylov, TakesTheStepsAndLeavesTheRecordsThatItAlwaysHas) {
  // An empty kind means no preconditioner. The steps have to match exactly, the residual only
  // within a factor.
  struct Pinned {
    const char* method;
    const char* kind;
    int steps;
    double relres;
  };
  // Without a preconditioner GMRES and MINRES share their figures, 58 steps and 5.878e-11, because
  // on a symmetric matrix both minimise the residual over the same spaces.
  const Pinned pinned[] = {{"PCG", "", 58, 7.099e-11},      {"PCG", "ICHOL", 7, 4.655e-12},
                           {"BICGSTAB", "", 44, 2.741e-11}, {"BICGSTAB", "ICHOL", 5, 3.758e-14},
                           {"GMRES", "", 58, 5.878e-11},    {"GMRES", "ICHOL", 7, 9.001e-12},
                           {"MINRES", "", 58, 5.878e-11},   {"MINRES", "ICHOL", 7, 4.685e-12}};
  for (const Pinned& run : pinned) {
    const System system(poisson(16));
    const Precon P(*run.kind ? system.set_up(precon_new_by_name(run.kind)) : Precon(nullptr));
    solver* const S = solver_new(run.method);
    solver_set_precon(S, P);
    solver_set_epsilon(S, 1e-10);
    solver_set_maxiter(S, 500);
    const int steps = solver_solve(S, system.A, system.x, system.b);
    const std::string trace = std::string(run.method) + " with " + (*run.kind ? run.kind : "none");
    EXPECT_EQ(steps, run.steps) << trace;
    EXPECT_EQ(S->iterations, run.steps) << trace;
    // A residual near the rounding errors is one of them, and those change with the order of the sums.
    const double spread = run.relres > 1e-12 ? 1.01 : 4;
    // The larger of the two quotients bounds the deviation both ways. For 7.099e-11 it allows one
    // percent; for 3.758e-14 a factor of 4, so anything from about 9.4e-15 to 1.5e-13 passes.
    EXPECT_LT(std::max(S->relres / run.relres, run.relres / S->relres), spread) << trace << ": " << S->relres;
    // The figure of the test is in working precision, and off by rounding errors of some 1e-17.
    EXPECT_NEAR(S->relres, system.relres(), 1e-3 * S->relres + 1e-15) << trace;
    solver_free(S);
  }
}

// Without steps the start stays, and the record holds its residual.
TEST(Krylov, TakesNoStepWithALimitOfZero) {
  for (const char* method : {"GMRES", "GMRESDR", "MINRES"}) {
    const System system(poisson(8));
    solver* const S = solver_new(method);
    solver_set_maxiter(S, 0);
    solver_solve(S, system.A, system.x, system.b);
    EXPECT_EQ(max_abs(dense(system.x)), 0) << method;
    // At x = 0 the residual is b itself, and |b| / |b| is exactly 1.
    EXPECT_EQ(S->relres, 1) << method;
    solver_free(S);
  }
}

TEST(Krylov, AppliesEachCriterionAndReportsTheTrueResidual) {
  for (const auto method : {solve_pcg_param, solve_bicgstab_param, solve_qmr_param, solve_sqmr_right_param}) {
    for (const int criterion : {QIRA_SC_RELATIVE, QIRA_SC_ABSOLUTE, QIRA_SC_REDUCTION}) {
      const System system(poisson(12, -2));
      // Scaling b in place takes its norm away from 1; otherwise the absolute and the relative
      // criterion could hardly be told apart.
      const double b_norm = vec_euclid_norm(vec_scale(system.b, 1e3));
      vec_set(system.x, 1e6);
      // Each criterion is restated as a bound on |r| / |b|: |r| < 1e-4 becomes 1e-4 / |b|, and a
      // reduction by 1e-4 is taken from the start's own relative residual. So x must hold its poor
      // start before this line, and the constants must number the entries in this order.
      const double bound = 1e-4 * std::array{1.0, 1 / b_norm, system.relres()}[criterion];
      const Vec best(vec_new(system.x->n));
      solver S{};
      const int steps = method(system.A, system.x, best, system.b, nullptr, 99, 99, criterion, &S, 1e-4);
      EXPECT_EQ(steps, S.iterations);
      EXPECT_LT(S.relres, bound);
      // The lower bound shows that the run stopped at its own criterion. Under a much stricter one
      // it would go on and end far below.
      EXPECT_GT(S.relres, bound / 20);
      EXPECT_NEAR(system.relres() / S.relres, 1, method == solve_sqmr_right_param ? 0.3 : 1e-3);
      EXPECT_EQ(dense(best), dense(system.x));
    }
  }
}

// On an indefinite matrix the residual soon rises again.
TEST(Krylov, GivesUpWithoutImprovementAndKeepsTheBestIterate) {
  for (const auto method : {solve_pcg_param, solve_bicgstab_param, solve_qmr_param}) {
    TestMatrix a = poisson(12, 2.3);
    for (int i = 1; i < a.n(); ++i) a.set(i, i - 1, -1.5);
    const System system(a);
    const Vec best(vec_new(system.x->n));
    int steps = 0;
    // The patience is 0, so the first step without improvement ends the run, long before the limit
    // of 500.
    const std::string log =
        logged([&] { steps = method(system.A, system.x, best, system.b, nullptr, 500, 0, 0, nullptr, 1e-12); }, 2);
    EXPECT_LT(steps, 50);
    EXPECT_TRUE(contains(log, "No improvement in 1 steps.  Exitus.\n"));
    // x holds the last iterate, after the residual has risen, and best the one before the rise.
    // The two must therefore differ.
    EXPECT_LT(system.relres(best), system.relres());
  }
}

TEST(Krylov, LeavesBestAloneUntilAStepIsComplete) {
  const System system(poisson(4));
  for (const auto method : {solve_pcg_param, solve_bicgstab_param, solve_qmr_param}) {
    // The fill of 7 is a mark: with a limit of 0 no step is completed, so each entry must still be
    // 7, although the count returned is 1.
    const Vec best(vec_set(vec_new(16), 7));
    EXPECT_EQ(method(system.A, system.x, best, system.b, nullptr, 0, 0, QIRA_SC_RELATIVE, nullptr, 1e-8), 1);
    EXPECT_EQ(doubles(best), std::vector(16, 7.0));
  }
}

TEST(Krylov, LogsItsStartStepsAndEnd) {
  // With the diagonal (1, 3) and b = (1, 1), the first step length is 2 / 4 = 0.5. It leaves r =
  // (0.5, -0.5), half the norm of b, hence the rate of 0.500. Two distinct eigenvalues make the
  // second step the last.
  const System system(diagonal_matrix(2, [](int i) { return 1.0 + 2 * i; }));
  vec_set(system.b, 1);
  const std::string log = logged([&] { system.solve("PCG", Precon(precon_dummy_create())); });
  EXPECT_TRUE(contains(log,
                       "[PCG start (DUMMY prec.)]\n"
                       "Norm of RHS:       1.414214e+00\n"
                       "Residual norm:     1.414214e+00\n"
                       "[PCG step   1,  rel.res.: 5.000e-01,  rate: 0.500]\n"
                       "[PCG took "));
  EXPECT_TRUE(contains(log, " secs.,   2 its., rel. res.: "));
}

// With ILUT, M^-1 r meets the tolerance five steps in, and the true residual is 1.4 times above it: a claim within the
// tolerated drift, which a fresh start makes good with the steps left. The closing line names the figure it gives.
TEST(Gmres, StartsAfreshWhereItsClaimFallsShortOfTheTolerance) {
  const System system(poisson(20));
  const Precon P(precon_new_by_name("ILUT"));
  capture([&] { ASSERT_EQ(precon_setup(P, system.A), 1); });
  solver S{};
  std::string log;
  capture([&] {
    // The restart length of 100 is far above the 20 steps allowed below, so a fresh start within
    // this run cannot come from an ordinary restart.
    log = logged([&] { solve_gmres_param(system.A, system.x, nullptr, system.b, P, 500, 500, 0, 100, &S, 1e-10); });
  });
  EXPECT_LT(system.relres(), 1e-10);
  EXPECT_NEAR(S.relres, system.relres(), 1e-3 * system.relres());
  EXPECT_LT(S.iterations, 20);
  EXPECT_TRUE(contains(log, " its., prec. rel.res.: ")) << log;
}

TEST(Gmres, RestartsAndNoticesStagnation) {
  const System system(grid_matrix(kGeneral, {10, 10}));
  // The restart length is 3, so a count above 3 proves that the run went through at least one
  // restart.
  EXPECT_GT(solve_gmres_param(system.A, system.x, nullptr, system.b, nullptr, 500, 500, 0, 3, nullptr, 1e-10), 3);
  EXPECT_LT(system.relres(), 1e-10);

  // A cyclic shift makes no progress before step n.
  const System shift(with_rotated_rows(diagonal_matrix(20, [](int) { return 1.0; }), 1));
  vec_clear(shift.b)->v[0] = 1;
  // A patience of 5 ends the run at step 6. As the residual has not moved, x is still the start,
  // and the next call begins from the same place.
  EXPECT_EQ(solve_gmres_param(shift.A, shift.x, nullptr, shift.b, nullptr, 99, 5, 0, 30, nullptr, 1e-10), 6);
  // The restart length of 30 exceeds n = 20. A restart before step 20 would discard the space just
  // when it is needed in full, and the run would never get ahead.
  EXPECT_EQ(solve_gmres_param(shift.A, shift.x, nullptr, shift.b, nullptr, 99, 6, 0, 30, nullptr, 1e-10), 20);
}

TEST(Gmres, DeflationOvercomesTinyEigenvalues) {
  for (const bool complex_pairs : {false, true}) {
    // Five eigenvalues lie between 1e-3 and 5e-3, the other 595 run from 1 to 595. A restart drops
    // what the space has learnt of the small ones unless they are carried over.
    TestMatrix a = diagonal_matrix(600, [](int i) { return i < 5 ? 1e-3 * (i + 1) : i - 4.0; });
    for (int i = 0; i + 1 < a.n(); ++i) a.set(i, i + 1, i < 5 ? 1e-4 : 0.1);
    // Every second entry below the diagonal makes 2 by 2 blocks (d, 0.1; -10, d + 1), whose
    // eigenvalues are d + 0.5 with imaginary parts of about 0.87 either way. The five tiny
    // eigenvalues stay real.
    for (int i = 5; complex_pairs && i + 1 < a.n(); i += 2) a.set(i + 1, i, -10);
    const System system(a);
    const int steps = system.solve("GMRESDR", nullptr, 1e-9, 1000);
    EXPECT_GT(steps, 100);
    EXPECT_LT(steps, 600);
    EXPECT_LT(system.relres(), 2e-9);

    // Plain GMRES, restarted every 50 steps, gets as many steps as the deflated run needed and
    // stays above 1e-4.
    solve_gmres_param(system.A, vec_clear(system.x), nullptr, system.b, nullptr, steps, steps, 0, 50, nullptr, 1e-9);
    EXPECT_GT(system.relres(), 1e-4);
  }
}

struct SqmrRun {
  int steps, status;
  bool operator==(const SqmrRun&) const = default;
};

// Runs SQMR without a preconditioner and returns its count and status together. best starts as
// NaN, so its equality with x holds only if the run has written every entry, however it ended.
SqmrRun sqmr(const System& system, int limit, double tolerance = 1e-10, int no_improve = 25) {
  const Vec best(vec_set(vec_copy(nullptr, system.x), kNan));
  SqmrRun run{};
  run.steps = solve_sqmr_param(system.A, system.x, best, system.b, nullptr, limit, no_improve, &run.status, 0, nullptr,
                               tolerance);
  EXPECT_EQ(dense(best), dense(system.x));
  return run;
}

TEST(Sqmr, EveryVariantSolvesIndefiniteAndComplexSystems) {
  for (const int mtype : {-2, 6}) {
    const System system(grid_matrix(mtype, {8, 8}));
    const auto P = system.set_up(precon_diag_create());
    // Resets x after the check, so that the next variant has to find the answer itself and does
    // not start from its predecessor's.
    const auto check = [&](const char* variant) {
      EXPECT_LT(system.relres(), 1e-9) << variant << " on type " << mtype;
      vec_set(system.x, 0.01);
    };
    for (const auto variant : {solve_sqmr_param, solve_sqmr_param_drumo}) {
      // 7 is none of the codes expected here, so a 0 afterwards was written by the solver.
      int status = 7;
      variant(system.A, system.x, nullptr, system.b, P, 200, 25, &status, 0, nullptr, 1e-10);
      EXPECT_EQ(status, 0);
      check("with a status");
    }
    solve_sqmr_lo_param(&system.A->linop, system.x, nullptr, system.b, P, 200, 0, 0, nullptr, 1e-10);
    check("on an operator");
    if (mtype == 6) continue;
    solve_sqmr_right_param(system.A, system.x, nullptr, system.b, P, 200, 25, 0, nullptr, 1e-10);
    check("on the right");
  }
}

TEST(Sqmr, TheRightVariantReturnsTheIterateThatConverged) {
  // The diagonal runs from -2.5 to 1.5 in steps of 1, so it is indefinite but has no zero, and its
  // inverse exists. With that inverse as preconditioner a single step gives the answer, and x must
  // already include that step on return.
  const System system(diagonal_matrix(5, [](int i) { return i - 2.5; }));
  const auto exact = system.set_up(precon_diag_create());
  EXPECT_EQ(solve_sqmr_right_param(system.A, system.x, nullptr, system.b, exact, 9, 9, 0, nullptr, 1e-10), 1);
  EXPECT_LT(system.relres(), 1e-14);
}

TEST(Sqmr, SaysWhyItEnded) {
  const int needed = sqmr(System(poisson(8)), 100).steps;
  EXPECT_EQ(sqmr(System(poisson(8)), needed), (SqmrRun{needed, 0}));
  // One step less than needed ends at the limit with -100. The count is still the same, since it
  // is one above the limit.
  EXPECT_EQ(sqmr(System(poisson(8)), needed - 1), (SqmrRun{needed, -100}));
  EXPECT_EQ(sqmr(System(poisson(8)), 500, 1e-30, 5).status, -101);

  // With b = e1, A b = e2 is orthogonal to b, so the divisor b'A b of the first step is 0.
  const System swap(matrix_from_rows(-2, {{0, 1}, {1, 0}}));
  vec_clear(swap.b)->v[0] = 1;
  EXPECT_EQ(sqmr(swap, 9), (SqmrRun{1, -102}));
  const System isotropic(matrix_from_rows(6, {{2, 0}, {0, 3}}));
  // SQMR uses products without conjugation: for b = (1, i) they give 1 + i * i = 0 although b is
  // not zero, which is a breakdown of its own with its own code.
  vec_copy(isotropic.b, column_vec(from_rows({{1}, {Complex(0, 1)}}), true));
  EXPECT_EQ(sqmr(isotropic, 9), (SqmrRun{1, -103}));
}

TEST(Sqmr, EndsAtTheStartWithXAndBestSet) {
  const System system(poisson(4));
  EXPECT_EQ(sqmr(system, 0), (SqmrRun{0, 0}));
  // Even with no step allowed, x is overwritten with b. The run after it therefore starts from a
  // nonzero x, and b = 0 must bring that back to 0.
  EXPECT_EQ(dense(system.x), dense(system.b));
  vec_clear(system.b);
  EXPECT_EQ(sqmr(system, 9), (SqmrRun{0, 0}));
  EXPECT_EQ(max_abs(dense(system.x)), 0);
}

TEST(Callback, DecidesInPlaceOfTheTolerance) {
  // The variable is static because a lambda that captures nothing is needed to convert to a plain
  // function pointer.
  static double last_relres;
  SetIpoptCallbackFunction([](double b_norm, double r_norm, int, double*, double*, int step) {
    last_relres = r_norm / b_norm;
    return step == 7 ? 1 : 0;
  });
  int is_set = 0;
  ipopt_test_function_(&is_set);
  EXPECT_EQ(is_set, 1);
  for (const char* method : {"SQMR", "BICGSTAB"}) {
    const System system(poisson(10));
    // The tolerance of 0.9 is loose, yet the run goes on to step 7, where the callback first
    // returns nonzero.
    EXPECT_EQ(system.solve(method, nullptr, 0.9), 7);
    EXPECT_NEAR(system.relres(), last_relres, 1e-12);
  }
  const int n = 0, step = 7;
  const double norm = 1;
  int stops = 0;
  ipopt_terminate_(&n, nullptr, nullptr, &step, &norm, &norm, &stops);
  EXPECT_EQ(stops, 1);
  // The callback is global state. Left in place, it would decide the end of later runs in the same
  // process.
  SetIpoptCallbackFunction(nullptr);
}

TEST(Lanczos, ShiftsAndNamesItsReasonToStop) {
  const System shifted(poisson(8, 1.3));
  // The solver gets the unshifted matrix and the shift apart, while the residual is measured with
  // the matrix that has the shift built in.
  solve_symmlq_shift(smat_of(poisson(8)), shifted.x, shifted.b, nullptr, 300, nullptr, 1e-11, 1.3);
  EXPECT_LT(shifted.relres(), 1e-8);

  const auto ends_with = [](const System& system, const char* method, struct precon* P, int limit, const char* text) {
    const std::string log = logged([&] { system.solve(method, P, 1e-10, limit); });
    EXPECT_TRUE(contains(log, " " + std::string(method) + ": " + text + ".\n")) << log;
  };
  const System definite(poisson(6)), negative(poisson(6, 9)), unsymmetric(grid_matrix(kGeneral, {6, 6}));
  // For a multiple of the identity every b is an eigenvector, so the space is exhausted after one
  // vector and the answer b / 2 is exact.
  const System multiple_of_identity(diagonal_matrix(4, [](int) { return 2.0; }));
  vec_set(multiple_of_identity.b, 1);
  for (const auto& [method, texts] : {std::pair{"SYMMLQ", symmlq_msg}, std::pair{"MINRES", minres_msg}}) {
    ends_with(multiple_of_identity, method, nullptr, 99, texts[0]);
    EXPECT_LT(multiple_of_identity.relres(), 1e-15);
    EXPECT_LT(multiple_of_identity.reported_relres(method), 1e-15) << method;
    ends_with(definite, method, nullptr, 99, texts[2]);
    ends_with(definite, method, nullptr, 2, texts[6]);
    // The shift of 9 makes this diagonal negative, while both methods need a positive definite
    // preconditioner.
    ends_with(definite, method, negative.set_up(precon_diag_create()), 99, texts[9]);
  }
  ends_with(unsymmetric, "MINRES", nullptr, 99, minres_msg[7]);
  // A refusal leaves x = 0, and its closing line says so as the record does.
  const std::string refused = logged([&] { unsymmetric.solve("MINRES", nullptr, 1e-10, 99); });
  EXPECT_TRUE(contains(refused, "  0 its., rel. res.: 1.000000e+00]")) << refused;
  // The temporary System lives until the end of the full expression, so its matrix outlasts the
  // run that uses the preconditioner.
  ends_with(definite, "MINRES", System(grid_matrix(1, {6, 6})).set_up(precon_spaindiag_create()), 99, minres_msg[8]);
}

TEST(GaussSeidel, SweepsAreSolvesWithTheTriangles) {
  const System general(in_full(grid_matrix(2, {5, 4}))), upper(grid_matrix(2, {5, 4}));
  const Dense a = general.a.dense(), b = dense(general.b), start = random_vectors(2, a.rows, 1, 5);
  // A forward sweep in closed form: the lower triangle with the diagonal is solved against the
  // residual of the start. The backward sweep below does the same with the upper triangle, from
  // the result of the first.
  const Dense forward = start - dense_solve(masked(a, std::greater_equal()), a * start - b);
  const Dense both = forward - dense_solve(masked(a, std::less_equal()), a * forward - b);

  const Vec x = column_vec(start);
  gs_iter_from_to(general.A, x, general.b, 0, 7);
  // Rows from 7 on use the new values of rows 0 to 6, so the sweep in two parts must equal a whole
  // one.
  gs_iter_from_to(general.A, x, general.b, 7, a.rows);
  EXPECT_LT(relative_error(dense(x), forward), 1e-14);
  for (const System* system : {&general, &upper}) {
    sgs_iter(system->A, vec_copy(x, column_vec(start)), system->b);
    EXPECT_LT(relative_error(dense(x), both), 1e-14);
  }

  EXPECT_TRUE(printed([&] { general.solve("GS"); }).starts_with("[GS step   1, res.: "));
  EXPECT_LT(general.relres(), 1e-10);
}

// A row without a pivot is refused before any sweep, which would divide by zero; a value of b that is not finite ends
// the sweeps at once.
TEST(GaussSeidel, RefusesARowWithoutAPivotAndEndsAtAValueThatIsNotFinite) {
  const System system(in_full(grid_matrix(2, {5, 4})));
  // The entry stays in the structure with the value 0, so looking for a stored diagonal position
  // alone would not detect it.
  for (int k = system.A->ia[7]; k < system.A->ia[8]; ++k) {
    if (system.A->ja[k] == 7) system.A->a[k] = 0;
  }
  vec_set(system.x, 0.5);
  solver* const S = solver_new("GS");
  int steps = -1;
  const std::string log = logged([&] { capture([&] { steps = solver_solve(S, system.A, system.x, system.b); }); });
  EXPECT_EQ(steps, 0);
  EXPECT_TRUE(contains(log, "GS: row 7 stores no nonzero diagonal entry")) << log;
  EXPECT_EQ(doubles(system.x), std::vector(20, 0.5));
  EXPECT_GT(S->relres, 0.1);

  // The solver object is used again, so the NaN checked below must replace the finite residual of
  // the refused run.
  const System spoilt(in_full(grid_matrix(2, {5, 4})));
  spoilt.b->v[3] = kNan;
  capture([&] { steps = solver_solve(S, spoilt.A, spoilt.x, spoilt.b); });
  EXPECT_EQ(steps, 0);
  EXPECT_TRUE(std::isnan(S->relres));
  EXPECT_EQ(max_abs(dense(spoilt.x)), 0);
  solver_free(S);
}

TEST(SolverObject, FindsMethodsByNameAndKeepsTheResults) {
  solver* S = nullptr;
  EXPECT_TRUE(contains(logged([&] { S = solver_new("none"); }), "ERROR: Solver `none' unknown, using BICGSTAB!\n"));
  // The number returned is the position in the table counted from 1, whatever the case of the
  // name: qmr gives 3 and is methods[2]. An unknown or null name gives 0 and leaves the method as
  // it was.
  EXPECT_EQ(solver_set_method_by_name(S, "Minres"), 11);
  EXPECT_EQ(solver_set_method_by_name(S, "qmr"), 3);
  EXPECT_EQ(solver_set_method_by_name(S, "none"), 0);
  EXPECT_EQ(solver_set_method_by_name(S, nullptr), 0);
  EXPECT_EQ(S->solve, solve_qmr);
  EXPECT_EQ(S->method, &methods[2]);

  const System system(poisson(8));
  solver_set_maxiter(S, 3);
  // The history takes its length from the limit, so the limit has to be set first.
  EXPECT_EQ(solver_set_residual_history(S)->n, 3u);
  EXPECT_EQ(solver_solve(S, system.A, system.x, system.b), 4);
  EXPECT_NEAR(S->relres, system.relres(), 1e-12);
  EXPECT_EQ(dense(S->history), Dense(4, 1));
  solver_free(S);
  // This name ends the process with code 1, so the call runs in a child process and the test can
  // go on.
  EXPECT_EXIT(system.solve("QMRPACK"), testing::ExitedWithCode(1), "");

  EXPECT_TRUE(contains(logged([&] { S = solver_new(nullptr); }), "ERROR: Solver `(null)' unknown, using BICGSTAB!\n"));
  EXPECT_EQ(S->solve, solve_bicgstab);
  solver_free(S);
}

TEST(VectorDump, WritesTheRealPartsAndThenTheImaginaryParts) {
  const Vec v(vec_set_cpx(vec_new_cpx(1), 0.5, -2));
  EXPECT_EQ(vec_save_debug(v, 1, "v.txt"), 1);
  std::ostringstream text;
  text << std::ifstream("v.txt").rdbuf();
  // Each number is padded to 24 characters, so a positive one has two leading spaces and a
  // negative one has one.
  EXPECT_EQ(text.str(), "  5.0000000000000000e-01\n complex values \n -2.0000000000000000e+00\n");
  EXPECT_EQ(vec_save_debug(v, 1, "no/such/folder"), 0);
}

}  // namespace
}  // namespace vost::test
