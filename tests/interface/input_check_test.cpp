// Calls that must be refused, with the reason that the report gives.
#include <omp.h>

#include <functional>

#include "interface/fixtures.h"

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
const Refusal kRefusals[] = {
    {34, [](Solver&) {}, 1, "[VOSTREL ]*** Input check: ido_new 34 (out of bounds)"},
    {22, [](Solver& s) { s.max_fac_store = 3; }, 2, kCheck + "max_fac_store_new 3 _old 2 are incompatible"},
    {33, [](Solver& s) { s.matrix_number = 3; }, 3, kCheck + "max_fac_store_in 2 matrix_number_in 3"},
    {11, [](Solver& s) { s.max_fac_store = s.matrix_number = -1; }, 3,
     kCheck + "max_fac_store_in -1 matrix_number_in -1"},
    {22, [](Solver& s) { s.matrix_number = 0; }, 4, kCheck + "matrix_number_new 0 ido 22 are incompatible"},
    {12, [](Solver& s) { s.matrix_number = 0; }, 4, kCheck + "matrix_number_new 0 ido 12 are incompatible"},
    {22, [](Solver& s) { s.matrix.mtype = 3; }, 5, kCheck + "matrix_type_new 3 _old 2 are incompatible"},
    {33, [](Solver& s) { s.matrix.n = 15; }, 6, kCheck + "neqns_new 15 _old 16 are incompatible"},
    {11, [](Solver& s) { s.matrix.n = -5; }, 7, kCheck + "neqns_new -5"},
    {11, [](Solver& s) { s.matrix.ia[16] = 16; }, 8, kCheck + "ia(neqns+1)_new 15 _old 0 are incompatible"},
    {23, [](Solver& s) { s.matrix.ia[16] = 40; }, 8, kCheck + "ia(neqns+1)_new 39 _old 40 are incompatible"},
    {33, [](Solver& s) { s.nb = 0; }, 9, kCheck + "nb_new  0  ido 33 are incompatible"},
    {33, [](Solver& s) { s.iparam(6) = 2; }, 10, kCheck + "iparam(6) 2 (out of bounds)"},
    {11, [](Solver& s) { s.iparam(2) = 5, s.iparam(30) = 4; }, 11, kCheck + "preprocessing 2 (out of bounds)"},
    {33, [](Solver& s) { s.iparam(31) = 2; }, 13, kCheck + "iparam(31) 2 and the analysis are incompatible"},
    {11, [](Solver& s) { s.matrix.mtype = -11; }, 15, kCheck + "matrix_type_new -11 (out of bounds)"},
    {21, [](Solver&) {}, 20, "*** wrong controlstep parameter ido 21"},
    {0, [](Solver& s) { s.matrix_number = 3; }, 100, "[VOSTREL] *** error vostrel: wrong matrix number, clean 3"},
    {22, [](Solver& s) { s.run(-1); }, 100000, "[VOSTREL] *** error vostrel: clean impossible (ido?)"},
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

// The factorization walks the rows again, and refinement follows the columns. A solve that reads neither is not
// refused, and the factor survives the refusals.
TEST(InputCheck, RefusesMalformedRowsWheneverALaterPhaseReadsThem) {
  struct Case {
    std::function<void(StoredMatrix&)> spoil;
    int row;
  };
  const Case cases[] = {
      {[](StoredMatrix& a) { a.ia[2] = -7; }, 3},
      {[](StoredMatrix& a) { a.ia[2] = INT32_MAX; }, 4},
      {[](StoredMatrix& a) { a.ja[a.ia[2] - 1] = INT32_MAX; }, 3},
  };
  for (const int mtype : {-2, 11}) {
    const TestMatrix a = grid_matrix(mtype, {5, 4});
    for (const Case& bad : cases) {
      Solver solver(a, 2);
      ASSERT_TRUE(solves(solver, a, 13));
      bad.spoil(solver.matrix);
      for (const auto& [phase, refinement] : {std::pair{22, kNoRefinement}, {23, kNoRefinement}, {33, 2}}) {
        solver.iparam(8) = refinement;
        const Reported report = run_verbosely(solver, phase);
        EXPECT_EQ(report.error, -1) << phase;
        EXPECT_TRUE(contains(report.err, "malformed in row " + std::to_string(bad.row) + "\n"));
      }
      solver.iparam(8) = kNoRefinement;
      EXPECT_TRUE(solves(solver, a, 33));
    }
  }
}

TEST(InputCheck, ANegativePhaseIsNoErrorOnAFreshHandleOnly) {
  Solver solver(grid_matrix(2, {4, 4}));
  EXPECT_EQ(solver.run(-5), 0);
  ASSERT_EQ(solver.run(11), 0);
  EXPECT_EQ(capture([&] { EXPECT_EQ(solver.run(-5), -1); }).out, "*** error vostrel: internal error \n");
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
