// The diagonal, relaxation, block and saddle-point preconditioners, each against the dense M that it stands for.
#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// |M^-1 M - I|, for the M^-1 that P applies.
double distance(struct precon* P, const Dense& m) {
  return max_abs_difference(inverse_of(P, m.rows) * m, identity(m.rows));
}

// The triangle's share of a relaxation: what lies on its side of the diagonal blocks, and those blocks over omega.
Dense triangle(Dense a, auto&& block_of, auto&& side, double omega = 1) {
  for (int j = 0; j < a.cols; ++j) {
    for (int i = 0; i < a.rows; ++i) a(i, j) *= block_of(i) == block_of(j) ? 1 / omega : side(block_of(i), block_of(j));
  }
  return a;
}

TEST(Diag, InvertsTheDiagonalAndTakesOneForAZero) {
  const System system(matrix_from_rows(13, {{Complex(3, 4), 1}, {5, 0}}));
  EXPECT_LT(max_abs_difference(inverse_of(system.set_up(precon_diag_create()), 2, precon_solve, true),
                               from_rows({{Complex(0.12, -0.16), 0}, {0, 1}})),
            1e-16);
}

// A diagonal is its own transpose, complex or not; so QMR takes it.
TEST(Diag, IsItsOwnTransposeAndStopsBeforeItsSetup) {
  for (const int mtype : {kGeneral, 13}) {
    const System system(with_rotated_rows(grid_matrix(mtype, {4, 3}), 1));
    const Precon P = system.set_up(precon_diag_create());
    EXPECT_EQ(inverse_of(P, 12, precon_solve_trans, mtype == 13).values,
              inverse_of(P, 12, precon_solve, mtype == 13).values);
    if (mtype == kGeneral) {
      system.solve("QMR", P, 1e-10);
      EXPECT_LT(system.relres(), 1e-9);
    }
  }
  EXPECT_DEATH(precon_solve(nullptr, Precon(precon_diag_create()), Vec(vec_new_zero(3, 0))),
               "Assertion `precon->M != NULL'");
}

TEST(MpsDiag, InvertsTheMatchedEntriesAndHasATrueTranspose) {
  for (const int mtype : {11, 13}) {
    for (const int use_scaling : {1, 0}) {
      const System system(with_rotated_rows(grid_matrix(mtype, {4, 3}), 5));
      const Precon P(precon_mps_diag_create());
      static_cast<precon_matching*>(P->preorder)->use_scaling = use_scaling;
      precon_setup(P, smat_of(poisson(2)));
      precon_setup(P, system.A);

      const Dense inverse = dense_inverse(masked(system.a.dense(), [](int i, int j) { return i == (j + 5) % 12; }));
      EXPECT_LT(relative_error(inverse_of(P, 12, precon_solve, mtype == 13), inverse), 1e-14);
      EXPECT_LT(relative_error(inverse_of(P, 12, precon_solve_trans, mtype == 13), transposed(inverse)), 1e-14);
    }
  }
}

// A zero on the diagonal counts as 1, or beyond 2^+-100 as the power of two of A's largest modulus: 2^e A has the M^-1
// of A times 2^-e, to the bit, where that modulus lies in [1, 2).
TEST(DiagAndSor, TakeAZeroOnTheDiagonalInTheScaleOfA) {
  for (const auto make : {precon_diag_create, precon_sor_create}) {
    const auto inverse = [&](int exponent) {
      const System system(
          times_power_of_two(matrix_from_rows(kGeneral, {{0, 1, 0}, {1, 1.5, 1}, {0, 1, 1.75}}), exponent));
      smat_insert_zero_diags(system.A);
      Dense m = inverse_of(system.set_up(make()), 3);
      for (Complex& entry : m.values) entry *= std::ldexp(1.0, exponent);
      return m;
    };
    const Dense at_one = inverse(0);
    for (const int exponent : {-600, 600}) EXPECT_EQ(inverse(exponent).values, at_one.values) << exponent;
  }
}

TEST(Sor, SweepsForwardAndBackwardFromTheGivenVector) {
  const System system(grid_matrix(kGeneral, {4, 3}));
  const Dense a = system.a.dense(), b = dense(system.b);
  Dense expected = dense(vec_set(system.x, 2));
  for (int sweep = 0; sweep < 3; ++sweep) {
    expected = expected - dense_solve(triangle(a, std::identity(), std::greater(), 1.3), a * expected - b);
    expected = expected - dense_solve(triangle(a, std::identity(), std::less(), 1.3), a * expected - b);
  }
  precon_solve(system.x, system.set_up(precon_sor_create_param(3, 1.3)), system.b);
  EXPECT_LT(relative_error(dense(system.x), expected), 1e-14);
}

TEST(Blocks, EachRelaxationSolvesWithItsSplitting) {
  const System system(dense_matrix(kGeneral, 10));
  const int sizes[] = {3, 0, 3, 4};
  const auto block_of = [](int i) { return std::min(i / 3, 2); };
  const Dense a = system.a.dense(), lower = triangle(a, block_of, std::greater());
  const Dense diagonal = triangle(a, block_of, std::equal_to());
  const Dense splittings[] = {lower, diagonal, lower * dense_solve(diagonal, triangle(a, block_of, std::less())),
                              triangle(a, block_of, std::greater(), 1.4)};

  EXPECT_LT(distance(system.set_up(precon_blocklu_create_param(4, sizes)), lower), 1e-3);
  const std::string norms = printed([&] {
    EXPECT_LT(distance(system.set_up(precon_block_gs_create()), lower), 1e-13);
    for (int relax = QIRA_RELAX_GS; relax <= QIRA_RELAX_SOR; ++relax) {
      const auto P = system.set_up(precon_block_gs_create_param(4, sizes, relax, 1.4));
      EXPECT_EQ(P->name, "BLOCK-" + std::string(relax_names[relax]));
      EXPECT_LT(distance(P, splittings[relax]), 1e-13) << P->name;
      P->integer[2] = QIRA_BLOCK_SOLVER_ILUT;
      precon_setup(P, system.A);
      EXPECT_LT(distance(P, splittings[relax]), 1e-3) << P->name;
    }
  });
  EXPECT_EQ(std::ranges::count(norms, '\n'), 3 + 8 * 4);
}

TEST(Blocks, RefuseSizesThatDoNotFitAndPassOverAnEmptyBlock) {
  const System system(matrix_from_rows(kGeneral, {{2, 1}, {4, 0}}));
  const int too_many[] = {2, 1}, fitting[] = {1, 1};
  for (struct precon* P : {precon_blocklu_create(), precon_blocklu_create_param(2, too_many),
                           precon_block_gs_create_param(2, too_many, QIRA_RELAX_GS, 1)}) {
    EXPECT_EQ(precon_setup(Precon(P), system.A), 0);
  }
  const auto P = system.set_up(precon_blocklu_create_param(2, fitting));
  EXPECT_LT(distance(P, from_rows({{2, 0}, {4, 1}})), 1e-15);
  const auto& state = *static_cast<precon_blocklu_state*>(P->state);
  EXPECT_EQ(state.blocks[1], nullptr);
  EXPECT_EQ(dense(state.blocks[2]), from_rows({{4}}));

  EXPECT_EQ(precon_setup(P, smat_of(poisson(2))), 0);
  EXPECT_EQ(max_abs(inverse_of(P, 4)), 0);
}

// The preconditioned matrix has the eigenvalue 1, and others in [-1, 0).
TEST(Augblock, ClustersTheEigenvaluesOfASaddlePoint) {
  const TestMatrix a = saddle_point_matrix(-2, {6, 6}, 12);
  for (const TestMatrix& stored : {a, in_full(a)}) {
    const System system(stored);
    const auto P = system.set_up(precon_augblock_create());
    const Dense preconditioned = inverse_of(P, a.n()) * a.dense();
    EXPECT_EQ(static_cast<precon_augblock_state*>(P->state)->constraints, 12);
    // [u; B u / gamma] is an eigenvector for every u.
    Dense vectors = preconditioned.block(0, 0, a.n(), 36);
    for (int j = 0; j < 36; ++j) {
      for (int i = 0; i < 36; ++i) vectors(i, j) = i == j;
    }
    EXPECT_LT(max_abs_difference(preconditioned * vectors, vectors), 1e-4);
    EXPECT_LT(system.solve("GMRES", P, 1e-5), 20);
    EXPECT_LT(system.relres(), 1e-4);
  }
  const System unconstrained(grid_matrix(2, {5, 5}));
  EXPECT_LT(distance(unconstrained.set_up(precon_augblock_create_param()), unconstrained.a.dense()), 1e-5);
}

TEST(CpDirect, KeepsTheConstraintsAndTheDiagonal) {
  const TestMatrix a = saddle_point_matrix(-2, {4, 4}, 5);
  for (const TestMatrix& stored : {a, in_full(a)}) {
    const System system(stored);
    const auto P = system.set_up(precon_cp_direct_create());
    EXPECT_GT(P->integer[PRECON_SLOT_NNZ], a.n());
    EXPECT_LT(distance(P, masked(a.dense(), [](int i, int j) { return i == j || std::max(i, j) >= 16; })), 1e-10);
  }
  const System system(grid_matrix(kGeneral, {3, 3}));
  EXPECT_LT(distance(system.set_up(precon_cp_direct_create_param(0)), masked(system.a.dense(), std::equal_to())),
            1e-14);
  precon_free(precon_cp_direct_create(), -1);
}

// [H B^T; B 0], with B's row i as row_of(i) has it, and the zero diagonal stored, by which the constraints are found.
TestMatrix constrained(auto&& row_of) {
  const TestMatrix h = grid_matrix(2, {3, 3});
  TestMatrix a(-2, 18);
  for (int i = 0; i < 9; ++i) {
    for (const auto& [j, value] : h.row(i)) a.set(i, j, value);
    for (const auto& [j, value] : row_of(i)) a.set(9 + i, j, value);
    a.set(9 + i, 9 + i, 0.0);
  }
  return a;
}

TEST(Schilders, SolvesWithASquareConstraintBlock) {
  const TestMatrix b = with_rotated_rows(grid_matrix(kGeneral, {3, 3}), 2);
  const TestMatrix a = constrained([&](int i) { return b.row(i); });
  for (const TestMatrix& stored : {a, in_full(a)}) {
    const System system(stored);
    EXPECT_LT(distance(system.set_up(precon_schilders_create_param(9)), a.dense()), 1e-13);
    EXPECT_EQ(precon_setup(Precon(precon_schilders_create_param(8)), system.A), 0);
    EXPECT_EQ(precon_setup(Precon(precon_schilders_create()), system.A), 0);
  }
}

// A B that no matching puts a nonzero on the diagonal of, one with a row of stored zeros, and one with a row that
// repeats another.
std::vector<TestMatrix> with_singular_constraint_blocks() {
  const TestMatrix b = grid_matrix(kGeneral, {3, 3});
  const auto single = [&](int i) { return i == 4 || i == 5 ? TestMatrix::Row{{4, 1.0}} : b.row(i); };
  const auto zeros = [&](int i) {
    TestMatrix::Row row = b.row(i);
    for (auto& [j, value] : row) value *= i != 4;
    return row;
  };
  const auto repeated = [&](int i) { return b.row(i == 4 ? 5 : i); };
  return {constrained(single), constrained(zeros), constrained(repeated)};
}

// No setup is a success, and none leaves a factor to apply.
TEST(Schilders, RefusesASingularConstraintBlock) {
  for (const TestMatrix& a : with_singular_constraint_blocks()) {
    const System system(a);
    const Precon P(precon_schilders_create_param(9));
    const std::string log = logged([&] { EXPECT_EQ(precon_setup(P, system.A), 0); });
    EXPECT_TRUE(contains(log, "SCHILDERS: the constraint block B is singular")) << log;
    EXPECT_EQ(static_cast<precon_schilders_state*>(P->state)->factor, nullptr);
  }
}

// A breakdown leaves the last sound iterate: with a zero row of B, x grows along the null space of A while the residual
// that BiCGSTAB updates does not see it, until it would overflow.
TEST(Augblock, LeavesBicgstabAFiniteIterateOnASingularSystem) {
  const System system(with_singular_constraint_blocks()[1]);
  const auto P = system.set_up(precon_augblock_create());
  solver* const S = solver_new("BICGSTAB");
  solver_set_precon(S, P);
  solver_set_epsilon(S, 1e-10);
  solver_set_maxiter(S, 500);
  solver_solve(S, system.A, system.x, system.b);
  const double reported = S->relres;
  solver_free(S);
  EXPECT_TRUE(std::ranges::all_of(doubles(system.x), [](double v) { return std::isfinite(v); }));
  EXPECT_NEAR(reported, system.relres(), 1e-6 * system.relres());
  EXPECT_GT(reported, 1e-3);
}

// [diag(H) B^T; B 0] is singular with B.
TEST(CpDirect, RefusesASingularConstraintBlock) {
  for (const TestMatrix& a : with_singular_constraint_blocks()) {
    const System system(a);
    const Precon P(precon_cp_direct_create_param(9));
    const std::string log = logged([&] { EXPECT_EQ(precon_setup(P, system.A), 0); });
    EXPECT_TRUE(contains(log, "CP_DIRECT: the constraint block B is singular")) << log;
    EXPECT_EQ(P->state, nullptr);
  }
}

}  // namespace
}  // namespace vost::test
