// The iterative mode, through the solver's entry and through the toolkit's own.
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/solver.h"
#include "toolkit/solver_fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

// With levels so small that MILDLT is no direct solve.
struct Iterative : Solver {
  explicit Iterative(const TestMatrix& a) : Solver(a, 1, Mode::kIterative) {
    dparam(3) = 50;
    dparam(8) = 5;
  }

  // vostrelinit leaves the other types to the direct solver. By hand, with the settings of the three that it does not.
  Iterative& by_hand() {
    iparam(32) = 1;
    std::ranges::copy(std::initializer_list<double>{300, 1e-6, 50, 10, 0.01, 0.005, 10, 5, 25}, dparams.begin());
    return *this;
  }

  int start(const Dense& rhs, int phase = 13) {
    set_rhs(rhs);
    return run(phase);
  }
};

double relres(const TestMatrix& a, const Dense& x, const Dense& b) { return two_norm(b - a * x) / two_norm(b); }

const Grid kCube{10, 10, 10};

TestMatrix convection_diffusion(Grid grid = kCube) {
  TestMatrix a = laplacian_matrix(kGeneral, grid);
  for (int i = 0; i < a.n(); ++i) {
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
    s.message_level = method % 2;
    const Dense b = random_vectors(a.mtype(), a.n());
    const double residual = relres(a, s.solve(b), b);
    // GMRES tests the preconditioned residual.
    EXPECT_LT(residual, method == 2 ? 1e-4 : 2e-6);
    EXPECT_NEAR(s.dparam(34), residual, 1e-12);
    EXPECT_TRUE(s.dparam(35) > 1 && s.dparam(35) < 60) << s.dparam(35);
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
      EXPECT_EQ(s.iparam(21), pivoting);
    }
  }
}

TEST(IterativeMode, SeveralLevelsTakeLessRoomThanTheDirectFactor) {
  const TestMatrix a = laplacian_matrix(-2, kCube, 0.6);
  Solver direct(a);
  Iterative s(a);
  ASSERT_EQ(direct.run(11) + s.run(12), 0);
  EXPECT_GT(static_cast<mildlt_info*>(precon->state)->n_levels, 1);
  EXPECT_LT(s.iparam(18), direct.iparam(18));
}

TEST(IterativeMode, PhasesWithNewValuesKeepTheFiguresRight) {
  Iterative s(laplacian_matrix(-2, kCube, 0.6));
  s.dparam(5) = 0;
  s.dparam(7) = 1e12;
  s.iparam(6) = 1;
  const std::array settings = s.iparams;
  const Dense b = random_vectors(-2, 1000);
  ASSERT_EQ(s.run(11), 0);
  // With only the analysis, the direct solver factors the whole matrix on demand.
  EXPECT_LT(relres(laplacian_matrix(-2, kCube, 0.6), s.solve(b, 33), b), 1e-9);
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
      log_det += std::log(std::abs(eigenvalue));
    }
    EXPECT_EQ((Ints{s.iparam(14), s.iparam(22), s.iparam(23)}), (Ints{0, 1000 - negative, negative}));
    EXPECT_NEAR(s.dparam(33), log_det, 1e-7);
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
      s.dparam(1) = 2;
      EXPECT_EQ(s.start(b, 33), -100);
      EXPECT_GT(s.dparam(34), 1e-6);
    }
  }
}

// Two steps of BiCGSTAB with a weak preconditioner, on a Laplacian shifted deep into its spectrum, end far above the
// residual of x = 0. The best answer found is then x = 0, or the caller's start where that is better, and the figure
// and the line are of that answer.
TEST(IterativeMode, ARunCutShortReturnsNoWorseThanItsStartOrZero) {
  const TestMatrix a = laplacian_matrix(-2, kCube, 3.1);
  const Dense exact = random_vectors(-2, a.n());
  const Dense b = a * exact;
  for (const double start : {0.0, 0.9}) {
    SCOPED_TRACE(start);
    Iterative s(a);
    s.iparam(42) = 1;
    s.dparam(1) = 2;
    s.dparam(5) = 0.3;
    s.dparam(7) = 1;
    s.set_rhs(b);
    for (std::size_t k = 0; k < s.x.size(); ++k) s.x[k] = start * exact.values[k].real();
    const double from_start = start == 0 ? 1 : relres(a, unpack(s.x, a.n(), 1), b);
    s.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(s.run(13), -100); });
    const double reached = relres(a, s.solution(), b);
    EXPECT_LE(reached, from_start);
    EXPECT_NEAR(s.dparam(34), reached, 1e-10 * reached);
    char line[120];
    std::snprintf(line, sizeof line, "relative residual %.3e above the tolerance", reached);
    EXPECT_TRUE(printed.err.find(line) != std::string::npos) << printed.err;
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
      s.dparam(5) = 0.3;
      s.dparam(7) = 1;
      s.iparam(6) = overwrite;
      EXPECT_EQ(s.start(b), -100);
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
    for (int i = 0; i < a.n(); ++i) s.x[i] = 1e17 * std::sin(i);
    EXPECT_EQ(s.run(13), 0);
    EXPECT_LT(relres(a, s.solution(), b), 1e-5) << method;
  }
}

// The perturbed pivot makes M^-1 b huge, beside which any preconditioned residual is small.
TEST(IterativeMode, AnUnsolvableSystemIsNeverASuccess) {
  for (const int mtype : {-2, 6, kGeneral}) {
    for (const int method : {0, 1, 2}) {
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
  int error = 1;
  vostrel(s.handle.data(), nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          s.iparams.data(), nullptr, nullptr, nullptr, &error, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(precon, nullptr);
}

TEST(IterativeMode, AnotherMatrixGetsAPreconditionerOfItsOwn) {
  const TestMatrix matrices[] = {grid_matrix(-2, {9, 9}), grid_matrix(-2, {12, 12}), grid_matrix(6, {12, 12}),
                                 grid_matrix(kGeneral, {12, 12})};
  Iterative owner(matrices[0]);
  for (const int phase : {23, 33}) {
    for (const TestMatrix& a : matrices) {
      Iterative s(a);
      const Dense b = random_vectors(a.mtype(), a.n());
      if (&a != matrices) owner.run(12);
      EXPECT_LT(relres(a, s.solve(b, phase), b), 2e-6);
      EXPECT_EQ(precon == nullptr, &a == matrices && phase == 33);
    }
  }
}

// Row `row` without its entries, which the direct road allows, and the toolkit does not.
void empty_row(StoredMatrix& m, int row) {
  const int begin = m.ia[row] - 1, end = m.ia[row + 1] - 1;
  m.ja.erase(m.ja.begin() + begin, m.ja.begin() + end);
  m.a.erase(m.a.begin() + begin, m.a.begin() + end);
  for (int i = row + 1; i <= m.n; ++i) m.ia[i] -= end - begin;
}

// At message level 1 a refusal says why on standard error, as any call that fails does. The toolkit's line for what
// it refuses, a matrix or a method, stays on standard output, at every level.
TEST(IterativeMode, RefusesWhatItCannotSolveAndSaysWhy) {
  struct Case {
    int mtype;
    std::function<void(Solver&)> spoil;
    std::string out;  // at every message level
    std::string err;  // at message level 1
  };
  const std::string inconsistent = "\n IterativeQiraScalar: Matrix not consistent!";
  const std::string mode = "[VOSTREL] *** error vostrel: iterative mode: ";
  const auto check = [](int detail, const std::string& lines) {
    return "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= " + std::to_string(detail) + "\n" +
           lines;
  };
  const std::string malformed = "[VOSTREL] *** Input check: ia and ja are malformed in row ";
  const auto nothing = [](Solver&) {};
  std::vector<Case> cases = {
      {-2, [](Solver& s) { s.matrix.ja[0] = 0; }, inconsistent,
       check(12, malformed + "1\nCSR column index out-of-bounds; first error at position 1 (index: 0); ia and ja count "
                             "from 1\n")},
      {-2, [](Solver& s) { s.matrix.ja[0] = 2; }, inconsistent,
       check(12, malformed + "1\nColumn indices in row 1 not strictly increasing\n")},
      {-2, [](Solver& s) { s.matrix.ja[0] = 17; }, inconsistent,
       check(12, malformed + "1\nCSR column index out-of-bounds; first error at position 1 (index: 17)\n")},
      {kGeneral, [](Solver& s) { s.matrix.ia[3] = 9999; }, inconsistent,
       check(12, malformed + "5\nCSR pointer array not monotonic; first error at row index 5\n")},
      {kGeneral, [](Solver& s) { empty_row(s.matrix, 6); }, inconsistent,
       mode + "row 7 holds no entry, so A is singular\n"},
      {-2, [](Solver& s) { s.b.clear(); }, "",
       check(16, "[VOSTREL] *** Input check: b is null, and phase 13 needs it\n")},
      {-2, [](Solver& s) { s.x.clear(); }, "",
       check(16, "[VOSTREL] *** Input check: x is null, and phase 13 needs it\n")},
      {-2, [](Solver& s) { s.nb = 0; }, "",
       check(9,
             "[VOSTREL] *** Input check: nb_new  0  ido 13 are incompatible\n"
             "[VOSTREL] *** Input check: nb, the number of right-hand sides, must be at least 1 in a phase that "
             "solves\n")},
      {2, [](Solver& s) { s.matrix.mtype = 99; }, "",
       check(15, "[VOSTREL] *** Input check: matrix_type_new 99 (out of bounds)\n")},
      {6, [](Solver& s) { s.iparam(42) = 1; },
       "\n IterativeQiraScalar: Solver type unfeasible for scalar iterative solver.",
       mode + "iparam(42) 1 chooses a method for real values; for type 6, 0 chooses SQMR\n"},
  };
  for (const int mtype : {1, 3, 4, -4, 13}) {
    cases.push_back({mtype, nothing, inconsistent,
                     mode + "it takes the types -2, 2, 6 and 11, not " + std::to_string(mtype) +
                         ": set iparam(32) to 0 for the direct solver\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    for (const int level : {0, 1}) {
      Iterative s(grid_matrix(c.mtype, {4, 4}));
      s.by_hand();
      s.set_rhs(random_vectors(c.mtype, 16));
      c.spoil(s);
      s.message_level = level;
      const Printed printed = capture([&] { EXPECT_EQ(s.run(13), -1); });
      EXPECT_EQ(printed.out, c.out);
      EXPECT_EQ(printed.err, level == 1 ? c.err : "");
    }
  }
  // The type that vostrelinit leaves to the direct solver, but which is real symmetric too, is served.
  EXPECT_EQ(Iterative(grid_matrix(2, {4, 4})).by_hand().start(random_vectors(2, 16)), 0);
  EXPECT_EQ(Iterative(grid_matrix(-2, {4, 4})).run(5), -7) << "an unknown phase, as in the direct solver";
}

TestMatrix scaled(const TestMatrix& a, double factor) {
  TestMatrix result = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) result.set(i, j, factor * value);
  }
  return result;
}

// The matrix of the system that iparam(12) asks for: A^T, not conjugated, unless it is 0 or -1.
Dense asked_matrix(const TestMatrix& a, int transpose) {
  return transpose == 0 || transpose == -1 ? a.dense() : transposed(a.dense());
}

// The largest of the columns' relative residuals, computed without the library.
double worst_relres(const Dense& a, const Dense& x, const Dense& b) {
  double worst = 0;
  for (int j = 0; j < b.cols; ++j) {
    const Dense column = b.block(0, j, b.rows, 1);
    worst = std::max(worst, two_norm(column - a * x.block(0, j, x.rows, 1)) / two_norm(column));
  }
  return worst;
}

// Of the types that the mode serves, A^T differs from A for 11 alone: the symmetric ones are their own transposes, and
// the complex symmetric one is not conjugated. vostrelinit gives the others to the direct solver, for which the
// transpose of 13 is not conjugated either, and that of a Hermitian matrix is conj(A).
TEST(IterativeMode, SolvesTheSystemThatIparam12AsksFor) {
  const Grid grid{7, 7, 7};
  const TestMatrix matrices[] = {
      convection_diffusion(grid), laplacian_matrix(-2, grid, 0.6), saddle_point_matrix(6, grid, 40),
      grid_matrix(13, grid),      grid_matrix(-4, grid),           grid_matrix(4, grid)};
  const std::pair<int, int> methods_and_orderings[] = {{0, 2}, {0, 4}, {1, 2}, {2, 2}};
  for (const TestMatrix& a : matrices) {
    const Dense b = random_vectors(a.mtype(), a.n(), 2);
    for (const int transpose : {0, 1, 2, -1}) {
      const Dense asked = asked_matrix(a, transpose);
      const Dense expected = dense_solve(asked, b);
      for (const auto& [method, ordering] : methods_and_orderings) {
        SCOPED_TRACE(testing::Message() << a.mtype() << " " << transpose << " " << method << " " << ordering);
        Iterative s(a);
        const bool iterates = s.iparam(32) == 1;
        // Only SQMR takes complex values, and the direct solver no method at all.
        if ((a.mtype() == 6 || !iterates) && method != 0) continue;
        s.iparam(12) = transpose;
        s.iparam(42) = method;
        s.iparam(2) = ordering;
        s.dparam(2) = 1e-9;
        ASSERT_EQ(s.start(b), 0);
        const Dense x = s.solution();
        const double residual = worst_relres(asked, x, b);
        EXPECT_LE(residual, 10 * s.dparam(2));
        EXPECT_LT(relative_error(x, expected), 1e-6);
        if (iterates) {
          EXPECT_NEAR(s.dparam(34), residual, 1e-3 * residual);
        }
        EXPECT_EQ(s.iparam(12), transpose);
      }
    }
  }
}

// A preconditioner is kept for A or for A^T: a solve of the other one builds its own, as a first call would.
TEST(IterativeMode, ASolveOfTheOtherSystemBuildsAPreconditionerForIt) {
  const TestMatrix a = grid_matrix(kGeneral, {7, 7, 7});
  const Dense b = random_vectors(kGeneral, a.n());
  // Dropping much, so that a preconditioner built for the other system would change the steps.
  const auto drop_much = [](Iterative& s) {
    s.dparam(2) = 1e-10;
    s.dparam(5) = 0.3;
    s.dparam(7) = 1;
  };
  std::map<int, Dense> first;
  for (const int transpose : {0, 2}) {
    Iterative s(a);
    drop_much(s);
    s.iparam(12) = transpose;
    ASSERT_EQ(s.start(b), 0);
    first[transpose] = s.solution();
  }
  Iterative s(a);
  drop_much(s);
  ASSERT_EQ(s.run(12), 0);
  for (const int transpose : {2, 2, 0, 2, 0}) {
    SCOPED_TRACE(transpose);
    s.iparam(12) = transpose;
    ASSERT_EQ(s.start(b, 33), 0);
    EXPECT_LE(worst_relres(asked_matrix(a, transpose), s.solution(), b), 10 * s.dparam(2));
    EXPECT_EQ(s.solution(), first[transpose]);
  }
}

// Every success is checked by a residual of its own, and every failure says so, with x finite and its residual, as
// reported, above the tolerance: an x that meets it is a success, however the method stopped.
TEST(IterativeMode, ReturnsZeroOnlyWithinTenTimesTheTolerance) {
  const TestMatrix indefinite = laplacian_matrix(-2, kCube, 0.6);
  const TestMatrix complex_symmetric = saddle_point_matrix(6, kCube, 300);
  const TestMatrix unsymmetric = convection_diffusion();
  const std::tuple<const TestMatrix*, int> cases[] = {{&indefinite, 0},        {&indefinite, 1},  {&indefinite, 2},
                                                      {&complex_symmetric, 0}, {&unsymmetric, 0}, {&unsymmetric, 1},
                                                      {&unsymmetric, 2}};
  int successes = 0, failures = 0;
  for (const auto& [a, method] : cases) {
    for (const auto& [limit, tolerance] : {std::pair{300, 1e-4}, {300, 1e-8}, {300, 1e-12}, {300, 1e-14}, {3, 1e-12}}) {
      SCOPED_TRACE(testing::Message() << a->mtype() << " " << method << " " << limit << " " << tolerance);
      Iterative s(*a);
      s.iparam(42) = method;
      s.dparam(1) = limit;
      s.dparam(2) = tolerance;
      const Dense b = random_vectors(a->mtype(), a->n());
      const int error = s.start(b);
      const double residual = relres(*a, s.solution(), b);
      EXPECT_NEAR(s.dparam(34), residual, 1e-3 * residual + 1e-15);
      if (error == 0) {
        ++successes;
        EXPECT_LE(residual, 10 * tolerance);
      } else {
        ++failures;
        EXPECT_TRUE(error == -100 || error == -101) << error;
        EXPECT_TRUE(std::isfinite(residual));
        EXPECT_GT(s.dparam(34), tolerance);
      }
    }
  }
  // Both roads are taken, and all but the runs cut short to 3 steps succeed.
  EXPECT_GE(successes, 4 * std::ssize(cases));
  EXPECT_GT(failures, 0);
}

// A pair [[1e-15, 1], [1, +-1e-15]] and one step of GMRES, whose measure M^-1 r stays above 1e-8 where r is below:
// the run ends at its limit with an x that meets the tolerance, which is an answer.
TEST(IterativeMode, AnswersWhereTheMethodStoppedWithAnXThatMeetsTheTolerance) {
  for (const auto& [sign, seed] : {std::pair{1.0, 14U}, {-1.0, 38U}}) {
    SCOPED_TRACE(testing::Message() << sign << " " << seed);
    const TestMatrix a = matrix_from_rows(-2, {{1e-15, 1}, {1, sign * 1e-15}});
    Solver s(a, 1, Mode::kIterative);
    s.dparam(1) = 1;
    s.dparam(2) = 1e-8;
    s.iparam(42) = 2;
    const Dense b = random_vectors(-2, a.n(), 1, seed);
    s.set_rhs(b);
    EXPECT_EQ(s.run(13), 0);
    const double residual = relres(a, s.solution(), b);
    EXPECT_LE(residual, 1e-8);
    EXPECT_NEAR(s.dparam(34), residual, 1e-3 * residual);
  }
}

// The row of 1e7 makes GMRES's M^-1 r small long before r is, and 1e-200 would make every square vanish.
TEST(IterativeMode, NeitherAScaledRowNorATinyMatrixPassesForASolution) {
  TestMatrix stiff_row = convection_diffusion();
  for (const auto& [j, value] : TestMatrix::Row(stiff_row.row(0))) stiff_row.set(0, j, 1e7 * value);
  const Dense b = random_vectors(kGeneral, stiff_row.n());
  int successes = 0;
  for (const int kind : {QIRA_PRECON_DIAG, QIRA_PRECON_ILUC}) {
    SCOPED_TRACE(kind);
    StoredMatrix stored = stiff_row.stored();
    Doubles rhs = pack(b, kGeneral), x(stiff_row.n());
    qira_pars pars;
    InitQiraPars(0, &pars);
    SetQiraPars(&pars, QIRA_SOLVER_GMRES, 300, 25, 100, 0, 0, 0, kind, 4, 0, 1, 1e-6, 0.01);
    int unused, steps = 0;
    double log_det, residual = 0;
    qira_info info{};
    const int error = IterativeQiraScalar(3, &pars, stored.n, 0, 11, stored.ia.data(), stored.ja.data(),
                                          stored.a.data(), rhs.data(), 13, 0, x.data(), &info, &unused, &unused,
                                          &unused, &unused, &log_det, &unused, &residual, &steps);
    const Dense solution = unpack(x, stiff_row.n(), kGeneral);
    const double independent = relres(stiff_row, solution, b);
    EXPECT_NEAR(residual, independent, 1e-3 * independent);
    EXPECT_TRUE(error == 0 ? independent <= 1e-5 : error == -100 || error == -101) << error << " " << independent;
    successes += error == 0;
    IterativeQiraScalar(3, &pars, 0, 0, 11, nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The fresh starts that the true residual asks for bring both kinds to the tolerance.
  EXPECT_EQ(successes, 2);

  const TestMatrix a = laplacian_matrix(-2, kCube, 0.6);
  const Dense b_of_a = random_vectors(-2, a.n());
  Iterative tiny(scaled(a, 1e-200));
  Dense tiny_b = b_of_a;
  for (int i = 0; i < a.n(); ++i) tiny_b(i, 0) *= 1e-200;
  const int error = tiny.start(tiny_b);
  // The same x solves both systems, and their relative residuals are the same.
  const double residual = relres(a, tiny.solution(), b_of_a);
  EXPECT_NEAR(tiny.dparam(34), residual, 1e-3 * residual);
  EXPECT_EQ(error, 0) << residual;
  EXPECT_LE(residual, 1e-5);
}

// [1 + g, -1; -1, 1 + g] with g = 2^-k has the eigenvalues g and 2 + g: x is some 2^k times b, and a residual of x
// computed in double precision holds rounding errors of 2^(k-52), which came out within the bound and were taken
// for convergence. Written as b - g x - (x_i - x_j), the residual is exact but for the rounding of three terms near 1.
// Below some 2^-36 the methods reach the tolerance, where a residual in double precision could as well refuse them.
TEST(IterativeMode, JudgesANearlySingularSystemByItsAccurateResidual) {
  const std::tuple<int, unsigned, int, int> cases[] = {
      {40, 2, -2, 2},       {42, 4, -2, 0}, {44, 2, -2, 2},       {44, 1, 6, 0},       {44, 1, kGeneral, 0},
      {20, 2, -2, 2},       {30, 2, -2, 2}, {32, 4, -2, 0},       {34, 2, -2, 2},      {36, 1, 6, 0},
      {38, 1, kGeneral, 0}, {30, 3, 6, 0},  {30, 3, kGeneral, 2}, {36, 3, kGeneral, 0}};
  int successes = 0;
  for (const auto& [exponent, seed, mtype, method] : cases) {
    SCOPED_TRACE(testing::Message() << exponent << " " << seed << " " << mtype << " " << method);
    const double gap = std::ldexp(1.0, -exponent);
    Iterative s(matrix_from_rows(mtype, {{1 + gap, -1}, {-1, 1 + gap}}));
    s.iparam(42) = method;
    const Dense b = random_vectors(mtype, 2, 1, seed);
    const int error = s.start(b);
    const Dense x = s.solution();
    Dense r(2, 1);
    for (int i = 0; i < 2; ++i) r(i, 0) = b(i, 0) - gap * x(i, 0) - (x(i, 0) - x(1 - i, 0));
    const double residual = two_norm(r) / two_norm(b);
    EXPECT_NEAR(s.dparam(34), residual, 1e-3 * residual);
    EXPECT_TRUE(error == 0 ? residual <= 10 * s.dparam(2) : error == -100 || error == -101) << error << " " << residual;
    if (error != 0) {
      EXPECT_GT(s.dparam(34), s.dparam(2));
    }
    successes += error == 0;
  }
  EXPECT_GE(successes, std::ssize(cases) / 2);
}

// Wilkinson's matrix of order 6 with one row times 0x1.c363cbf21f28ap+127: the terms of that row in A x are some
// 1e37 and cancel to b's entry near 1, beyond what the sums of the accurate residual carry, whose low parts lose it.
// The residual came out at 3e-17 for an x whose row gives 0, and which leaves all of that entry: a relative residual of
// 0.59, answered 0 for a tolerance of 1e-3. No x of doubles brings that row near b, and the run is refused.
TEST(IterativeMode, RefusesWhereARowsTermsCancelBeyondWhatItsSumsCarry) {
  const double large = 0x1.c363cbf21f28ap+127;
  const TestMatrix a = matrix_from_rows(kGeneral, {{0.5, 0, 0, 0, 0, -2},
                                                   {0.5, -8, 0, 0, 0, 2},
                                                   {0.5, 8, 1, 0, 0, 2},
                                                   {-0.5 * large, -8 * large, large, -large, 0, -2 * large},
                                                   {-0.5, -8, 1, 1, -2, -2},
                                                   {0.5, 8, -1, -1, -2, 2}});
  Dense b(6, 1);
  b.values = {0.13679194849375453, 0.46681617979584633, 0.4270772830180538,
              -0.9724614699307041, 0.6646607214735496,  0.9583322536103269};
  Solver s(a, 1, Mode::kIterative);
  s.dparam(2) = 1e-3;
  s.set_rhs(b);
  const int error = s.run(13);
  EXPECT_TRUE(error == -100 || error == -101) << error;
  EXPECT_GT(s.dparam(34), 1e-3);
}

TEST(IterativeMode, RefusesLimitsThatNoRunCanHonour) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> cases[] = {{0, 1e-6},   {0.9, 1e-6},  {kNaN, 1e-6}, {-5, 1e-6},
                                             {300, kNaN}, {300, -1e-6}, {300, kInf}};
  for (const auto& [limit, tolerance] : cases) {
    SCOPED_TRACE(testing::Message() << limit << " " << tolerance);
    Iterative s(laplacian_matrix(-2, {6, 6, 6}));
    s.dparam(1) = limit;
    s.dparam(2) = tolerance;
    s.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(s.start(random_vectors(-2, s.matrix.n)), -1); });
    char line[200];
    if (limit >= 1) {
      std::snprintf(line, sizeof line,
                    "dparam(2) %g is no tolerance; it is the relative residual to reach, finite and at least 0",
                    tolerance);
    } else {
      std::snprintf(line, sizeof line,
                    "dparam(1) %g allows no iteration; it is the greatest number of iterations, at least 1, and "
                    "vostrelinit writes 300 with solver 1 for the types -2, 6 and 11",
                    limit);
    }
    EXPECT_EQ(printed.err, std::string("[VOSTREL] *** error vostrel: iterative mode: ") + line + "\n");
    EXPECT_TRUE(std::ranges::all_of(s.x, [](double v) { return std::isnan(v); }));
    // No residual was reached, whatever a caller left there.
    EXPECT_TRUE(std::isnan(s.dparam(34)));
    EXPECT_EQ(s.dparam(35), 0);
  }
}

TEST(IterativeMode, RefusesValuesThatAreNotFiniteAndNamesTheirRow) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::tuple<int, int, double> cases[] = {{-2, 7, kNaN}, {2, 30, kNaN}, {6, 0, kInf}, {kGeneral, 215, -kInf}};
  for (const auto& [mtype, row, value] : cases) {
    SCOPED_TRACE(mtype);
    TestMatrix a = laplacian_matrix(mtype, {6, 6, 6});
    a.set(row, row, value);
    Iterative s(a);
    s.by_hand();
    s.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(s.start(random_vectors(mtype, a.n())), -4); });
    EXPECT_TRUE(contains(printed.err, "row " + std::to_string(row + 1) + " of the matrix holds a value that is not"));
  }
}

// A run that does not reach the tolerance says how it ended, with the figures that it leaves in dparam(34) and (35).
TEST(IterativeMode, ExplainsHowARunEnded) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int mtype;
    double limit, tolerance, patience;
    double spoilt;  // the first value of b
    int error;
    const char* format;  // of the line, from the residual, the tolerance and the iterations; of a breakdown, from the
                         // iterations and the residual
  };
  const Case cases[] = {
      {-2, 3, 1e-14, 25, 0, -100,
       "relative residual %.3e above the tolerance %.3e after %d iterations, the limit; x is the best found"},
      {kGeneral, 300, 1e-17, 2, 0, -101,
       "relative residual %.3e above the tolerance %.3e stopped improving after %d iterations; x is the best found"},
      {kGeneral, 300, 1e-6, 25, kNaN, -102,
       "the method broke down after %d iterations, at the relative residual %.3e; x is the best found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Iterative s(laplacian_matrix(c.mtype, {6, 6, 6}, 0.6));
    s.dparam(1) = c.limit;
    s.dparam(2) = c.tolerance;
    s.dparam(9) = c.patience;
    s.set_rhs(random_vectors(c.mtype, s.matrix.n));
    if (c.spoilt != 0) s.b[0] = c.spoilt;
    s.message_level = 1;
    int error = 0;
    const Printed printed = capture([&] { error = s.run(13); });
    EXPECT_EQ(error, c.error);
    // Of a b that is not finite, no x has a residual, x = 0 included.
    if (std::isnan(c.spoilt)) {
      EXPECT_TRUE(std::isnan(s.dparam(34))) << s.dparam(34);
    }
    // At the limit, the line names the limit, whichever step the method counts last.
    const int iterations = c.error == -100 ? static_cast<int>(c.limit) : static_cast<int>(s.dparam(35));
    char line[200];
    if (c.error == -102) {
      std::snprintf(line, sizeof line, c.format, iterations, s.dparam(34));
    } else {
      std::snprintf(line, sizeof line, c.format, s.dparam(34), c.tolerance, iterations);
    }
    EXPECT_TRUE(printed.err.starts_with(std::string("[VOSTREL] *** error vostrel: iterative mode: ") + line + "\n"))
        << printed.err;
  }
}

// As on the direct road, a run that fails names the value of b that is not finite: its row and column as the caller
// stores them, the first of several. A run that succeeds has looked at no value of b.
TEST(IterativeMode, NamesTheRightHandSideThatIsNotFinite) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string named = "the right-hand side holds a value that is not finite, at ";
  struct Case {
    int mtype;
    int columns;
    std::vector<std::pair<int, int>> spoilt;  // rows and columns of b, from 1; of a complex value, its imaginary part
    double value;
    const char* line;
  };
  const Case cases[] = {
      {-2, 1, {{7, 1}}, kNaN, "row 7 of column 1\n"},
      {kGeneral, 3, {{12, 2}, {1, 3}}, -kInf, "row 12 of column 2\n"},
      {6, 2, {{216, 1}, {3, 2}}, kNaN, "row 216 of column 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtype);
    Iterative s(laplacian_matrix(c.mtype, {6, 6, 6}, 0.6));
    s.set_rhs(random_vectors(c.mtype, s.matrix.n, c.columns));
    const int width = is_complex_type(c.mtype) ? 2 : 1;
    for (const auto& [row, column] : c.spoilt) s.b[width * ((column - 1) * s.matrix.n + row) - 1] = c.value;
    s.message_level = 1;
    int error = 0;
    const Printed printed = capture([&] { error = s.run(13); });
    EXPECT_NE(error, 0);
    EXPECT_TRUE(contains(printed.err, "[VOSTREL] *** error vostrel: iterative mode: " + named + c.line)) << printed.err;
  }
}

// These ended the process: the bridge wanted OMP_NUM_THREADS, and stopped when the direct solver failed.
TEST(IterativeMode, ReturnsWhereItEndedTheProcess) {
  const TestMatrix a = laplacian_matrix(-2, kCube, 0.6);
  const Dense b = random_vectors(-2, a.n());
  const std::string setting = std::getenv("OMP_NUM_THREADS");
  unsetenv("OMP_NUM_THREADS");
  {
    Iterative s(a);
    EXPECT_LT(relres(a, s.solve(b), b), 2e-6);
  }
  setenv("OMP_NUM_THREADS", setting.c_str(), 1);

  // The caller's own settings go to the direct solver of the last level, which refuses this ordering.
  Iterative s(a);
  s.iparam(1) = 1;
  s.iparam(2) = 99;
  s.message_level = 1;
  const Printed printed = capture([&] { EXPECT_EQ(s.start(b), -4); });
  EXPECT_TRUE(contains(printed.err, "iterative mode: the preconditioner could not be built"));
  EXPECT_EQ(precon, nullptr);
  s.iparam(2) = 2;
  s.message_level = 0;
  EXPECT_LT(relres(a, s.solve(b), b), 2e-6);
}

// A call of the toolkit's entry, from x = 0.
struct ToolkitCall {
  explicit ToolkitCall(const TestMatrix& a) : stored(a.stored()), b(pack(random_vectors(-2, a.n()), -2)), x(a.n()) {
    InitQiraPars(0, &pars);
  }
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
    ToolkitCall call(kind == QIRA_PRECON_AUGBLOCK ? saddle_point_matrix(-2, {7, 7}, 10)
                                                  : laplacian_matrix(kind >= QIRA_PRECON_ILUT ? kGeneral : -2, {9, 9}));
    SetQiraPars(&call.pars, method, 200, 25, 20, 0, 0, 0, kind, 4, 0, 1, 1e-7, 0.01);
    EXPECT_EQ(call.run(12) + call.run(23), 0);
    EXPECT_LT(call.residual, 1e-5);
    EXPECT_EQ(call.info.iterations, call.steps);
    EXPECT_EQ(call.info.factor_nnz > 0, kind == QIRA_PRECON_ILDLT_PM);
    EXPECT_GT(call.info.memory_kb, 0);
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
    EXPECT_EQ(call.x, Doubles(16));
  }
}

// A code that names no matrix type is no symmetric triangle, nor any other matrix that the methods take.
TEST(IterativeQiraScalar, RefusesACodeThatNamesNoType) {
  for (const int mtype : {0, 5, 7, -6, 111}) {
    ToolkitCall call(grid_matrix(-2, {4, 4}));
    call.stored.mtype = mtype;
    EXPECT_TRUE(contains(printed([&] { EXPECT_EQ(call.run(13), -1) << mtype; }), "Matrix not consistent!"));
    EXPECT_EQ(call.x, Doubles(16));
    EXPECT_EQ(call.steps, 0);
  }
}

// The solver's entry checks the values and the limits before it hands a call over; the toolkit's entry leaves them to
// the method, whose run then ends as it meets them, and never in a success.
TEST(IterativeQiraScalar, LeavesTheValuesAndTheLimitsToTheMethod) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  TestMatrix spoilt = laplacian_matrix(-2, {6, 6, 6});
  spoilt.set(7, 7, kNaN);
  for (const auto& [kind, error] :
       {std::pair{QIRA_PRECON_NONE, -102}, {QIRA_PRECON_DIAG, -102}, {QIRA_PRECON_MILDLT, -4}}) {
    ToolkitCall call(spoilt);
    call.pars.precon_type = kind;
    const Printed printed = capture([&, error = error] { EXPECT_EQ(call.run(13), error) << kind; });
    EXPECT_FALSE(contains(printed.out + printed.err, "row"));
  }
  for (const double tolerance : {kNaN, -1e-6}) {
    ToolkitCall call(laplacian_matrix(-2, {6, 6, 6}));
    call.pars.tolerance = tolerance;
    const int error = call.run(13);
    EXPECT_TRUE(error != 0 && error != -1) << tolerance << " " << error;
  }
  // SQMR without steps is asked to apply the preconditioner, and its answer is not judged.
  for (const auto& [method, error] : {std::pair{QIRA_SOLVER_SQMR, 0}, {QIRA_SOLVER_GMRES, -100}}) {
    ToolkitCall call(laplacian_matrix(-2, {6, 6, 6}));
    call.pars.precon_type = QIRA_PRECON_DIAG;
    call.pars.solver_type = method;
    call.pars.max_iters = 0;
    EXPECT_EQ(call.run(13), error) << method;
    EXPECT_GT(call.residual, 0.1);
  }
}

TEST(IterativeQiraScalar, SnapsANearlyExpectedInertia) {
  TestMatrix a(-2, 2001);
  for (int i = 0; i < a.n(); ++i) a.set(i, i, -1);
  ToolkitCall call(a);
  for (const auto& [expected, min_level_size, reported] :
       {std::tuple{2003, 50, 2003}, {2004, 50, 2001}, {1999, 50, 2001}, {2003, 2001, 2001}}) {
    call.expected_negatives = expected;
    call.pars.min_level_size = min_level_size;
    EXPECT_EQ(call.run(12), 0);
    EXPECT_EQ(call.negatives, reported);
  }
}

// The z couplings a hundred times weaker than the others.
TestMatrix anisotropic_laplacian(Grid grid) {
  TestMatrix a = laplacian_matrix(-2, grid);
  const int plane = grid.nx * grid.ny;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : TestMatrix::Row(a.row(i))) {
      if (std::abs(j - i) == plane) a.set(i, j, 0.01 * value);
    }
  }
  return a;
}

// A run near the scale of 1 takes the steps of scale 1, whatever the scale of A and b; its breakdown where x already
// meets the tolerance is the convergence that it is.
TEST(IterativeQiraScalar, SolvesAtEveryScaleAsAtScaleOne) {
  struct Case {
    TestMatrix a;
    int method, kind;
    double scale;
  };
  const Case cases[] = {{anisotropic_laplacian({8, 8, 8}), QIRA_SOLVER_PCG, QIRA_PRECON_NONE, 1e-300},
                        {anisotropic_laplacian({8, 8, 8}), QIRA_SOLVER_GMRES, QIRA_PRECON_DIAG, 1e300},
                        {grid_matrix(2, {9, 9}), QIRA_SOLVER_BICGSTAB, QIRA_PRECON_NONE, 1e150},
                        {grid_matrix(2, {9, 9}), QIRA_SOLVER_BICGSTAB, QIRA_PRECON_DIAG, 1e-150},
                        {saddle_point_matrix(-2, {7, 7}, 10), QIRA_SOLVER_SQMR, QIRA_PRECON_NONE, 1e300},
                        {saddle_point_matrix(-2, {7, 7}, 10), QIRA_SOLVER_SQMR, QIRA_PRECON_NONE, 1e-300},
                        // DIAG takes the scale of A in place of the zeros of the constraints.
                        {saddle_point_matrix(-2, {7, 7}, 10), QIRA_SOLVER_SQMR, QIRA_PRECON_DIAG, 1e-300},
                        {saddle_point_matrix(-2, {7, 7}, 10), QIRA_SOLVER_SQMR, QIRA_PRECON_DIAG, 1e300}};
  for (const auto& [a, method, kind, scale] : cases) {
    const auto solve = [&](double factor) {
      ToolkitCall call(scaled(a, factor));
      for (double& value : call.b) value *= factor;
      SetQiraPars(&call.pars, method, 300, 25, 300, 0, 0, 0, kind, 4, 0, 1, 1e-8, 0.01);
      const int error = call.run(13);
      // The same x solves the system at scale 1, with the same relative residual.
      const double independent = relres(a, unpack(call.x, a.n(), -2), random_vectors(-2, a.n()));
      return std::tuple{error, call.steps, call.residual, independent};
    };
    const auto [error_at_one, steps_at_one, residual_at_one, independent_at_one] = solve(1);
    ASSERT_EQ(error_at_one, 0) << a.mtype() << " " << method;
    const auto [error, steps, residual, independent] = solve(scale);
    SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", method " << method << ", kind " << kind << " at "
                                    << scale);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(steps, steps_at_one);
    EXPECT_LT(independent, 1e-7);
    EXPECT_NEAR(residual, independent, 1e-3 * independent + 1e-14);
  }
}

}  // namespace
}  // namespace vost::test
