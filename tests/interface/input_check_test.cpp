// Calls that must be refused, with the reason that the report gives.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "interface/fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

std::string header(int detail) {
  return "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= " + std::to_string(detail) + "\n";
}

struct Refusal {
  int phase;
  std::function<void(Solver&)> spoil;
  int detail;
  std::string line;
};

// Each is tried on a handle that has factored a type 2 matrix of order 16, with 40 entries, as one of two.
const std::string kCheck = "[VOSTREL] *** Input check: ";
const std::string kPhases = kCheck + "the phases are 11, 12, 13, 22, 23, 33, 0, -1, -22, -2 and -3";
const std::string kNumbers = kCheck + "matrix_number must lie between 1 and max_fac_store, which is at least 1";
const Refusal kRefusals[] = {
    {34, [](Solver&) {}, 1, "[VOSTREL ]*** Input check: ido_new 34 (out of bounds)\n" + kPhases},
    {22, [](Solver& s) { s.max_fac_store = 3; }, 2, kCheck + "max_fac_store_new 3 _old 2 are incompatible"},
    {33, [](Solver& s) { s.matrix_number = 3; }, 3, kCheck + "max_fac_store_in 2 matrix_number_in 3\n" + kNumbers},
    {11, [](Solver& s) { s.max_fac_store = s.matrix_number = -1; }, 3,
     kCheck + "max_fac_store_in -1 matrix_number_in -1\n" + kNumbers},
    {22, [](Solver& s) { s.matrix_number = 0; }, 4,
     kCheck + "matrix_number_new 0 ido 22 are incompatible\n" + kNumbers},
    {12, [](Solver& s) { s.matrix_number = 0; }, 4,
     kCheck + "matrix_number_new 0 ido 12 are incompatible\n" + kNumbers},
    {22, [](Solver& s) { s.matrix.mtype = 3; }, 5,
     kCheck + "matrix_type_new 3 _old 2 are incompatible\n" + kCheck +
         "the handle holds an analysis of type 2: phase 11 must analyse the matrix of type 3 first, or vostrelinit "
         "start the handle anew with the parameters of type 3"},
    {33, [](Solver& s) { s.matrix.n = 15; }, 6, kCheck + "neqns_new 15 _old 16 are incompatible"},
    {11, [](Solver& s) { s.matrix.n = -5; }, 7,
     kCheck + "neqns_new -5\n" + kCheck + "neqns, the order of the matrix, must be at least 1"},
    {11, [](Solver& s) { s.matrix.ia[16] = 16; }, 8,
     kCheck + "ia(neqns+1)_new 15 _old 0 are incompatible\n" + kCheck +
         "a matrix of order 16 needs at least 16 entries, which ia(neqns+1) - 1 counts; ia and ja hold 32-bit "
         "indices from 1, and 64-bit ones give such a count"},
    {23, [](Solver& s) { s.matrix.ia[16] = 40; }, 8,
     kCheck + "ia(neqns+1)_new 39 _old 40 are incompatible\n" + kCheck +
         "the analysis was made for 40 entries: phase 11 must analyse another pattern first"},
    {33, [](Solver& s) { s.nb = 0; }, 9,
     kCheck + "nb_new  0  ido 33 are incompatible\n" + kCheck +
         "nb, the number of right-hand sides, must be at least 1 in a phase that solves"},
    {33, [](Solver& s) { s.iparam(6) = 2; }, 10, kCheck + "iparam(6) 2 (out of bounds)"},
    // The caller's value, whatever ordering an earlier call kept.
    {11, [](Solver& s) { s.iparam(2) = 5, s.iparam(30) = 4; }, 11,
     kCheck + "preprocessing 5 (out of bounds)\n" + kCheck +
         "iparam(2) 5 names no ordering: it takes 0 to 4, and 2, nested dissection, is the default"},
    {11, [](Solver& s) { s.iparam(2) = 99; }, 11,
     kCheck + "preprocessing 99 (out of bounds)\n" + kCheck +
         "iparam(2) 99 names no ordering: it takes 0 to 4, and 2, nested dissection, is the default"},
    {22, [](Solver& s) { s.iparam(2) = -1; }, 11,
     kCheck + "preprocessing -1 (out of bounds)\n" + kCheck +
         "iparam(2) -1 names no ordering: it takes 0 to 4, and 2, nested dissection, is the default"},
    {33, [](Solver& s) { s.iparam(2) = 7; }, 11,
     kCheck + "preprocessing 7 (out of bounds)\n" + kCheck +
         "iparam(2) 7 names no ordering: it takes 0 to 4, and 2, nested dissection, is the default"},
    // Rows that count from 0.
    {11,
     [](Solver& s) {
       for (int& start : s.matrix.ia) --start;
       for (int& column : s.matrix.ja) --column;
     },
     12,
     kCheck + "ia and ja are malformed in row 1\nCSR pointer array entry not ge 1;first error at row index 1; ia and "
              "ja count from 1"},
    {33, [](Solver& s) { s.iparam(31) = 2; }, 13, kCheck + "iparam(31) 2 and the analysis are incompatible"},
    {11, [](Solver& s) { s.matrix.mtype = -11; }, 15, kCheck + "matrix_type_new -11 (out of bounds)"},
    {21, [](Solver&) {}, 20, "*** wrong controlstep parameter ido 21\n" + kPhases},
    {0, [](Solver& s) { s.matrix_number = 3; }, 100, "[VOSTREL] *** error vostrel: wrong matrix number, clean 3"},
    {22, [](Solver& s) { s.run(-1); }, 100000,
     "[VOSTREL] *** error vostrel: clean impossible (ido?)\n"
     "[VOSTREL] *** error vostrel: there is no analysis: phase 11 must come before phase 22"},
};

TEST(InputCheck, NamesTheFaultAndLeavesTheHandleUsable) {
  const TestMatrix a = grid_matrix(2, {4, 4});
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.line);
    Solver solver(a);
    solver.max_fac_store = 2;
    ASSERT_TRUE(solves(solver, a, 13));
    const auto iparams = solver.iparams;

    refusal.spoil(solver);
    const Reported report = run_verbosely(solver, refusal.phase);
    EXPECT_EQ(report.error, -1);
    EXPECT_EQ(report.err, header(refusal.detail) + refusal.line + "\n");
    const Printed quiet = capture([&] { EXPECT_EQ(solver.run(refusal.phase), -7); });
    EXPECT_EQ(quiet.out + quiet.err, "");

    solver.set_matrix(a);
    solver.iparams = iparams;
    solver.max_fac_store = 2;
    solver.matrix_number = 1;
    const bool lost_analysis = refusal.phase / 10 == 1 || refusal.detail == 100000;
    EXPECT_TRUE(solves(solver, a, lost_analysis ? 13 : 33));
  }
}

// Each is tried on a handle that has solved a type 11 matrix, as one of two matrix numbers, and is then given the
// arrays back. An analysis that is refused takes the old one with it.
TEST(InputCheck, NamesANullArrayThatThePhaseNeedsAndLeavesTheHandleUsable) {
  struct Case {
    int phase;
    std::function<void(Solver&)> spoil;
    std::string line;
  };
  const Case cases[] = {
      {13, [](Solver& s) { s.matrix.a.clear(); }, "a is null, and phase 13 needs it"},
      {11, [](Solver& s) { s.matrix.a.clear(); }, "a is null, and phase 11 needs it for iparam(13) = 1"},
      {33, [](Solver& s) { s.matrix.a.clear(); }, "a is null, and phase 33 needs it unless iparam(8) = -99"},
      {33, [](Solver& s) { s.matrix.ia.clear(); }, "ia is null, and phase 33 needs it unless iparam(8) = -99"},
      {22, [](Solver& s) { s.matrix.ia.clear(); }, "ia is null, and phase 22 needs it"},
      {12, [](Solver& s) { s.matrix.ja.clear(); }, "ja is null, and phase 12 needs it"},
      {13, [](Solver& s) { s.b.clear(); }, "b is null, and phase 13 needs it"},
      {33, [](Solver& s) { s.b.clear(); }, "b is null, and phase 33 needs it"},
      {23, [](Solver& s) { s.x.clear(); }, "x is null, and phase 23 needs it"},
      {33, [](Solver& s) { s.x.clear(), s.iparam(6) = 1; }, "x is null, and phase 33 needs it"},
      {11, [](Solver& s) { s.perm.clear(), s.iparam(5) = 1; }, "perm is null, and phase 11 needs it for iparam(5) = 1"},
      {13, [](Solver& s) { s.perm.clear(), s.iparam(5) = -1; },
       "perm is null, and phase 13 needs it for iparam(5) = -1"},
      {12, [](Solver& s) { s.perm.clear(), s.iparam(31) = 1; },
       "perm is null, and phase 12 needs it for iparam(31) = 1"},
      {22, [](Solver& s) { s.perm.clear(), s.iparam(40) = 2; },
       "perm is null, and phase 22 needs it for iparam(40) = 2"},
      // Without its factor, matrix number 2 must be factored first, and refinement cannot waive that.
      {33, [](Solver& s) { s.matrix.a.clear(), s.matrix_number = 2, s.iparam(8) = kNoRefinement; },
       "a is null, and phase 33 needs it"},
  };
  const TestMatrix a = grid_matrix(11, {5, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Solver solver(a);
    solver.max_fac_store = 2;
    solver.perm = std::vector<int>(a.n(), 1);
    ASSERT_TRUE(solves(solver, a, 13));
    const auto iparams = solver.iparams;
    const auto perm = solver.perm;

    c.spoil(solver);
    const Reported report = run_verbosely(solver, c.phase);
    EXPECT_EQ(report.error, -1);
    EXPECT_EQ(report.err, header(16) + kCheck + c.line + "\n");
    EXPECT_EQ(solver.run(c.phase), -7);

    solver.set_matrix(a);
    solver.iparams = iparams;
    solver.perm = perm;
    solver.matrix_number = 1;
    EXPECT_TRUE(solves(solver, a, c.phase / 10 == 1 ? 13 : 33));
  }
}

TEST(InputCheck, AllowsANullArrayThatThePhaseDoesNotRead) {
  const TestMatrix a = grid_matrix(2, {5, 4});
  Solver solver(a);
  solver.perm.clear();
  solver.matrix.a.clear();
  EXPECT_EQ(solver.run(11), 0);  // without a matching
  solver.set_matrix(a);
  EXPECT_EQ(solver.run(22), 0);  // without b and x
  solver.matrix = {};
  solver.matrix.mtype = a.mtype();
  solver.matrix.n = a.n();
  solver.iparam(8) = kNoRefinement;
  EXPECT_TRUE(solves(solver, a, 33));
}

// The shortcut for a matrix of one entry a row reads them too, and phase -22 answers without a report.
TEST(InputCheck, ADiagonalMatrixIsRefusedWithoutItsArraysToo) {
  const TestMatrix d = matrix_from_rows(11, {{4, 0}, {0, 2}});
  for (const auto spoil : {+[](Solver& s) { s.matrix.a.clear(); }, +[](Solver& s) { s.matrix.ja.clear(); },
                           +[](Solver& s) { s.b.clear(); }, +[](Solver& s) { s.x.clear(); }}) {
    Solver solver(d);
    solver.set_rhs(random_vectors(11, 2));
    spoil(solver);
    EXPECT_TRUE(contains(run_verbosely(solver, 13).err, " is null, and phase 13 needs it\n"));
    EXPECT_EQ(solver.run(-22), solver.b.empty() || solver.x.empty() ? 0 : -1);
    solver.set_matrix(d);
    EXPECT_TRUE(solves(solver, d, 13));
  }
}

// The same malformed call on each road that the rule binds: the driver's, the shortcut for a matrix of one entry a row
// (which with fewer entries is no longer one), the iterative mode and phase -22, on a handle that holds nothing but,
// for phase -22, a factor to invert. Each refuses it with the code and the lines of the input check at message level 1.
TEST(InputCheck, EveryRoadRefusesAMalformedCallAlike) {
  enum Road : unsigned { kDirect = 1, kShortcut = 2, kIterative = 4, kInversion = 8 };
  constexpr unsigned kSolving = kDirect | kShortcut | kIterative;
  struct Case {
    std::function<void(Solver&)> spoil;
    unsigned roads;
    int detail;
    std::string line;
  };
  const std::string kNoRows = kCheck + "neqns, the order of the matrix, must be at least 1";
  const Case cases[] = {
      {[](Solver& s) { s.matrix.n = 0; }, kSolving | kInversion, 7, kCheck + "neqns_new 0\n" + kNoRows},
      {[](Solver& s) { s.matrix.n = -3; }, kSolving | kInversion, 7, kCheck + "neqns_new -3\n" + kNoRows},
      {[](Solver& s) { s.matrix.mtype = 99; }, kSolving, 15, kCheck + "matrix_type_new 99 (out of bounds)"},
      {[](Solver& s) { s.matrix.ia.back() = 4; }, kSolving, 8,
       kCheck + "ia(neqns+1)_new 3 _old 0 are incompatible\n" + kCheck +
           "a matrix of order 4 needs at least 4 entries, which ia(neqns+1) - 1 counts; ia and ja hold 32-bit "
           "indices from 1, and 64-bit ones give such a count"},
      {[](Solver& s) { s.nb = 0; }, kSolving, 9,
       kCheck + "nb_new  0  ido 13 are incompatible\n" + kCheck +
           "nb, the number of right-hand sides, must be at least 1 in a phase that solves"},
      {[](Solver& s) { s.matrix.a.clear(); }, kSolving, 16, kCheck + "a is null, and phase 13 needs it"},
      {[](Solver& s) { s.b.clear(); }, kSolving, 16, kCheck + "b is null, and phase 13 needs it"},
      {[](Solver& s) { s.matrix_number = 0; }, kDirect | kShortcut, 4,
       kCheck + "matrix_number_new 0 ido 13 are incompatible\n" + kNumbers},
      {[](Solver& s) { s.max_fac_store = 0; }, kDirect | kShortcut, 3,
       kCheck + "max_fac_store_in 0 matrix_number_in 1\n" + kNumbers},
      {[](Solver& s) { s.iparam(6) = 2; }, kDirect | kShortcut, 10, kCheck + "iparam(6) 2 (out of bounds)"},
      {[](Solver& s) { s.iparam(2) = 99; }, kDirect | kShortcut, 11,
       kCheck + "preprocessing 99 (out of bounds)\n" + kCheck +
           "iparam(2) 99 names no ordering: it takes 0 to 4, and 2, nested dissection, is the default"},
  };
  const TestMatrix grid = grid_matrix(-2, {2, 2});
  const TestMatrix diagonal = matrix_from_rows(-2, {{4, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 5, 0}, {0, 0, 0, 3}});
  for (const Case& c : cases) {
    for (const Road road : {kDirect, kShortcut, kIterative, kInversion}) {
      if (!(c.roads & road)) continue;
      SCOPED_TRACE(testing::Message() << c.line << "\non road " << road);
      Solver solver(road == kShortcut ? diagonal : grid, 1, road == kIterative ? Mode::kIterative : Mode::kDirect);
      if (road == kInversion) {
        ASSERT_EQ(solver.run(12), 0);
      }
      solver.set_rhs(random_vectors(-2, 4));
      c.spoil(solver);
      const int phase = road == kInversion ? -22 : 13;
      const Reported report = run_verbosely(solver, phase);
      EXPECT_EQ(report.error, -1);
      EXPECT_EQ(report.err, header(c.detail) + c.line + "\n");
      // At message level 0 the driver answers an input error with -7, as it always has, and the others with -1.
      capture([&] { EXPECT_EQ(solver.run(phase), road & (kDirect | kShortcut) ? -7 : -1); });
    }
  }
}

// The shortcut serves the matrix that it is given, without the handle, so the type, the order and max_fac_store that
// the handle keeps from an analysis do not bind it as they bind the driver: the caller may have analysed the diagonal
// matrix by the shortcut since, which leaves the handle as it was. With iparam(32) = 2 the same call goes to the
// driver, which refuses it. The handle's own factor serves on.
TEST(InputCheck, TheShortcutIsNotBoundByWhatTheHandleKeeps) {
  const auto diagonal = [](int mtype, int n) {
    std::vector<std::vector<Complex>> rows(n, std::vector<Complex>(n));
    for (int i = 0; i < n; ++i) rows[i][i] = i % 2 == 0 ? i + 2 : -1.5 * (i + 1);
    return matrix_from_rows(mtype, rows);
  };
  struct Case {
    TestMatrix d;
    int max_fac_store;
    int detail;  // of the driver's refusal
  };
  const Case cases[] = {{diagonal(2, 3), 2, 6}, {diagonal(11, 16), 2, 5}, {diagonal(-2, 16), 3, 2}};
  const TestMatrix a = grid_matrix(2, {4, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.d.mtype() << ", order " << c.d.n() << ", max_fac_store "
                                    << c.max_fac_store);
    Solver solver(a);
    solver.max_fac_store = 2;
    ASSERT_TRUE(solves(solver, a, 13));
    solver.set_matrix(c.d);
    solver.max_fac_store = c.max_fac_store;
    EXPECT_EQ(solver.run(22), 0);
    EXPECT_TRUE(solves(solver, c.d, 23));
    EXPECT_TRUE(solves(solver, c.d, 33));

    solver.iparam(32) = 2;
    solver.set_rhs(random_vectors(c.d.mtype(), c.d.n()));
    const Reported report = run_verbosely(solver, 33);
    EXPECT_EQ(report.error, -1);
    EXPECT_TRUE(contains(report.err, header(c.detail)));

    solver.iparam(32) = 0;
    solver.set_matrix(a);
    solver.max_fac_store = 2;
    EXPECT_TRUE(solves(solver, a, 33));
  }
}

TEST(InputCheck, RefusesACallWithoutHandlePhaseParametersOrErrorArgument) {
  const StoredMatrix a = matrix_from_rows(2, {{4, 1}, {0, 3}}).stored();
  std::array<void*, 64> handle{};
  std::array<int, 64> iparam{};
  std::array<double, 64> dparam{};
  std::vector<double> b = {1, 2}, x(2);
  int one = 1, direct = 0, phase = 13, error = 0;
  const auto call = [&](void* h, int* p, int* ip, int* e, int level) {
    return capture([&] {
      vostrel(h, &one, &one, &a.mtype, p, &a.n, const_cast<double*>(a.a.data()), const_cast<int*>(a.ia.data()),
              const_cast<int*>(a.ja.data()), nullptr, &one, ip, &level, b.data(), x.data(), e, dparam.data());
    });
  };
  vostrelinit(handle.data(), &a.mtype, &direct, iparam.data(), dparam.data(), &error);
  iparam[2] = 1;
  const std::pair<std::string, Printed> refusals[] = {
      {"handle", call(nullptr, &phase, iparam.data(), &error, 1)},
      {"phase", call(handle.data(), nullptr, iparam.data(), &error, 1)},
      {"iparam", call(handle.data(), &phase, nullptr, &error, 1)},
      {"error_num", call(handle.data(), &phase, iparam.data(), nullptr, 1)},
  };
  for (const auto& [name, printed] : refusals) {
    EXPECT_EQ(printed.err, header(16) + kCheck + name + " is null, and every call needs it\n");
    if (name != "error_num") {
      EXPECT_EQ(error, -1);
    }
  }
  call(nullptr, &phase, iparam.data(), &error, 0);
  EXPECT_EQ(error, -7);
  phase = -3;
  call(nullptr, &phase, nullptr, &error, 0);
  EXPECT_EQ(error, 720000);
  phase = 13;
  EXPECT_TRUE(call(handle.data(), &phase, iparam.data(), &error, 0).err.empty());
  EXPECT_EQ(error, 0);
  EXPECT_NEAR(x[0], 1.0 / 11, 1e-15);
  EXPECT_NEAR(x[1], 7.0 / 11, 1e-15);
  phase = -1;
  call(handle.data(), &phase, iparam.data(), &error, 0);
}

TEST(InputCheck, RefusesMalformedRowsBeforeTheAnalysisSeesThem) {
  struct Case {
    int mtype;
    std::vector<int> ia, ja;
    int row;
  };
  const Case cases[] = {
      {11, {2, 3, 4, 6}, {1, 1, 2, 2, 3}, 1},    // does not start at 1
      {11, {1, 4, 3, 5}, {1, 2, 3, 3}, 3},       // runs backwards
      {11, {1, 2, 4, 5}, {1, 2, 4, 3}, 2},       // column out of range
      {11, {1, 2, 4, 5}, {1, 2, 2, 3}, 2},       // repeated column
      {-2, {1, 3, 4, 5}, {1, 2, 3, 3}, 2},       // no diagonal
      {2, {1, 2, 3, 5}, {1, 2, 1, 3}, 3},        // below the diagonal
      {1, {1, 3, 4, 5}, {1, 3, 2, 3}, 1},        // (1, 3) alone
      {3, {1, 2, 3, 5}, {1, 2, 2, 3}, 3},        // (3, 2) alone
      {1, {1, 2, 4, 7}, {1, 2, 3, 1, 2, 3}, 3},  // (3, 1) alone, before a pair that is in order
  };
  for (const Case& bad : cases) {
    Solver solver(dense_matrix(bad.mtype, 3));
    solver.matrix.ia = bad.ia;
    solver.matrix.ja = bad.ja;
    const Reported report = run_verbosely(solver, 11);
    EXPECT_EQ(report.error, -1);
    EXPECT_TRUE(contains(report.err, "malformed in row " + std::to_string(bad.row) + "\n"));
    EXPECT_EQ(solver.run(22), -7);
  }
}

// The factorization walks the rows again, and refinement and the probe of a determinant follow the columns. A solve
// that reads neither is not refused, and the factor survives the refusals. A solve that measures its answer checks the rows in the pass that
// measures it, by a team on the large grid, and leaves b and x as they were, whether or not the answer overwrites b.
TEST(InputCheck, RefusesMalformedRowsWheneverALaterPhaseReadsThem) {
  struct Case {
    std::function<void(StoredMatrix&, int)> spoil;  // at row m, counting from 0
    int reported;                                   // the row named, after m
  };
  const Case cases[] = {
      {[](StoredMatrix& a, int m) { a.ia[m] = -7; }, 1},
      {[](StoredMatrix& a, int m) { a.ia[m] = INT32_MAX; }, 2},
      {[](StoredMatrix& a, int m) { a.ja[a.ia[m] - 1] = INT32_MAX; }, 1},
  };
  struct Attempt {
    int phase;
    int refinement;
    int overwrite;
    int columns;
    int determinant = 0;
  };
  const Attempt attempts[] = {{22, kNoRefinement, 0, 1},
                              {23, kNoRefinement, 0, 1},
                              {33, 0, 0, 1},
                              {33, 0, 1, 1},
                              {33, 0, 1, 3},
                              {33, 2, 0, 3},
                              {33, 2, 1, 1},
                              {33, kNoRefinement, 0, 1, 1}};
  const auto same_bits = [](const std::vector<double>& u, const std::vector<double>& v) {
    return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
  };
  for (const auto& [grid, m] : {std::pair{Grid{5, 4}, 2}, {Grid{200, 200}, 25000}}) {
    for (const int mtype : {-2, 11}) {
      const TestMatrix a = grid_matrix(mtype, grid);
      for (const Case& bad : cases) {
        Solver solver(a, 2);
        ASSERT_TRUE(solves(solver, a, 13));
        bad.spoil(solver.matrix, m);
        for (const Attempt& attempt : attempts) {
          SCOPED_TRACE(testing::Message()
                       << "type " << mtype << ", order " << a.n() << ", phase " << attempt.phase << ", iparam(8) "
                       << attempt.refinement << ", iparam(6) " << attempt.overwrite << ", nb " << attempt.columns
                       << ", iparam(33) " << attempt.determinant);
          solver.iparam(8) = attempt.refinement;
          solver.iparam(6) = attempt.overwrite;
          solver.iparam(33) = attempt.determinant;
          solver.set_rhs(random_vectors(mtype, a.n(), attempt.columns));
          const std::vector<double> b = solver.b, x = solver.x;
          const Reported report = run_verbosely(solver, attempt.phase);
          EXPECT_EQ(report.error, -1);
          EXPECT_TRUE(contains(report.err, "malformed in row " + std::to_string(m + bad.reported) + "\n"));
          EXPECT_TRUE(same_bits(solver.b, b));
          EXPECT_TRUE(same_bits(solver.x, x));
        }
        solver.iparam(6) = 0;
        solver.iparam(8) = kNoRefinement;
        solver.iparam(33) = 0;
        EXPECT_TRUE(solves(solver, a, 33));
      }
    }
  }
}

// A phase below 0 that there is not is the caller's mistake, whatever the handle holds and in either mode, and the
// handle stays as it was. Those above 0 are in the table above.
TEST(InputCheck, RefusesANegativePhaseThatThereIsNot) {
  const TestMatrix a = grid_matrix(-2, {4, 4});
  for (const Mode mode : {Mode::kDirect, Mode::kIterative}) {
    for (const int earlier : {0, 11, 13}) {  // the phase of the call before; 0 for none
      for (const int phase : {-4, -5, -7, -11, -12, -23, -33, -100}) {
        SCOPED_TRACE(testing::Message() << "phase " << phase << " after " << earlier << ", mode "
                                        << static_cast<int>(mode));
        Solver solver(a, 1, mode);
        if (earlier == 11) {
          ASSERT_EQ(solver.run(11), 0);
        } else if (earlier == 13) {
          ASSERT_TRUE(solves(solver, a, 13));
        }
        const auto handle = solver.handle;
        const auto iparams = solver.iparams;

        const Reported report = run_verbosely(solver, phase);
        EXPECT_EQ(report.error, -1);
        EXPECT_EQ(report.out, "");
        EXPECT_EQ(report.err, header(1) + "[VOSTREL ]*** Input check: ido_new " + std::to_string(phase) +
                                  " (out of bounds)\n" + kPhases + "\n");
        const Printed quiet = capture([&] { EXPECT_EQ(solver.run(phase), -7); });
        EXPECT_EQ(quiet.out + quiet.err, "");
        EXPECT_EQ(solver.handle, handle);
        EXPECT_EQ(solver.iparams, iparams);
        const int next = earlier == 0 ? 13 : earlier == 11 ? 23 : 33;
        if (mode == Mode::kDirect) {
          EXPECT_TRUE(solves(solver, a, next));
        } else {
          solver.set_rhs(random_vectors(-2, a.n()));
          EXPECT_EQ(solver.run(next), 0);
        }
      }
    }
  }
}

// A factorization fills the pattern that was analysed. Another one of the same order and number of entries is
// refused by every phase that would factor it, and the analysis and the factor stay. A solve with the kept factor
// measures its answer against the matrix as given, whatever its pattern.
TEST(InputCheck, RefusesAnotherPatternOfTheSameSize) {
  using Rows = std::vector<std::vector<Complex>>;
  const Rows tridiagonal = {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}};
  struct Case {
    int mtype;
    Rows other;
  };
  const Case cases[] = {
      {2, {{4, 0, 1}, {0, 4, 1}, {1, 1, 4}}},  // ja alone differs
      {-2, {{4, 0, 1}, {0, 4, 1}, {1, 1, 4}}},
      {-2, {{4, 1, 1}, {1, 4, 0}, {1, 0, 4}}},  // ia too
      {11, {{4, 0, 1}, {1, 4, 1}, {0, 1, 4}}},  // ja alone
      {11, {{4, 1, 0}, {0, 4, 1}, {1, 1, 4}}},  // ia too
      {13, {{4, 0, Complex(1, 1)}, {1, 4, 1}, {0, 1, 4}}},
  };
  struct Attempt {
    int phase;
    int matrix_number;
    int refinement;
  };
  // Matrix number 2 has no factor, so that phase 33 must make one.
  const Attempt attempts[] = {{22, 1, kNoRefinement}, {23, 1, kNoRefinement}, {33, 2, kNoRefinement}};
  for (const Case& c : cases) {
    const TestMatrix analysed = matrix_from_rows(c.mtype, tridiagonal);
    const TestMatrix other = matrix_from_rows(c.mtype, c.other);
    const StoredMatrix given = other.stored();
    ASSERT_EQ(given.nnz(), analysed.stored().nnz());
    ASSERT_NE(std::pair(given.ia, given.ja), std::pair(analysed.stored().ia, analysed.stored().ja));
    Solver solver(analysed);
    solver.max_fac_store = 2;
    solver.iparam(8) = kNoRefinement;
    ASSERT_TRUE(solves(solver, analysed, 13));
    for (const Attempt& attempt : attempts) {
      SCOPED_TRACE(testing::Message() << "type " << c.mtype << ", phase " << attempt.phase << ", refinement "
                                      << attempt.refinement);
      solver.matrix = given;
      solver.matrix_number = attempt.matrix_number;
      solver.iparam(8) = attempt.refinement;
      solver.set_rhs(random_vectors(c.mtype, 3));
      const Reported report = run_verbosely(solver, attempt.phase);
      EXPECT_EQ(report.error, -1);
      EXPECT_EQ(report.err, header(19) + kCheck + "ia and ja hold another pattern than was analysed: phase 11 " +
                                "must analyse it before phase " + std::to_string(attempt.phase) + "\n");
      EXPECT_EQ(solver.run(attempt.phase), -7);
      EXPECT_EQ(std::pair(solver.matrix.ia, solver.matrix.ja), std::pair(given.ia, given.ja));
      EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));
    }
    solver.matrix_number = 1;
    solver.iparam(8) = 2;
    const Dense b = random_vectors(c.mtype, 3);
    solver.set_rhs(b);
    if (const int error = solver.run(33); error != -4) {
      EXPECT_EQ(error, 0);
      EXPECT_LE(backward_error(other, solver.solution(), b), 1e-10) << "a success measured against another matrix";
    }
    solver.set_matrix(analysed);
    solver.iparam(8) = kNoRefinement;
    EXPECT_TRUE(solves(solver, analysed, 33));
    const TestMatrix refactored = drifted(analysed, 0.5);
    solver.set_matrix(refactored);
    EXPECT_TRUE(solves(solver, refactored, 23));
    solver.set_matrix(other);
    EXPECT_TRUE(solves(solver, other, 13));
  }
}

// The compare reads ia and ja alone, not the flags of a selective refactorization behind ja, and answers alike
// whatever team computes it: this pattern is long enough for several threads to share.
TEST(InputCheck, AcceptsTheAnalysedPatternWithFlagsBehindItOnAnyTeam) {
  const TestMatrix a = grid_matrix(11, {120, 120});
  Solver solver(a, 4);
  solver.iparam(41) = 1;
  ASSERT_EQ(solver.run(11), 0);
  solver.iparam(8) = kNoRefinement;
  for (const int threads : {1, 2, 4}) {
    const TestMatrix changed = drifted(a, 0.1 * threads);
    solver.set_matrix(changed);
    solver.matrix.ja.resize(2 * solver.matrix.nnz(), 1);  // every value has changed
    solver.iparam(3) = threads;
    EXPECT_TRUE(solves(solver, changed, 23)) << threads << " threads";
  }
}

TEST(InputCheck, WritesBackThreadsAndParts) {
  using Triple = std::array<int, 3>;  // iparam(3), (51), (52)
  const int team = omp_get_max_threads();
  const std::pair<Triple, Triple> cases[] = {{{0, 0, 5}, {team, 0, 1}},
                                             {{2, 1, 2}, {2, 2, 2}},
                                             {{1, 2, 2}, {1, 2, 2}},
                                             {{1, 1, 1}, {1, 0, 1}},
                                             {{1, 2, -3}, {1, 0, 1}}};
  for (const auto& [given, expected] : cases) {
    Solver solver(grid_matrix(-2, {8, 8}), given[0]);
    solver.iparam(51) = given[1];
    solver.iparam(52) = given[2];
    EXPECT_EQ(solver.run(11), 0);
    EXPECT_EQ((Triple{solver.iparam(3), solver.iparam(51), solver.iparam(52)}), expected);
  }
  EXPECT_EQ(omp_get_max_threads(), team);
}

TEST(InputCheck, ExtremeSettingsStillSolve) {
  using Settings = std::vector<std::pair<int, int>>;
  const TestMatrix a = grid_matrix(-2, {5, 5});
  for (const Settings& settings :
       {Settings{{1, 23}}, Settings{{38, 26}}, Settings{{50, -1}}, Settings{{30, 2}, {53, 5}},
        Settings{{30, 1}, {2, 9}}, Settings{{11, 2}, {30, 4}}, Settings{{21, 2}}, Settings{{8, INT32_MIN}}}) {
    Solver solver(a, 2);
    for (const auto& [k, value] : settings) solver.iparam(k) = value;
    EXPECT_EQ(solver.run(11), 0);
    EXPECT_TRUE(solves(solver, a, 23)) << "iparam(" << settings[0].first << ")";
  }
}

}  // namespace
}  // namespace vost::test
