// The multilevel methods and their parts.
#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// Every point of a gets `bs` coupled unknowns.
TestMatrix with_blocks(const TestMatrix& a, int bs) {
  TestMatrix blocked(kGeneral, a.n() * bs);
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      for (int k = 0; k < bs * bs; ++k) blocked.set(i * bs + k / bs, j * bs + k % bs, value * (k % (bs + 1) ? 0.3 : 1));
    }
  }
  return blocked;
}

// By how much each of the later cycles reduces the residual.
double contraction(const System& system, struct precon* P) {
  const auto after = [&](int cycles) {
    for (int k = 0; k < cycles; ++k) P->apply(system.x, P, system.b);
    return system.relres();
  };
  const double early = after(2);
  return std::pow(after(3) / early, 1.0 / 3);
}

TEST(Multigrid, ContractsAtARateThatHoldsOnAFinerGrid) {
  for (const unsigned bs : {1, 2}) {
    for (const int side : {20, 50}) {
      const System classical(with_blocks(poisson(side), bs)), aggregated(classical.a);
      const auto amg = classical.set_up(precon_amg_create_param(9, 10, 1, 1, bs, 0.5));
      EXPECT_GE(static_cast<aml_hierarchy*>(amg->state)->num_levels, 4u);
      EXPECT_LT(contraction(classical, amg), 0.2) << side << " with blocks of " << bs;

      // With aggregates this large, the rate of a V-cycle depends on the number of levels.
      for (const auto& [levels, rate] : {std::pair{2u, 0.25}, std::pair{3u, 0.4}}) {
        const auto smaggr = aggregated.set_up(precon_smaggr_create_param(bs, levels, 20, 2, 2, 0.001, 0.5, 2.0 / 3));
        EXPECT_EQ((*static_cast<aml_hierarchy**>(smaggr->state))->num_levels, levels);
        vec_clear(aggregated.x);
        EXPECT_LT(contraction(aggregated, smaggr), rate) << side << " with blocks of " << bs;
      }
    }
  }
}

TEST(Multigrid, DriversCycleUntilTheResidualIsSmall) {
  const std::array methods = {std::tuple{&amg_new, &amg_setup_matrix, &amg_solve, &amg_free},
                              std::tuple{&smaggr_new, &smaggr_setup_matrix, &smaggr_solve, &smaggr_free}};
  for (const auto& [create, set_up, solve, release] : methods) {
    const System system(poisson(16));
    aml_hierarchy* const H = create();
    H->coarse_size = 256;
    set_up(H, system.A, 1);
    EXPECT_EQ(solve(H, system.x, system.b, 99, 0), 1);
    EXPECT_LT(system.relres(), 1e-13);

    H->coarse_size = 30;
    H->param->sparsify_fact = 0.01;
    set_up(H, system.A, 1);
    EXPECT_EQ(solve(H, vec_clear(system.x), system.b, 2, 1e-8), 2);
    EXPECT_LT(solve(H, system.x, system.b, 99, 1e-8), 20);
    EXPECT_LT(system.relres(), 1e-8);
    release(H);
  }
}

// A and b times 2^e, and the tolerance with them: the cycles are those of scale 1, whose residual would vanish or
// overflow if its norm squared it.
TEST(Multigrid, DriversCycleAsAtScaleOneFromTheSmallestToTheLargestScale) {
  const std::array methods = {std::tuple{&amg_new, &amg_setup_matrix, &amg_solve, &amg_free, "AMG"},
                              std::tuple{&smaggr_new, &smaggr_setup_matrix, &smaggr_solve, &smaggr_free, "SMAGGR"}};
  for (const auto& [create, set_up, solve, release, name] : methods) {
    int cycles_at_one = 0;
    for (const int exponent : {0, -1000, -500, 500, 1000}) {
      const System system(poisson(16));
      const double tolerance = 1e-8 * vec_euclid_norm(system.b);
      for (int k = 0; k < system.A->nnz; ++k) system.A->a[k] = std::ldexp(system.A->a[k], exponent);
      for (int i = 0; i < system.A->m; ++i) system.b->v[i] = std::ldexp(system.b->v[i], exponent);
      aml_hierarchy* const H = create();
      H->coarse_size = 30;
      H->param->sparsify_fact = 0.01;
      int cycles = 0;
      capture([&, set_up = set_up, solve = solve] {
        set_up(H, system.A, 1);
        cycles = solve(H, system.x, system.b, 99, std::ldexp(tolerance, exponent));
      });
      if (exponent == 0) cycles_at_one = cycles;
      EXPECT_EQ(cycles, cycles_at_one) << name << " at 2^" << exponent;
      // x solves A 2^e x = b 2^e as it does A x = b.
      for (int i = 0; i < system.A->m; ++i) system.b->v[i] = std::ldexp(system.b->v[i], -exponent);
      EXPECT_LT(system.relres(), 1e-8) << name << " at 2^" << exponent;
      release(H);
    }
  }
}

// A comparison with NaN is false, so a tolerance or a residual that is not a number would pass for convergence; an
// infinite residual would reach the direct solver of the coarsest level, which refuses it.
TEST(Multigrid, DriversRefuseWhatIsNotANumber) {
  const std::array methods = {
      std::tuple{&amg_new, &amg_setup_matrix, &amg_solve, &amg_solve_rec, &amg_free, "AMG"},
      std::tuple{&smaggr_new, &smaggr_setup_matrix, &smaggr_solve, &smaggr_solve_rec, &smaggr_free, "SMAGGR"}};
  for (const auto& [create, set_up, solve, cycle, release, name] : methods) {
    const System system(poisson(16));
    aml_hierarchy* const H = create();
    H->coarse_size = 30;
    H->param->sparsify_fact = 0.01;
    set_up(H, system.A, 1);
    const auto refusal = [&](double tolerance, const char* line) {
      vec_set(system.x, 1);
      int cycles = -1;
      const std::string log = logged([&] { cycles = solve(H, system.x, system.b, 50, tolerance); });
      EXPECT_EQ(cycles, 0) << name << " " << line;
      EXPECT_TRUE(contains(log, std::string(name) + line)) << log;
      EXPECT_TRUE(std::ranges::all_of(dense(system.x).values, [](Complex v) { return v == 1.0; }));
    };
    refusal(NAN, ": the tolerance is not a number");
    for (const double value : {NAN, INFINITY}) {
      system.b->v[7] = value;
      refusal(1e-8, ": the residual is not finite");
    }
    // A single cycle, as a preconditioner runs it, returns such a residual too, where it ended the process.
    double r_norm = 0;
    capture([&] { r_norm = cycle(H, 0, vec_clear(system.x), system.b); });
    EXPECT_FALSE(std::isfinite(r_norm));
    vec_set(system.b, 1);
    for (const double value : {NAN, -INFINITY}) {
      system.A->a[system.A->nnz / 2] = value;
      refusal(1e-8, ": the residual is not finite");
    }
    release(H);
  }
}

// At the default threshold every coupling is weak, so a full Jacobi step leaves nothing of an aggregate.
TEST(Multigrid, AggregatesSurviveAnUndampedSmoother) {
  for (const unsigned bs : {1, 5}) {
    const System system(poisson(20));
    const auto P = system.set_up(precon_smaggr_create_param(bs, 4, 20, 2, 2, 0.08, 0.5, 1));
    EXPECT_LT(contraction(system, P), 0.7) << bs;
  }
}

// By name, SMAGGR has blocks of 5 unknowns; on an order that 5 does not divide, its setup fails with a line.
TEST(Multigrid, RefusesABlockSizeThatDoesNotDivideTheOrder) {
  const System system(poisson(8));
  for (const auto& [P, bs] :
       {std::pair{precon_new_by_name("SMAGGR"), 5}, {precon_smaggr_create_param(3, 4, 20, 2, 2, 0.08, 0.5, 1), 3}}) {
    const Precon owner(P);
    int built = 1;
    const std::string log = logged([&] { built = precon_setup(P, system.A); });
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(contains(log, "SMAGGR: block size " + std::to_string(bs) +
                                  " does not divide the order 64; precon_smaggr_create_param sets another"));
  }
  const auto P = system.set_up(precon_smaggr_create_param(4, 4, 20, 2, 2, 0.08, 0.5, 2.0 / 3));
  EXPECT_LT(contraction(system, P), 0.9);
}

TEST(Multigrid, SetupsStopWithoutAMatrix) {
  constexpr char kRecords[] = "Assertion `H != NULL && A != NULL'";
  EXPECT_DEATH(amg_setup_matrix(amg_new(), nullptr, 1), kRecords);
  EXPECT_DEATH(smaggr_setup_matrix(smaggr_new(), nullptr, 1), kRecords);
  EXPECT_DEATH(aml_setup(aml_new(), nullptr), kRecords);
  EXPECT_DEATH(aml_setup(nullptr, smat_of(poisson(4))), kRecords);
}

class Aml : public testing::Test {
 protected:
  ~Aml() override { aml_free(H); }

  const System system{grid_matrix(1, {14, 14})};
  aml_hierarchy* const H = aml_new();
  aml_param& param = *H->param;
};

// The block of an independent set is diagonal, so either projection gives the true Schur complement.
TEST_F(Aml, IsExactWithoutSparsificationFromAnyStart) {
  H->max_levels = 8;
  H->coarse_size = 1;
  param.sparsify_fact = 0;
  param.smoothing_method = SMOOTHING_GS;
  param.pre_smooth = 1;
  for (const unsigned projection : {PROJECTION_GALERKIN, PROJECTION_LEFT_SCHUR}) {
    param.projection_method = projection;
    ASSERT_EQ(aml_setup(H, system.A), 1);
    EXPECT_EQ(H->num_levels, 8u);
    aml_solve(H, vec_set(system.x, 3), system.b);
    EXPECT_LT(system.relres(), 1e-13);
  }
}

TEST_F(Aml, ContractsWithEverySmootherAndCoarsening) {
  H->coarse_size = 20;
  param.sparsify_fact = 0.005;
  param.correction_method = CORRECTION_AMG;
  param.pre_smooth = param.pst_smooth = 1;
  for (const unsigned smoother : {SMOOTHING_ILUT, SMOOTHING_GS}) {
    for (const unsigned coarsening : {COARSENING_IS_GREEDY, COARSENING_BLOCK_IS}) {
      param.smoothing_method = smoother;
      param.coarsening_method = coarsening;
      aml_setup(H, system.A);
      vec_clear(system.x);
      for (int cycle = 0; cycle < 4; ++cycle) aml_solve(H, system.x, system.b);
      EXPECT_LT(system.relres(), smoother == SMOOTHING_ILUT ? 1e-12 : 1e-4);
    }
  }
  solve_aml(system.A, vec_clear(system.x), system.b);
  EXPECT_LT(system.relres(), 0.1);
}

TEST_F(Aml, SolvesADiagonalMatrixWithAnEmptyCoarseLevel) {
  const System diagonal(diagonal_matrix(150, [](int i) { return i + 1.0; }));
  aml_setup(H, diagonal.A);
  aml_solve(H, diagonal.x, diagonal.b);
  EXPECT_LT(diagonal.relres(), 1e-15);
}

TEST_F(Aml, RefusesAnUnknownMethod) {
  for (const auto& [method, name] :
       {std::pair{&param.coarsening_method, "Coarsening"}, std::pair{&param.aff_inversion_method, "Inversion"},
        std::pair{&param.projection_method, "Projection"}}) {
    *method = 9;
    const std::string log = logged([&] {
      aml_param_print(H);
      EXPECT_EQ(aml_setup(H, system.A), 0);
    });
    EXPECT_TRUE(contains(log, "ERROR: " + std::string(name) + " method unknown: 9\n"));
    *method = 0;
  }
}

TEST(Coarsening, TakesEveryOtherPointOfAPathAndNumbersTheRestFirst) {
  const Perm state(aml_coarsen_rs(smat_of(laplacian_matrix(kGeneral, {3})), 0.25));
  EXPECT_EQ(ints(state), (std::vector<int>{AML_F_POINT, AML_C_POINT, AML_F_POINT}));
  EXPECT_EQ(ints(Perm(aml_get_coarse_set(state))), std::vector{1});
  unsigned nc = 0;
  EXPECT_EQ(ints(Perm(aml_get_block_coarsening_permutation(state, &nc, 2))), (std::vector{0, 1, 4, 5, 2, 3}));
  EXPECT_EQ(nc, 2u);
}

TEST(Interpolation, WeighsTheStrongCouplings) {
  const Dense a = from_rows({{10, -1, -4, -2, -0.5, 1}, {2, 8, -3, 0, 0, 4}});
  const Smat ff = sparse(a.block(0, 0, 2, 2)), fc = sparse(a.block(0, 2, 2, 4));
  const Vec d(neg_row_inf_norms(sparse(a)));
  Dense expected(2, 4);
  // Row 0 spreads -7.5 over -4 and -2, and adds the 1 to its diagonal. Row 1 has a strong positive coupling.
  expected(0, 0) = 5.0 / 11, expected(0, 1) = 2.5 / 11, expected(1, 0) = 3.0 / 8;
  const Smat standard(rs_standard_interpolation(ff, fc, d, 0.25, 0.5));
  EXPECT_LT(max_abs_difference(dense(standard), expected), 1e-15);
  EXPECT_EQ(standard->nnz, 4);

  expected(0, 0) = 2.0 / 3, expected(0, 1) = 1.0 / 3, expected(1, 0) = 1;
  EXPECT_LT(max_abs_difference(dense(Smat(exact_constant_interpolation(ff, fc, d, 0.25))), expected), 1e-15);
  EXPECT_EQ(Vec(neg_col_inf_norms(fc))->v[0], 4);
}

TEST(Interpolation, BlockWeightsReproduceConstants) {
  // Two F and three C points of two unknowns, with blocks that do not commute and add up to zero.
  Dense a = random_vectors(kGeneral, 4, 10), constants(6, 2), expected(4, 2);
  for (int i = 0; i < 6; ++i) constants(i, i % 2) = 1;
  for (int i = 0; i < 4; ++i) {
    expected(i, i % 2) = 1;
    const Dense row = a.block(i, 0, 1, 10);
    for (int j = 0; j < 10; ++j) a(i, i / 2 * 2 + j % 2) -= row(0, j);
  }
  const Vec d(vec_set(vec_new(2), 1));
  for (const double theta : {0.0, 1.2, 99.0}) {
    const Smat W(amg_block_interpolation(sparse(a.block(0, 0, 4, 4)), sparse(a.block(0, 4, 4, 6)), d, 2, theta));
    EXPECT_LT(max_abs_difference(dense(W) * constants, expected), 1e-12);
  }
}

TEST(Aggregation, NumbersEveryPointAndSmoothsTheProlongation) {
  TestMatrix a(kGeneral, 7);  // a path of six, and an empty row
  for (int i = 0; i < 6; ++i) {
    for (int j = std::max(i - 1, 0); j <= std::min(i + 1, 5); ++j) a.set(i, j, i == j ? 2 : -1);
  }
  unsigned count = 0;
  const Perm aggregates(aml_aggregate_vmb(smat_of(a), &count, 0.1));
  EXPECT_EQ(ints(aggregates), (std::vector{0, 0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(count, 3u);

  const Dense path = a.dense().block(0, 0, 6, 6);
  const Smat P0(aml_build_tentative_prolong(6, 2, aggregates));
  const Smat P(aml_build_aggregate_vmb_prolong(sparse(path), P0, 0.1, 2));
  EXPECT_EQ(dense(P), dense(P0) - path * dense(P0));
}

}  // namespace
}  // namespace vost::test
