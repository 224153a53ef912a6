// MILDLT as an object: its levels, its figures and its phases.
#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// Each test overrides just the fields it names. With tau 0 and no target, the defaults drop
// nothing and compensate nothing.
struct Settings {
  int preordering = QIRA_PREORDER_METIS_MATCHED;
  int max_levels = 10;
  int min_level_size = 5;
  double kappa = 3;
  double tau = 0;
  vec* target = nullptr;
  int strategy = 3;
};

// The compensation flag follows from whether a target is given, and the one tau fills two
// neighbouring parameters.
Precon create(Settings s) {
  return precon_mildlt_create_param(QIRA_DROP_INVERSE, s.preordering, s.max_levels, s.min_level_size, 1,
                                    s.target != nullptr, s.target, s.strategy, QIRA_SMALL_PIVOT_DELAY, 1, 0, nullptr,
                                    nullptr, s.kappa, 0, s.tau, s.tau, 1e-8, 0.616);
}

const mildlt_info& info_of(const Precon& P) { return *static_cast<mildlt_info*>(P->state); }

// Sets P up for a in the given phase, then checks the solution, the inertia and the determinant
// against dense results. The phase must be in its slot before precon_setup runs.
void expect_exact(const Precon& P, const TestMatrix& a, int phase) {
  P->integer[PRECON_SLOT_PHASE] = phase;
  EXPECT_EQ(precon_setup(P, smat_of(a)), 1);
  const System system(a);
  EXPECT_LT(system.relres(Vec(precon_mildlt_apply(nullptr, P, system.b))), 1e-9);
  // The direct solver has no determinant of a complex matrix.
  if (system.A->is_complex) {
    EXPECT_EQ(P->real[MILDLT_SLOT_LOG_DET], 0);
    return;
  }
  EXPECT_EQ(P->integer[MILDLT_SLOT_NEGATIVE], negative_eigenvalues(a.dense()));
  // The two counts add up to the order only if no eigenvalue is counted as zero.
  EXPECT_EQ(P->integer[MILDLT_SLOT_NEGATIVE] + P->integer[MILDLT_SLOT_POSITIVE], a.n());
  // Only the real part is compared, the logarithm of the modulus, since a negative determinant has
  // a complex logarithm.
  EXPECT_NEAR(P->real[MILDLT_SLOT_LOG_DET], log_determinant(a.dense()).real(), 1e-8);
}

TEST(Mildlt, WithoutDroppingEveryPreorderingIsExact) {
  for (int preordering = 0; qira_preorder_style_names[preordering]; ++preordering) {
    for (const TestMatrix& a : {laplacian_matrix(-2, {11, 10}, 2.7), laplacian_matrix(6, {11, 10}, 2.7),
                                saddle_point_matrix(-2, {8, 8}, 40), saddle_point_matrix(6, {8, 8}, 40)}) {
      SCOPED_TRACE(testing::Message() << qira_preorder_style_names[preordering] << " " << a.mtype() << " " << a.n());
      const Precon P = create({.preordering = preordering});
      expect_exact(P, a, 12);
      // The order 110 picks out the 11 x 10 Laplacians, which must really be split into levels;
      // otherwise a direct solve alone could pass.
      if (a.n() == 110) {
        EXPECT_GT(info_of(P).n_levels, 2);
      }
    }
  }
}

TEST(Mildlt, TheLevelsEndAtTheirLimitOrWhenNothingIsLeftOrGained) {
  // Returns the number of levels and whether the last one ends in a direct solver. Every shape
  // comes from a factorization that expect_exact has checked first.
  const auto shape = [](const Precon& P, const TestMatrix& a) {
    expect_exact(P, a, 0);
    const mildlt_info& info = info_of(P);
    return std::pair{info.n_levels, info.levels[info.n_levels - 1].direct != nullptr};
  };
  const TestMatrix a = laplacian_matrix(-2, {11, 10}, 2.7);
  EXPECT_EQ(shape(precon_mildlt_create(), a), std::pair(1, true));
  // The minimum level size equals the order of the matrix, so the direct solver takes all of it.
  EXPECT_EQ(shape(create({.min_level_size = 110}), a), std::pair(1, true));
  EXPECT_EQ(shape(create({.max_levels = 2}), a), std::pair(2, true));
  EXPECT_EQ(shape(create({.kappa = 0.5}), a), std::pair(2, true));
  // The single level has no direct solver because it leaves nothing over.
  EXPECT_EQ(shape(create({.kappa = 0}), grid_matrix(-2, {6, 6})), std::pair(1, false));

  // Only the last two pivots are ever safe, so there would be more levels than records.
  TestMatrix chains(-2, 80);
  chains.add_to_diagonal(0.005);
  // Links i to i + 2, which makes two chains, of the even and the odd points; the last two points
  // get a diagonal of 1 instead of a link. At two pivots a level, 80 points would need 40 levels,
  // but 32 are expected although max_levels allows 100.
  for (int i = 0; i < 80; ++i) chains.set(i, i < 78 ? i + 2 : i, 1);
  EXPECT_EQ(shape(create({.preordering = QIRA_PREORDER_IDENTITY, .max_levels = 100}), chains), std::pair(32, true));
}

TEST(Mildlt, NewValuesGiveNewLevelsOfOtherSizes) {
  const auto shifted = [](double shift) { return laplacian_matrix(-2, {11, 10}, shift); };
  const Precon P = create({.max_levels = 3});
  P->integer[PRECON_SLOT_PHASE] = 11;
  EXPECT_TRUE(contains(logged([&] { precon_setup(P, smat_of(shifted(2.7))); }), "(without incomplete factorization)"));
  EXPECT_GT(P->integer[MILDLT_SLOT_FILL], 110);
  // The address is kept, not a copy, so the later comparison shows that the permutation itself has
  // survived.
  const perm* const first_order = info_of(P).levels[0].perm;
  // The repeated 2.7 sets up again with unchanged values; the other shifts change what each level
  // can eliminate.
  for (const double shift : {2.7, 2.7, -9.0, 1.3}) expect_exact(P, shifted(shift), 22);
  // Freeing with 23 must leave what a setup in phase 23 starts from, the first level's order
  // included.
  precon_mildlt_free(P, 23);
  expect_exact(P, shifted(3.1), 23);
  EXPECT_EQ(info_of(P).levels[0].perm, first_order);
  // The same object now gets a matrix of order 49 instead of 110, so nothing sized for the old one
  // may be relied on.
  expect_exact(P, laplacian_matrix(-2, {7, 7}, 2.7), 22);
}

TEST(Mildlt, CompensationCarriesTheTargetThroughTheLevels) {
  const System system(laplacian_matrix(-2, {11, 10}, 1.3));
  // With b = A * target the exact solution is known, so the error can be measured directly.
  const Vec target = random_vec(110, false, 1), b = smat_vecmul(nullptr, system.A, target);
  const auto error = [&](vec* t) {
    // The Schur complement's own small entries go uncompensated, so the drop tolerance stays 0.
    const Precon P = create({.target = t});
    // Written past create, which would give the same tau to two parameters, and before the setup.
    P->real[4] = 0.05;
    precon_setup(P, system.A);
    // The factorization has to be inexact for an ordinary right-hand side, or a small error on the
    // target would prove nothing.
    EXPECT_GT(system.relres(Vec(precon_solve(nullptr, P, system.b))), 1e-3);
    return relative_error(dense(Vec(precon_solve(nullptr, P, b))), dense(target));
  };
  EXPECT_LT(error(target), 1e-9);
  // The control: without the target, the same dropping spoils this solution as well.
  EXPECT_GT(error(nullptr), 1e-3);
}

// Inverse-based dropping bounds the entries by the estimates' moduli, so the sign of the matrix changes nothing.
TEST(Mildlt, DropsAsMuchFromAMatrixAsFromItsNegative) {
  const TestMatrix a = laplacian_matrix(-2, {12, 12}, -0.1);
  TestMatrix negative = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) negative.set(i, j, -value);
  }
  for (const int strategy : {0, 3}) {
    const auto fill = [&](const TestMatrix& m) {
      const Precon P = create({.kappa = 50, .tau = 0.01, .strategy = strategy});
      capture([&] { EXPECT_EQ(precon_setup(P, smat_of(m)), 1); });
      return P->integer[MILDLT_SLOT_FILL];
    };
    // The order is 144, so the fill must exceed 216. Were everything dropped, the equal counts
    // below would hold trivially.
    EXPECT_GT(fill(a), 3 * a.n() / 2) << strategy;  // well beyond the diagonal
    EXPECT_EQ(fill(a), fill(negative)) << strategy;
  }
}

TEST(Mildlt, EmptyMatrixAndUnknownPreordering) {
  const Precon P = create({.preordering = 5});
  // An empty matrix succeeds even with the unknown preordering, which is refused only once there
  // is something to order.
  EXPECT_EQ(precon_setup(P, Smat(smat_new_nnz(0, 0, 0, SMAT_SYMMETRIC))), 1);
  EXPECT_EQ(info_of(P).n_levels + P->integer[MILDLT_SLOT_FILL], 0);
  // The exit takes place in a child process, so its message is looked up in the log afterwards.
  EXPECT_EXIT(precon_setup(P, smat_of(grid_matrix(-2, {4, 4}))), testing::ExitedWithCode(1), "");
  EXPECT_TRUE(contains(log_text(), "Unknown reordering `5'."));
}

}  // namespace
}  // namespace vost::test
