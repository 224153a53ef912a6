// Solves for the flagged variables alone.
#include <gtest/gtest.h>

#include "common/capture.h"
#include "solve/factors.h"

namespace vost::test {
namespace {

constexpr int kFullVectors = 1;
constexpr int kCompactVectors = 2;

// Whole nodes, so that the pivots that need each other stay together.
const std::vector<int> kFlagged = {2, 3, 10, 11, 24, 25, 30, 31};

std::unique_ptr<Solver> flagged_solver(const FactorKind& kind, const TestMatrix& a, int mode) {
  auto solver = kind.solver(a, 2);
  solver->iparam(31) = mode;
  for (const int i : kFlagged) solver->perm[i] = 1;
  EXPECT_EQ(solver->run(12), 0);
  return solver;
}

// The columns of the identity that belong to the flagged variables.
Dense spread(int n, const std::vector<int>& flagged = kFlagged) {
  Dense e(n, static_cast<int>(flagged.size()));
  for (int j = 0; j < e.cols; ++j) e(flagged[j], j) = 1;
  return e;
}

// Rows and columns of very different sizes, so that a scaling taken from the wrong row shows.
TestMatrix badly_scaled(const TestMatrix& a) {
  const auto size = [](int i) { return 1 + i % 7; };
  TestMatrix scaled = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) scaled.set(i, j, value * static_cast<double>(size(i) * size(j)));
  }
  return scaled;
}

void expect_flagged_solutions(const FactorKind& kind, const TestMatrix& a) {
  const Dense e = spread(a.n());
  for (const int mode : {kFullVectors, kCompactVectors, kCompactVectors + 1}) {
    const auto solver = flagged_solver(kind, a, mode);
    for (const auto& [count, transpose, overwrite] : {std::tuple{1, 0, 0}, {1, 1, 1}, {11, 0, 1}, {11, 1, 0}}) {
      solver->iparam(12) = transpose;
      solver->iparam(6) = overwrite;
      const Dense b = random_vectors(kind.mtype, e.cols, count);
      const Dense expected = transposed(e) * dense_solve(system_of(a, transpose).dense(), e * b);
      const Dense x = mode == kFullVectors ? transposed(e) * solver->solve(e * b, 33) : solver->solve(b, 33);
      EXPECT_LT(relative_error(x, expected), kind.tolerance())
          << kind << ", mode " << mode << ", " << count << " vectors, transposed " << transpose;
    }
  }
}

// Fronts that delay pivots stand in where the types 1 and 3 stop at a zero pivot of a saddle point. Their sweeps take
// every front, and see zeros in the rows before the first flagged one, which a partial solve does not gather.
TEST(PartialSolve, GivesTheFlaggedRowsOfFrontsThatStandIn) {
  for (const int mtype : {1, 3}) {
    const TestMatrix a = saddle_point_matrix(mtype, {4, 4, 2}, 20);
    const Dense e = spread(a.n());
    for (const int mode : {kFullVectors, kCompactVectors}) {
      Solver solver(a, 2);
      solver.iparam(31) = mode;
      for (const int i : kFlagged) solver.perm[i] = 1;
      ASSERT_EQ(solver.run(12), 0);
      const Dense b = random_vectors(mtype, e.cols, 3);
      const Dense expected = transposed(e) * dense_solve(a.dense(), e * b);
      const Dense x = mode == kFullVectors ? transposed(e) * solver.solve(e * b, 33) : solver.solve(b, 33);
      EXPECT_LT(relative_error(x, expected), 1e-12) << "type " << mtype << ", mode " << mode;
    }
  }
}

// Among them are the unsymmetric types with a matching that moves the flagged rows.
TEST(PartialSolve, GivesTheFlaggedRowsWithEveryFactor) {
  for (const FactorKind& kind : all_factor_kinds()) expect_flagged_solutions(kind, kind.matrix({5, 4}));
}

TEST(PartialSolve, ScalesByTheCallersRows) {
  for (const int mtype : {-2, 6, 11, 13}) {
    expect_flagged_solutions({.mtype = mtype, .matching = true}, badly_scaled(grid_matrix(mtype, {8, 5})));
  }
}

// Solves for the flagged rows in each mode, transposed and over b too, and expects them within `tolerance` of a dense
// solve. Returns the most refinement steps that a solve took.
int expect_flagged_rows(Solver& solver, const TestMatrix& a, const std::vector<int>& flagged, double tolerance) {
  const Dense e = spread(a.n(), flagged);
  int steps = 0;
  for (const int mode : {kFullVectors, kCompactVectors}) {
    solver.iparam(31) = mode;
    std::ranges::fill(solver.perm, 0);
    for (const int i : flagged) solver.perm[i] = 1;
    EXPECT_EQ(solver.run(12), 0);
    for (const auto& [count, transpose, overwrite] : {std::tuple{1, 0, 0}, {3, 1, 1}}) {
      solver.iparam(12) = transpose;
      solver.iparam(6) = overwrite;
      const Dense b = random_vectors(a.mtype(), e.cols, count);
      const Dense expected = transposed(e) * dense_solve(system_of(a, transpose).dense(), e * b);
      const Dense x = mode == kFullVectors ? transposed(e) * solver.solve(e * b, 33) : solver.solve(b, 33);
      EXPECT_LT(relative_error(x, expected), tolerance)
          << "type " << a.mtype() << ", mode " << mode << ", " << count << " vectors, transposed " << transpose;
      steps = std::max(steps, solver.iparam(7));
    }
  }
  return steps;
}

// Where pivots were perturbed, or kept though the factor grew at them, or the factor holds floats, its solves may lie
// far from A's: the flagged rows are then those of a whole solve, refined. Next to the tiny pivot, its perturbation
// would move them by 1e-6.
TEST(PartialSolve, IsTakenFromARefinedWholeSolveWhereTheFactorGivesReasonToDoubtIt) {
  for (const int mtype : {1, -2, 3, -4, 6, 11, 13}) {
    const TestMatrix a = tiny_pivot_path(mtype, 8);
    EXPECT_GT(expect_flagged_rows(*perturbing_solver(a), a, {1, 2}, 1e-13), 0) << "type " << mtype;
  }
  for (const int mtype : {1, -2, 11}) {
    const TestMatrix a = grid_matrix(mtype, {8, 5});
    Solver solver(a);
    solver.iparam(29) = 1;
    EXPECT_GT(expect_flagged_rows(solver, a, kFlagged, 1e-13), 0) << "type " << mtype << ", single";
  }
}

// Entries from 1e-200 to 1e200 off the diagonal: the matching takes each for its row's pivot, and the matrix as it is
// factored is diagonal, so that none is perturbed and the flagged rows are quotients.
TEST(PartialSolve, OfAPermutedDiagonalIsExact) {
  const std::vector<double> entries = {1e-200, 1e-120, 1e-40, 1e40, 1e120, 1e200};
  const std::vector<int> columns = {3, 5, 0, 4, 1, 2};
  for (const int mtype : {11, 13}) {
    TestMatrix a(mtype, 6);
    for (int i = 0; i < 6; ++i) a.set(i, columns[i], entries[i]);
    a.set(0, 0, 0.0);  // a stored zero keeps it from the shortcut for diagonal matrices
    Solver solver(a);
    expect_flagged_rows(solver, a, {0, 2, 3}, 1e-15);
    EXPECT_EQ(solver.iparam(14), 0) << "type " << mtype;
  }
}

// Where the factor gives no reason to doubt it, a partial solve is neither refined nor measured: its bits are those
// that it gives with refinement switched off.
TEST(PartialSolve, OfASoundFactorRunsAlone) {
  const FactorKind kinds[] = {{2}, {-2}, {6}, {.mtype = 11, .matching = true}};
  for (const FactorKind& kind : kinds) {
    const TestMatrix a = grid_matrix(kind.mtype, {8, 5});
    for (const int mode : {kFullVectors, kCompactVectors}) {
      const auto solver = flagged_solver(kind, a, mode);
      solver->iparam(8) = 0;
      const Dense b = random_vectors(kind.mtype, mode == kFullVectors ? a.n() : static_cast<int>(kFlagged.size()), 2);
      const Dense x = solver->solve(b, 33);
      EXPECT_EQ(solver->iparam(7), 0) << kind;
      solver->iparam(8) = kNoRefinement;
      EXPECT_EQ(solver->solve(b, 33).values, x.values) << kind << ", mode " << mode;
    }
  }
}

TEST(PartialSolve, CompactStagesAddUpAndAWholeSolveStaysPossible) {
  const TestMatrix a = grid_matrix(-2, {8, 5});
  const auto solver = flagged_solver({-2}, a, kCompactVectors);
  const Dense e = spread(a.n()), b = random_vectors(-2, e.cols, 2), expected = dense_solve(a.dense(), e * b);
  Dense x = b;
  for (const int split : {-1, -2, -3}) {
    solver->iparam(26) = split;
    x = solver->solve(x, 33);
  }
  EXPECT_LT(relative_error(x, transposed(e) * expected), 1e-13);

  solver->iparam(26) = solver->iparam(31) = 0;
  EXPECT_LT(relative_error(solver->solve(e * b, 33), expected), 1e-13);
}

TEST(PartialSolve, CompactVectorsNeedAnAnalysisForThem) {
  const TestMatrix a = grid_matrix(2, {8, 5});
  for (const int analysed_for : {0, kFullVectors}) {
    const auto solver = flagged_solver({2}, a, analysed_for);
    solver->iparam(31) = kCompactVectors;
    solver->set_rhs(random_vectors(2, static_cast<int>(kFlagged.size())));
    solver->message_level = 1;  // a silent call does not tell input errors from others
    capture([&] { EXPECT_EQ(solver->run(33), -1); });
  }
}

TEST(PartialSolve, NothingFlaggedIsNothingToSolve) {
  const auto solver = FactorKind{-2}.solver(grid_matrix(-2, {8, 5}));
  solver->iparam(31) = kCompactVectors;
  solver->b = solver->x = {7};
  EXPECT_EQ(solver->run(13), 0);
  EXPECT_EQ(solver->x, solver->b);
}

}  // namespace
}  // namespace vost::test
