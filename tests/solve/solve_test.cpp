// Whole solves with every kind of factor, by the block sweep and by the tree sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "solve/factors.h"

namespace vost::test {
namespace {

// Holds no state of its own: each test builds its matrix and solver from the kind that GetParam
// hands it, so no test depends on what another did.
class EveryFactor : public testing::TestWithParam<FactorKind> {};
INSTANTIATE_TEST_SUITE_P(Solve, EveryFactor, testing::ValuesIn(all_factor_kinds()));

// The counts fill registers of every width, leave lanes over, and make several blocks.
TEST_P(EveryFactor, AgreesWithLapack) {
  const FactorKind kind = GetParam();
  const TestMatrix a = kind.matrix({5, 4, 3});
  const auto solver = kind.solver(a, 3);
  ASSERT_EQ(solver->run(12), 0);
  for (const int count : {1, 2, 3, 7, 70}) {
    const Dense b = random_vectors(kind.mtype, a.n(), count);
    for (const int transposed : {0, 1}) {
      // Placing the solution in x or over b must not change it, so one dense solve serves both.
      // For a symmetric type system_of returns A itself, and the transposed solve must then give
      // the plain one's answer.
      const Dense expected = dense_solve(system_of(a, transposed).dense(), b);
      for (const int overwrite : {0, 1}) {
        SCOPED_TRACE(testing::Message() << count << " vectors, transposed " << transposed << ", over b " << overwrite);
        solver->iparam(12) = transposed;
        solver->iparam(6) = overwrite;
        EXPECT_LT(relative_error(solver->solve(b, 33), expected), kind.tolerance());
        // Only a solve that leaves its result in x must hand b back unchanged.
        EXPECT_TRUE(overwrite || solver->b == pack(b, kind.mtype));
      }
    }
  }
}

// The forward sweep passes over supernodes whose rows are zero in all vectors.
TEST_P(EveryFactor, InvertsByUnitVectors) {
  const FactorKind kind = GetParam();
  const TestMatrix a = kind.matrix({4, 4});
  const auto solver = kind.solver(a);
  const Dense inverse = dense_inverse(a.dense()), units = identity(a.n());
  // Nothing was run before, so this call without a phase must also analyse and factor. The solves
  // with 33 below reuse that factor.
  EXPECT_LT(relative_error(solver->solve(units), inverse), kind.tolerance());
  // One unit vector at a time leaves a single nonzero row, whereas all of them together have a
  // nonzero in each row.
  for (int j = 0; j < a.n(); ++j) {
    const Dense x = solver->solve(units.block(0, j, a.n(), 1), 33);
    EXPECT_LT(relative_error(x, inverse.block(0, j, a.n(), 1)), kind.tolerance());
  }
}

// Solves with each team, and expects one accurate result of them all.
void expect_one_result_for_all_teams(Solver& solver, const TestMatrix& a, const Dense& b, double tolerance) {
  // The result of one thread is the reference. Its accuracy is measured once, since the other
  // teams must equal it exactly. iparam(3) is still 40 on return, so a caller's later solves run
  // with that.
  solver.iparam(3) = 1;
  const Dense x = solver.solve(b, 33);
  EXPECT_LT(backward_error(a, x, b), tolerance);
  for (const int threads : {3, 40}) {
    solver.iparam(3) = threads;
    EXPECT_TRUE(solver.solve(b, 33) == x) << threads << " threads, " << b.cols << " vectors";
  }
}

TEST_P(EveryFactor, TreeSweepIsAccurateAndRepeatable) {
  const FactorKind kind = GetParam();
  const TestMatrix a = kind.matrix({13, 13, 12});  // small systems take the block sweep
  const auto solver = kind.solver(a, 4);
  ASSERT_EQ(solver->run(12), 0);
  for (const auto& [count, transposed] : {std::pair{1, 0}, {1, 1}, {2, 1}, {19, 0}}) {
    solver->iparam(12) = transposed;
    const Dense b = random_vectors(kind.mtype, a.n(), count);
    // The backward error needs no dense solve, and is held tighter than the relative errors above:
    // 1e-13 in double and 1e-5 in single precision. It must be taken against the matrix that the
    // solve inverts, hence system_of.
    expect_one_result_for_all_teams(*solver, system_of(a, transposed), b, kind.tolerance() / 100);
  }
}

// Copies of `part` along the diagonal with no coupling between them, so that each has elimination
// trees of its own. With a part of order 3, its entry (0, 1) lands at (6, 7) in the third copy.
TestMatrix side_by_side(const TestMatrix& part, int copies) {
  TestMatrix a(part.mtype(), copies * part.n());
  for (int first = 0; first < a.n(); first += part.n()) {
    for (int i = 0; i < part.n(); ++i) {
      for (const auto& [j, value] : part.row(i)) a.set(first + i, first + j, value);
    }
  }
  return a;
}

// A full first row: in the natural order the factor is dense.
TestMatrix filling_matrix(int n) {
  TestMatrix a(2, n);
  for (int j = 0; j < n; ++j) a.set(0, j, std::sin(j));
  // The first row has n - 1 couplings of size at most 1, so n on the diagonal dominates them and
  // keeps the matrix positive definite, as type 2 requires.
  a.add_to_diagonal(n);
  return a;
}

TEST(Solve, TreeSweepTakesEveryShapeOfTree) {
  const struct {
    const char* shape;
    TestMatrix a;
    int max_width;
  } cases[] = {{"one long chain, which takes the block sweep", grid_matrix(11, {6000}), 0},
               {"a few bands", side_by_side(grid_matrix(-2, {10, 100}), 6), 0},
               {"a star", arrow_matrix(1, 6000, 3), 0},
               {"a forest", side_by_side(grid_matrix(2, {3}), 2000), 0},
               {"tall single columns", side_by_side(filling_matrix(300), 6), 1},
               {"panels of more rows than one pass takes", filling_matrix(1120), 0}};
  for (const auto& [shape, a, max_width] : cases) {
    SCOPED_TRACE(shape);
    const auto solver = FactorKind{a.mtype()}.solver(a, 4);
    // The identity permutation set below, taken as the caller's order, keeps the shapes: a
    // reordering could eliminate the full first row last, and nothing would fill. Both must be set
    // before the analysis.
    solver->iparam(5) = 1;
    solver->iparam(30) = max_width;
    std::iota(solver->perm.begin(), solver->perm.end(), 1);
    ASSERT_EQ(solver->run(12), 0);
    const Dense b = random_vectors(a.mtype(), a.n());
    expect_one_result_for_all_teams(*solver, a, b, 1e-14);
    // The same factor solved with the other setting is held to accuracy alone, not to the bits of
    // the solves above.
    solver->iparam(25) = 0;
    EXPECT_LT(backward_error(a, solver->solve(b, 33), b), 1e-14);
  }
}

// A task that has nothing to subtract must still clear what it hands on.
TEST(Solve, NothingOfOneSolveReachesTheNext) {
  const TestMatrix a = grid_matrix(2, {70, 70});
  const auto solver = FactorKind{2}.solver(a, 4);
  for (const int count : {1, 35}) {
    Dense b(a.n(), count);
    // The grid is connected, so the NaN must spread from row 17 to the last row, which is checked
    // below.
    b(17, count - 1) = NAN;
    solver->set_rhs(b);
    EXPECT_EQ(solver->run(13), -4) << "a solution that is not finite is no success";
    EXPECT_TRUE(std::isnan(solver->solution()(a.n() - 1, count - 1).real()));
    b(17, count - 1) = 0;
    // With b all zero again, anything but zero in x was left behind by the solve with the NaN.
    EXPECT_EQ(max_abs(solver->solve(b, 33)), 0);
    // The last of 35 columns has its one in row 3400, within the grid's 4900 points.
    for (int j = 0; j < count; ++j) b(100 * j, j) = 1;
    EXPECT_LT(backward_error(a, solver->solve(b, 33), b), 1e-14);
  }
}

TEST(Solve, EachFactorKeepsItsOwnPivotsAndPrecision) {
  const Grid grid{4, 3, 2, 2};
  const std::vector<std::pair<FactorKind, TestMatrix>> systems = {
      {{.mtype = -2}, interchange_matrix(-2, grid)},
      {{.mtype = -2, .bunch_kaufman = true}, paired_matrix(-2, grid, 2)},
      {{.mtype = -2, .single = true}, grid_matrix(-2, grid, 3)}};
  const auto solver = systems[0].first.solver(systems[0].second);
  solver->max_fac_store = 3;
  // One analysis serves all three systems, which share a grid; each then gets a numeric
  // factorization under its own matrix_number.
  ASSERT_EQ(solver->run(11), 0);
  for (const auto& [kind, a] : systems) {
    solver->set_matrix(a);
    solver->iparam(21) = kind.bunch_kaufman;
    solver->iparam(29) = kind.single;
    ASSERT_EQ(solver->run(22), 0);
    ++solver->matrix_number;
  }
  const Dense b = random_vectors(-2, systems[0].second.n());
  // The numbers count from 1 and come in another order than the factorizations. iparam(21) and
  // iparam(29) still hold the last system's values, so each solve must take its pivots and
  // precision from the stored factor.
  for (const int number : {2, 1, 3}) {
    const auto& [kind, a] = systems[number - 1];
    solver->matrix_number = number;
    EXPECT_LT(relative_error(solver->solve(b, 33), dense_solve(a.dense(), b)), kind.tolerance()) << kind;
  }
}

}  // namespace
}  // namespace vost::test
