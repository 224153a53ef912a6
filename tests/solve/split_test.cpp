// Solves in stages, with and without a Schur block.
#include <gtest/gtest.h>

#include <numeric>

#include "common/capture.h"
#include "interface/fixtures.h"
#include "solve/factors.h"

namespace vost::test {
namespace {

using Modes = std::vector<int>;

Dense solve_in_stages(Solver& solver, Dense vectors, const Modes& modes) {
  for (const int mode : modes) {
    solver.iparam(26) = mode;
    vectors = solver.solve(vectors, 33);
  }
  return vectors;
}

void use_natural_order(Solver& solver) {
  solver.iparam(5) = 1;
  std::iota(solver.perm.begin(), solver.perm.end(), 1);
}

class SplitOfEveryFactor : public testing::TestWithParam<FactorKind> {};
INSTANTIATE_TEST_SUITE_P(Solve, SplitOfEveryFactor, testing::ValuesIn(all_factor_kinds()));

TEST_P(SplitOfEveryFactor, StagesAddUpToTheWholeSolve) {
  const FactorKind kind = GetParam();
  const TestMatrix a = kind.matrix({4, 4, 2});
  const auto solver = kind.solver(a, 2);
  ASSERT_EQ(solver->run(12), 0);
  // Without a D, a negative mode is a whole solve.
  const auto chains = kind.has_diagonal_stage() ? std::vector<Modes>{{1, 2}, {-1, -2, -3}, {-1, 2}}
                                                : std::vector<Modes>{{1, 2}, {-1}, {-2}, {-3}, {-12}, {-23}};
  for (const auto& [count, transposed, overwrite] : {std::tuple{1, 0, 0}, {1, 1, 1}, {5, 0, 1}, {5, 1, 0}}) {
    solver->iparam(12) = transposed;
    solver->iparam(6) = overwrite;
    const Dense b = random_vectors(kind.mtype, a.n(), count);
    const Dense expected = dense_solve(system_of(a, transposed).dense(), b);
    for (const Modes& chain : chains) {
      EXPECT_LT(relative_error(solve_in_stages(*solver, b, chain), expected), kind.tolerance())
          << testing::PrintToString(chain) << ", " << count << " vectors, transposed " << transposed;
    }
  }
}

// A grid this large takes the tree sweep, where the stages run as tasks and the diagonal one on its own.
TEST_P(SplitOfEveryFactor, StagesAddUpOnTheTreeSweepToo) {
  const FactorKind kind = GetParam();
  const TestMatrix a = kind.matrix({13, 13, 12});
  const auto solver = kind.solver(a, 4);
  ASSERT_EQ(solver->run(12), 0);
  const auto chains = kind.has_diagonal_stage() ? std::vector<Modes>{{1, 2}, {-1, -2, -3}, {-1, 2}}
                                                : std::vector<Modes>{{1, 2}, {-1}, {-3}};
  for (const auto& [count, transposed, overwrite] : {std::tuple{1, 0, 0}, {1, 1, 1}, {5, 0, 1}, {5, 1, 0}}) {
    solver->iparam(12) = transposed;
    solver->iparam(6) = overwrite;
    const Dense b = random_vectors(kind.mtype, a.n(), count);
    for (const Modes& chain : chains) {
      EXPECT_LT(backward_error(system_of(a, transposed), solve_in_stages(*solver, b, chain), b), kind.tolerance() / 100)
          << testing::PrintToString(chain) << ", " << count << " vectors, transposed " << transposed;
    }
  }
}

TEST_P(SplitOfEveryFactor, WholeSolveLeavesTheSchurBlockOut) {
  FactorKind kind = GetParam();
  kind.matching = false;  // it would scale the rows of the block, or move them
  const int order = 10;
  const TestMatrix a = kind.matrix({4, 4, 2});
  const int leading = a.n() - order;
  const auto solver = kind.solver(a, 2);
  solver->iparam(38) = order;
  ASSERT_EQ(solver->run(12), 0);
  for (const auto& [count, transposed] : {std::pair{1, 0}, {1, 1}, {5, 0}, {5, 1}}) {
    solver->iparam(12) = transposed;
    const Dense b = random_vectors(kind.mtype, a.n(), count), x = solver->solve(b, 33);
    const Dense a11 = system_of(a, transposed).dense().block(0, 0, leading, leading);
    EXPECT_LT(relative_error(x.block(0, 0, leading, count), dense_solve(a11, b.block(0, 0, leading, count))),
              kind.tolerance());
    EXPECT_LE(relative_error(x.block(leading, 0, order, count), b.block(leading, 0, order, count)),
              kind.single ? 1e-7 : 0);
  }
}

// Where pivots were perturbed, or kept though the factor grew at them, x1 = A11^-1 b1 is refined against A11; the rows
// of the block pass through. The same holds for the flagged rows of a partial solve beside the block.
TEST(SplitSolve, BesideASchurBlockIsRefinedWhereTheFactorGivesReasonToDoubtIt) {
  constexpr int kOrder = 2, kLeading = 6;
  for (const int mtype : {1, -2, 3, -4, 6, 11, 13}) {
    const TestMatrix a = tiny_pivot_path(mtype, kLeading + kOrder);
    const auto solver = perturbing_solver(a);
    solver->iparam(38) = kOrder;
    ASSERT_EQ(solver->run(12), 0);
    for (const auto& [count, transposed, overwrite] : {std::tuple{1, 0, 0}, {3, 1, 1}}) {
      solver->iparam(12) = transposed;
      solver->iparam(6) = overwrite;
      const Dense b = random_vectors(mtype, a.n(), count), x = solver->solve(b, 33);
      const Dense a11 = system_of(a, transposed).dense().block(0, 0, kLeading, kLeading);
      EXPECT_LT(relative_error(x.block(0, 0, kLeading, count), dense_solve(a11, b.block(0, 0, kLeading, count))), 1e-13)
          << "type " << mtype << ", " << count << " vectors, transposed " << transposed;
      EXPECT_EQ(x.block(kLeading, 0, kOrder, count).values, b.block(kLeading, 0, kOrder, count).values) << mtype;
      EXPECT_GT(solver->iparam(7), 0) << "type " << mtype;
    }
  }
  for (const int mtype : {-2, 11}) {
    const TestMatrix a = tiny_pivot_path(mtype, kLeading + kOrder);
    const auto solver = perturbing_solver(a);
    solver->iparam(38) = kOrder;
    solver->iparam(31) = 1;
    solver->perm[1] = solver->perm[2] = 1;
    ASSERT_EQ(solver->run(12), 0);
    Dense b(a.n(), 1);
    b(1, 0) = 1, b(2, 0) = -2;
    const Dense x = solver->solve(b, 33);
    const Dense expected = dense_solve(a.dense().block(0, 0, kLeading, kLeading), b.block(0, 0, kLeading, 1));
    EXPECT_LT(relative_error(x.block(1, 0, 2, 1), expected.block(1, 0, 2, 1)), 1e-13) << "type " << mtype;
  }
}

// The stages of such a factor cannot be measured against A, so a split solve of them is refused with a line that says
// why, unless the caller takes them as they are. Where the factor has no D, the negative modes name the whole solve,
// which is refined.
TEST(SplitSolve, OfAFactorThatGivesReasonToDoubtItIsRefusedUnlessTheCallerTakesItsStages) {
  struct Case {
    TestMatrix a;
    int perturbation;  // iparam(10): the replaced pivot is 10^-2 of the couplings, at which the factor does not grow
    bool single;
    const char* cause;
  };
  const Case cases[] = {{tiny_pivot_path(-2, 8), 2, false, "was made with 1 perturbed pivot;"},
                        {tiny_pivot_path(13, 8), 2, false, "was made with 1 perturbed pivot;"},
                        {tiny_pivot_path(6, 8), 6, false, "was made with 1 perturbed pivot and grew large at 1 pivot;"},
                        {tiny_pivot_path(1, 8), 6, false, "grew large at 1 pivot;"},
                        {grid_matrix(11, {4, 3}), 6, true, "is in single precision;"}};
  for (const Case& c : cases) {
    const int mtype = c.a.mtype();
    const auto solver = perturbing_solver(c.a);
    solver->iparam(10) = c.perturbation;
    solver->iparam(29) = c.single;
    ASSERT_EQ(solver->run(12), 0);
    const Dense b = random_vectors(mtype, c.a.n(), 2);
    solver->iparam(26) = 1;
    solver->set_rhs(b);
    const Reported refused = run_verbosely(*solver, 33);
    EXPECT_EQ(refused.error, -4) << "type " << mtype;
    EXPECT_TRUE(
        contains(refused.err,
                 "error_num= -131\n[VOSTREL] *** error vostrel: the stages of a split solve (iparam(26)) cannot "
                 "be measured against A, and the factor " +
                     std::string(c.cause) +
                     " a whole solve (iparam(26) = 0) is refined, and iparam(8) = -99 takes the stages as "
                     "they are\n"));
    if (mtype != -2 && mtype != 6) {
      solver->iparam(26) = -1;
      EXPECT_LE(backward_error(c.a, solver->solve(b, 33), b), 1e-10) << "type " << mtype;
      EXPECT_GT(solver->iparam(7), 0) << "type " << mtype;
    }
    // As they are, they may lie far from A's.
    solver->iparam(8) = kNoRefinement;
    solve_in_stages(*solver, b, {1, 2});
  }
}

// A = L D L^T with L = [1; 2 1; 0 3 1] and D = diag(4, 16, 1), in the reversed order, one column a supernode.
TEST(SplitSolve, StagesGiveTheirOwnResultsInTheFactorsOrder) {
  const TestMatrix a = matrix_from_rows(-2, {{145, 48, 0}, {48, 32, 8}, {0, 8, 4}});
  const auto solver = FactorKind{-2}.solver(a);
  solver->iparam(5) = solver->iparam(30) = 1;
  solver->perm = {3, 2, 1};
  ASSERT_EQ(solver->run(12), 0);
  Dense b(3, 1);
  b.values = {8, 32, 4};
  const std::pair<int, std::vector<Complex>> cases[] = {{-1, {4, 24, -64}}, {-2, {2, 2, 4}},    {-3, {4, 20, -32}},
                                                        {-12, {2, 6, -64}}, {-23, {4, -4, 12}}, {3, b.values}};
  for (const auto& [mode, expected] : cases) {
    EXPECT_EQ(solve_in_stages(*solver, b, {mode}).values, expected) << "mode " << mode;
  }
}

TEST(SplitSolve, ASolutionOverBStaysInXInTheFactorsOrder) {
  const TestMatrix a = grid_matrix(3, {4, 3});
  const auto solver = FactorKind{3}.solver(a);
  solver->iparam(5) = -1;
  solver->iparam(6) = 1;
  const Dense solution = solver->solve(random_vectors(3, a.n(), 3)), work = unpack(solver->x, a.n(), 3);
  for (int j = 0; j < work.cols; ++j) {
    for (int k = 0; k < a.n(); ++k) EXPECT_EQ(work(k, j), solution(solver->perm[k] - 1, j));
  }
}

TestMatrix with_positive_pivots(int mtype, Grid grid) {
  TestMatrix a = grid_matrix(mtype, grid);
  for (int i = 0; i < a.n(); ++i) a.set(i, i, std::abs(a.at(i, i)));
  return a;
}

// The larger grid takes the tree sweep.
TEST(SplitSolve, SquareRootHalvesAddUp) {
  for (const int mtype : {-2, -4, 6}) {
    for (const Grid grid : {Grid{5, 4}, Grid{70, 70}}) {
      const TestMatrix a = mtype == 6 ? grid_matrix(mtype, grid) : with_positive_pivots(mtype, grid);
      const auto solver = FactorKind{mtype}.solver(a, 3);
      ASSERT_EQ(solver->run(12), 0);
      for (const int count : {1, 3}) {
        const Dense b = random_vectors(mtype, a.n(), count);
        EXPECT_LT(backward_error(a, solve_in_stages(*solver, b, {-12, -23}), b), 1e-14) << "type " << mtype;
        EXPECT_LT(backward_error(a, solve_in_stages(*solver, b, {-1, -2, -3}), b), 1e-14) << "type " << mtype;
      }
    }
  }
}

TEST(SplitSolve, MissingSquareRootIsAnError) {
  const std::pair<FactorKind, const char*> cases[] = {
      {{.mtype = -2}, ""},
      {{.mtype = -4}, ""},
      {{.mtype = -2, .bunch_kaufman = true}, " Not implemented! (ublkldlslvs1)\n"},
      {{.mtype = 6, .bunch_kaufman = true}, " Not implemented! (ublkldlslvs1)\n"}};
  for (const auto& [kind, message] : cases) {
    const TestMatrix a = grid_matrix(kind.mtype, {4, 3});
    const auto solver = kind.solver(a);
    ASSERT_EQ(solver->run(12), 0);
    for (const auto& [mode, count] : {std::pair{-12, 1}, {-23, 2}}) {
      solver->iparam(26) = mode;
      solver->set_rhs(random_vectors(kind.mtype, a.n(), count));
      EXPECT_EQ(capture([&] { EXPECT_EQ(solver->run(33), -4) << kind; }).out, message);
    }
  }
}

// The first half leaves the right-hand side of the Schur complement, and the second takes its solution.
TEST(SplitSolve, SeveralVectorsAreSolvedThroughTheSchurComplement) {
  for (const int mtype : {-2, -4, 6}) {
    const int order = 6, count = 3;
    const TestMatrix a = grid_matrix(mtype, {6, 5});
    const int leading = a.n() - order;
    const auto solver = FactorKind{mtype}.solver(a);
    use_natural_order(*solver);
    solver->iparam(38) = order;
    ASSERT_EQ(solver->run(12), 0);
    const Dense b = random_vectors(mtype, a.n(), count);
    Dense y = solve_in_stages(*solver, b, {1});
    const Dense x2 = dense_solve(dense_schur_complement(a.dense(), order), y.block(leading, 0, order, count));
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < order; ++i) y(leading + i, j) = x2(i, j);
    }
    EXPECT_LT(backward_error(a, solve_in_stages(*solver, y, {2}), b), 1e-14) << "type " << mtype;

    // One vector keeps its Schur rows in every mode.
    const Dense alone = solve_in_stages(*solver, b.block(0, 0, a.n(), 1), {1});
    EXPECT_EQ(alone.block(leading, 0, order, 1).values, b.block(leading, 0, order, 1).values);
  }
}

// The same on the tree sweep, checked by products alone: with A11 y1 = b1, the first half leaves b2 - A21 y1 in the
// Schur rows, and whatever x2 the second half finds there, it gives x1 with A11 x1 + A12 x2 = b1.
TEST(SplitSolve, TreeSweepSolvesSeveralVectorsThroughTheSchurComplement) {
  for (const int mtype : {-2, -4, 6}) {
    const int order = 30, count = 3;
    const TestMatrix a = grid_matrix(mtype, {70, 70});
    const int leading = a.n() - order;
    const auto solver = FactorKind{mtype}.solver(a, 4);
    solver->iparam(38) = order;
    ASSERT_EQ(solver->run(12), 0);
    const Dense b = random_vectors(mtype, a.n(), count);
    Dense y1 = solve_in_stages(*solver, b, {0});
    for (int j = 0; j < count; ++j) {
      for (int i = leading; i < a.n(); ++i) y1(i, j) = 0;
    }
    const Dense expected = b - a * y1;
    Dense y = solve_in_stages(*solver, b, {1});
    EXPECT_LT(relative_error(y.block(leading, 0, order, count), expected.block(leading, 0, order, count)), 1e-13)
        << "type " << mtype;

    const Dense x2 = random_vectors(mtype, order, count, 2);
    for (int j = 0; j < count; ++j) {
      for (int i = 0; i < order; ++i) y(leading + i, j) = x2(i, j);
    }
    const Dense x = solve_in_stages(*solver, y, {2});
    EXPECT_EQ(x.block(leading, 0, order, count).values, x2.values) << "type " << mtype;
    EXPECT_LT(relative_error((a * x).block(0, 0, leading, count), b.block(0, 0, leading, count)), 1e-13)
        << "type " << mtype;
  }
}

TEST(SplitSolve, TreeSweepLeavesTheSchurBlockOut) {
  for (const int mtype : {2, 6, 11}) {
    const int order = 150;
    const TestMatrix a = grid_matrix(mtype, {70, 70});
    const int leading = a.n() - order;
    const auto solver = FactorKind{mtype}.solver(a, 4);
    solver->iparam(38) = order;
    const Dense b = random_vectors(mtype, a.n());
    Dense x = solver->solve(b);
    for (int i = leading; i < a.n(); ++i) EXPECT_EQ(std::exchange(x(i, 0), 0), b(i, 0));
    EXPECT_LT(relative_error((a * x).block(0, 0, leading, 1), b.block(0, 0, leading, 1)), 1e-13) << "type " << mtype;
  }
}

// A permuted diagonal, whose matching gives every variable another row, analysed for partial solves at full length
// of the variables 0, 5 and 11.
void analyse_partial_solves_of_a_permuted_diagonal(Solver& solver) {
  solver.iparam(31) = 1;
  solver.perm.assign(solver.matrix.n, 0);
  for (const int row : {0, 5, 11}) solver.perm[row] = 1;
  ASSERT_EQ(solver.run(12), 0);
}

TestMatrix permuted_diagonal(int mtype) {
  TestMatrix a(mtype, 12);
  for (int i = 0; i < a.n(); ++i) a.set(i, (i + 3) % a.n(), 1.0 + i);
  return a;
}

// A stage that ends in the factor's order hands on the whole of its vector, in that order, also of a partial solve, and
// is judged by all of it. It was judged in the caller's rows of the flagged variables, so that a NaN that b carried
// into the first half passed with 0 where the factor's order and the matching part the two.
TEST(SplitSolve, AFirstHalfOfAPartialSolveIsJudgedByAllOfItsVector) {
  for (const int mtype : {11, 13}) {
    for (const int transposed : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << (transposed ? ", transposed" : ""));
      Solver solver(permuted_diagonal(mtype));
      analyse_partial_solves_of_a_permuted_diagonal(solver);
      Dense b = random_vectors(mtype, solver.matrix.n, 1);
      b(0, 0) = NAN;
      solver.iparam(12) = transposed;
      solver.iparam(26) = 1;
      solver.set_rhs(b);
      EXPECT_EQ(solver.run(33), -4);
    }
  }
}

// A second half ends in the caller's order, where a transposed partial solve writes the flagged variables both in the
// rows that the matching gives them and where the caller flagged them; a NaN in either fails.
TEST(SplitSolve, ASecondHalfOfATransposedPartialSolveIsJudgedInBothPlacesOfItsVariables) {
  for (const int mtype : {11, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    Solver solver(permuted_diagonal(mtype));
    analyse_partial_solves_of_a_permuted_diagonal(solver);
    for (const int poisoned : {solver.matrix.n - 1, 0}) {
      Dense b = random_vectors(mtype, solver.matrix.n, 1);
      b(poisoned, 0) = NAN;
      solver.iparam(12) = 1;
      solver.iparam(26) = 2;
      solver.set_rhs(b);
      EXPECT_EQ(solver.run(33), -4) << "NaN in row " << poisoned;
    }
  }
}

}  // namespace
}  // namespace vost::test
