// The factorizations with delayed pivots: 2x2 pivots, delays, exchanges, compensation, the Schur mode and its split.
#include <cstring>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// The values index the table of split functions in the Schur test, so its order must follow this
// one.
enum Kind { kStatic, kColumn, kSkipping };

struct Options {
  Kind kind = kStatic;
  int pivot_2x2_mode = QIRA_PIVOT_2X2_TRIDIAGONAL;
  int small_pivot_mode = QIRA_SMALL_PIVOT_DELAY;
  int drop_style = QIRA_DROP_DIAGONAL;
  int strategy = 3;
  bool schur_mode = false;
  double tau = 0;
  double fill_factor = 0;
  double small_pivot_tol = 1e-8;
  // With -1 no row is delayed for the growth of L^-1; a positive value bounds that growth.
  double kappa = -1;
  vec* target = nullptr;
};

// A factor record, with what its factorization logged.
struct Factor {
  Factor(const Smat& A, Options o, Ints start = {}) : order(perm_of(start.empty() ? iota(A->m) : start)) {
    // Static pivoting reads no other member.
    if (o.kind == kStatic) std::memset(F, 0x5a, sizeof(ildlt_stpiv_info));
    // Set after the fill above, which would overwrite it. The factorization changes this order in
    // place, so `order` starts as the caller's and ends as the one the factor belongs to, delays
    // included. The tests permute A with it afterwards.
    F->perm = order;
    const int compensation = o.target ? QIRA_COMPENSATE_TARGET : QIRA_COMPENSATE_NONE;
    const auto factorize = [&] {
      if (o.kind == kStatic) {
        return precon_ildlt_stpiv_factorize(F, o.drop_style, 1, o.small_pivot_mode, o.pivot_2x2_mode, compensation,
                                            o.target, o.strategy, o.schur_mode, A, o.tau, o.fill_factor,
                                            o.small_pivot_tol, 0.616, o.kappa);
      }
      (o.kind == kColumn ? precon_ildlt_colpiv_factorize : precon_ildlt_wspiv_factorize)(
          F, o.drop_style, 1, o.small_pivot_mode, o.pivot_2x2_mode, compensation, o.tau, o.fill_factor,
          o.small_pivot_tol, 0.616, o.kappa, o.target, o.schur_mode, A);
    };
    capture([&] { log = logged(factorize); });
  }

  Dense lower() const { return transposed(dense(Smat(precon_ildlt_stpiv_get_L(F)))); }
  Dense diagonal() const { return dense(Smat(precon_ildlt_stpiv_get_D(F))); }
  Dense product() const { return lower() * diagonal() * transposed(lower()); }
  // Reads the number behind a label of the log; stod skips the blanks and stops at the first
  // character that does not fit. The label must be in the log.
  double figure(const std::string& label) const { return std::stod(log.substr(log.find(label) + label.size())); }

  Perm order;
  // Zeroed memory, so the two kinds that skip the fill in the constructor start from a clean
  // record.
  Holder<ildlt_stpiv_info, precon_ildlt_colpiv_fact_free> F =
      static_cast<ildlt_stpiv_info*>(std::calloc(1, sizeof(ildlt_stpiv_info)));
  std::string log;
};

// Indefinite, and every third diagonal entry is 0.
Smat awkward_matrix(int type, unsigned seed = 3) {
  const Dense a = random_dense(40, 40, 0.15, type, seed);
  // The zeros on the diagonal stay stored, so the factorizations find an entry in each diagonal
  // place.
  return sparse_with_diagonal(masked(a, [](int i, int j) { return i != j || i % 3 != 0; }), type);
}

// The tolerance of 3.0 in the second column variant makes many pivots count as small, and the
// exactness test expects exchanges for 2x2 pivots from this variant only.
std::vector<std::pair<Options, int>> variants() {
  return {{{}, SMAT_SYMMETRIC},
          {{}, SMAT_COMPLEX_SYMMETRIC},
          {{.pivot_2x2_mode = QIRA_PIVOT_2X2_DOMINANCE}, SMAT_SYMMETRIC},
          {{.kind = kColumn}, SMAT_SYMMETRIC},
          {{.kind = kColumn, .pivot_2x2_mode = QIRA_PIVOT_2X2_COLUMN, .small_pivot_tol = 3.0}, SMAT_SYMMETRIC},
          {{.kind = kSkipping}, SMAT_SYMMETRIC}};
}

TEST(DelayedPivots, WithoutDroppingTheFactorIsExact) {
  for (const auto& [options, type] : variants()) {
    SCOPED_TRACE(testing::Message() << options.kind << " " << options.pivot_2x2_mode << " " << type);
    const Smat A = awkward_matrix(type);
    // A start other than the identity shows that the caller's order is the one the delays are
    // applied to.
    Ints reversed = iota(40);
    std::ranges::reverse(reversed);
    const Factor f(A, options, reversed);
    EXPECT_TRUE(near(f.product(), permuted(dense(A), ints(f.order)), 1e-10));
    EXPECT_GT(f.figure(options.kind == kSkipping ? "Skipped scalar pivots:" : "Delayed scalar pivots:"), 0);
    EXPECT_EQ(f.figure("Number of 2x2 pivots:") > 0, options.kind != kSkipping);
    EXPECT_EQ(f.figure("Perms for 2x2 pivoting:") > 0, options.pivot_2x2_mode == QIRA_PIVOT_2X2_COLUMN);

    const Vec b = random_vec(40, A->is_complex, 1), y = vec_copy(nullptr, b);
    // This solve takes b and gives x in the order of A, so it is checked against A directly.
    EXPECT_TRUE(near(dense(A) * dense(Vec(ildlt_stpiv_fw_bw_solve_ldlt(f.F, nullptr, b, f.order))), dense(b), 1e-9));
    // The forward solve permutes b on the way in and leaves y in the order of the factor: L y = P
    // b. The backward solve below takes b as it is and permutes its result back, so x has to be
    // permuted again before it is multiplied by L^T.
    ildlt_colpiv_fw_solve_l(f.F, y, b, f.order);
    EXPECT_TRUE(near(f.lower() * dense(y), dense(Vec(vec_copy_permute(nullptr, b, f.order))), 1e-10));
    const Vec x = ildlt_wspiv_bw_solve_lt(f.F, nullptr, b, f.order);
    EXPECT_TRUE(near(transposed(f.lower()) * dense(vec_permute(x, f.order)), dense(b), 1e-10));

    if (options.kind != kStatic || A->is_complex) continue;
    // A is congruent to D, so by Sylvester's law of inertia the signs of the pivots count the
    // eigenvalues of A on either side of 0.
    EXPECT_EQ(f.F->n_neg, negative_eigenvalues(dense(A)));
    EXPECT_EQ(f.F->n_pos + f.F->n_neg, 40);
    EXPECT_NEAR(f.F->log_det, log_determinant(dense(A)).real(), 1e-9);
  }
}

TEST(DelayedPivots, TheSplitGivesTheBlocksOfTheDenseElimination) {
  for (auto [options, type] : variants()) {
    SCOPED_TRACE(testing::Message() << options.kind << " " << options.pivot_2x2_mode << " " << type);
    options.schur_mode = true;
    options.kappa = 4;
    const Smat A = awkward_matrix(type);
    const Factor f(A, options);
    // In the Schur mode delayed rows are not factored but left at the end, so the first nf rows
    // are eliminated and the last ns form the Schur complement.
    const int ns = f.F->n_delayed, nf = 40 - ns;
    ASSERT_TRUE(ns > 0 && nf > 0);
    smat *V, *S;
    const decltype(&precon_ildlt_stpiv_fc_split) splits[] = {precon_ildlt_stpiv_fc_split, precon_ildlt_colpiv_fc_split,
                                                             precon_ildlt_wspiv_fc_split};
    splits[options.kind](f.F, nf, &V, &S);
    const Dense a = permuted(dense(A), ints(f.order));
    EXPECT_TRUE(near(f.product(), a.block(0, 0, nf, nf), 1e-11));
    // V holds D^-1 L^-1 times the upper right block of A, so multiplying by L D must give that
    // block back.
    EXPECT_TRUE(near(f.lower() * f.diagonal() * dense(Smat(V)), a.block(0, nf, nf, ns), 1e-11));
    // S is the block of the delayed rows after the elimination of the first nf, with nothing
    // dropped.
    EXPECT_TRUE(near(dense(Smat(S)), dense_schur_complement(a, ns), 1e-10));
  }
}

TEST(DelayedPivots, CompensationKeepsTheProductWithTheTarget) {
  for (auto [options, type] : variants()) {
    SCOPED_TRACE(testing::Message() << options.kind << " " << options.pivot_2x2_mode << " " << type);
    const Smat A = awkward_matrix(type);
    const Vec target = random_vec(40, A->is_complex, 5);
    options.tau = 0.05;
    options.fill_factor = 1.5;
    options.target = target;
    const Factor f(A, options);
    // The product is positive only if entries fell to the threshold and rows were clipped by the
    // limit, so both ways of dropping have to be compensated.
    EXPECT_GT(f.figure("Dropped 1x1 entries:") * f.figure("Number of clipped rows:"), 0);
    const Dense t = dense(vec_permute(target, f.order));
    EXPECT_TRUE(near(f.product() * t, permuted(dense(A), ints(f.order)) * t, 1e-9));
  }
}

// The rows of L^-1 of this matrix grow by a fifth each, until a delay breaks the chain.
TEST(DelayedPivots, EveryEstimatorDelaysGrowthAndInverseDroppingHeedsIt) {
  const Dense l = tabulated(30, 30, [](int i, int j) { return i == j ? 1 : i == j + 1 ? -1.2 : 0; });
  const Smat A = sparse(l * transposed(l), SMAT_SYMMETRIC);
  for (const Kind kind : {kStatic, kColumn}) {
    // Without kappa nothing is delayed: the pivots of this matrix are all 1, far above the
    // tolerance.
    EXPECT_EQ(Factor(A, {.kind = kind, .schur_mode = true}).F->n_delayed, 0);
    for (int strategy = 0; strategy < 6; ++strategy) {
      const Factor f(A, {.kind = kind, .strategy = strategy, .schur_mode = true, .kappa = 100});
      EXPECT_TRUE(f.F->n_delayed > 0 && f.F->n_delayed < 15) << kind << " " << strategy << " " << f.F->n_delayed;
    }
  }

  // Behind the first ten rows, where the estimate has passed 20, a small entry counts.
  Dense a = dense(A).block(0, 0, 12, 12);
  // Row 9 of L^-1 has the absolute sum (1.2^10 - 1) / 0.2, about 26, and 26 * 2e-3 = 0.052 passes
  // tau = 0.01. In row 0 the sum is 1 and the same entry falls short. Dropping relative to the
  // diagonal loses the entry of row 9 too.
  a(0, 11) = a(9, 11) = 2e-3;
  for (const Kind kind : {kStatic, kColumn}) {
    const Factor by_inverse(sparse(a, 1), {.kind = kind, .drop_style = QIRA_DROP_INVERSE, .tau = 0.01});
    EXPECT_EQ(by_inverse.lower()(11, 0), 0.0);
    EXPECT_NE(by_inverse.lower()(11, 9), 0.0);
    EXPECT_EQ(Factor(sparse(a, 1), {.kind = kind, .tau = 0.01}).lower()(11, 9), 0.0);
  }
}

// The estimates are moduli, whatever the sign of the pivots: A and -A keep the same entries, at least those of A. The
// strategies that commit x itself, or a mean of moduli, are not symmetric in the sign.
TEST(DelayedPivots, InverseDroppingKeepsAsMuchOfAMatrixAsOfItsNegative) {
  const TestMatrix a = laplacian_matrix(-2, {12, 12}, -0.1);
  TestMatrix negative = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) negative.set(i, j, -value);
  }
  // The stored form holds one triangle with its diagonal, so this is the number of entries that L
  // has at least if none of A is lost.
  const int off_diagonal = static_cast<int>(a.stored().ja.size()) - a.n();
  for (const int strategy : {0, 3, 4, 5}) {
    const auto kept = [&](const TestMatrix& m) {
      return Factor(smat_of(m), {.drop_style = QIRA_DROP_INVERSE, .strategy = strategy, .tau = 0.01}).F->L->nnz;
    };
    EXPECT_GE(kept(a), off_diagonal) << strategy;
    EXPECT_EQ(kept(a), kept(negative)) << strategy;
  }
}

TEST(DelayedPivots, SmallPivotsGoLastInTheOrderInWhichTheyCame) {
  const Smat A = sparse(tabulated(5, 5,
                                  [](int i, int j) {
                                    return i != j ? 0 : Doubles{1, 1e-9, 5e-3, 2, -1e-10}[i];
                                  }),
                        1);
  // The last row cannot make way for another, except where rows are skipped; only static pivoting minds 5e-3.
  EXPECT_EQ(ints(Factor(A, {}).order), (Ints{0, 3, 4, 1, 2}));
  // p[i] is the new place of row i. Here rows 0 and 3 come first, followed by the small ones 1, 2
  // and 4 in the order in which they came. In the plain mode above, row 4 is last when its turn
  // comes and is used as it is, ahead of the delayed 1 and 2.
  EXPECT_EQ(ints(Factor(A, {.schur_mode = true}).order), (Ints{0, 2, 3, 1, 4}));
  EXPECT_EQ(ints(Factor(A, {.kind = kColumn}).order), (Ints{0, 4, 1, 2, 3}));
  EXPECT_EQ(ints(Factor(A, {.kind = kSkipping}).order), (Ints{0, 3, 1, 2, 4}));
  EXPECT_TRUE(contains(Factor(A, {}).log,
                       "Perturbed scalar pivots:            0    (first: -1)\n"
                       "Delayed scalar pivots:              2    (first: 1)\n"
                       "Delayed  2x2   pivots:              0\n"
                       "Bad delayed scalar pivots:          3    (smallest: 1.00e-10)\n"
                       "Delayed 1x1 eigenvalues:            2\n"));
  const Factor perturbed(A, {.kind = kColumn, .small_pivot_mode = QIRA_SMALL_PIVOT_PERTURB});
  // Moduli below the tolerance 1e-8 are raised to it and keep their sign; 5e-3 is above it and
  // stays.
  EXPECT_EQ(doubles(perturbed.F->D), (Doubles{1, 1e-8, 5e-3, 2, -1e-8}));
}

TEST(DelayedPivots, NeitherASingularBlockNorAZeroSpoilsTheRest) {
  // The leading block [0.25 1; 1 4] has the determinant 0.25 * 4 - 1 = 0, so rows 0 and 1 cannot
  // form a pair, though neither diagonal entry is 0.
  const Dense singular_block = from_rows({{0.25, 1, 1, 0}, {1, 4, 0, 1}, {1, 0, 3, 1}, {0, 1, 1, 5}});
  // Rows 0 and 1 have zero diagonals and no coupling, so a pair of them would be a block of zeros.
  const Dense zero_pivots = from_rows({{0, 0, 1, 1}, {0, 0, 1, 0}, {1, 1, 0, 2}, {1, 0, 2, 5}});
  const Dense zero_in_pair = from_rows({{3, 0, 0, 1}, {0, 0, 2, 1}, {0, 2, 0, 1}, {1, 1, 1, 5}});
  for (auto [options, type] : variants()) {
    SCOPED_TRACE(testing::Message() << options.kind << " " << options.pivot_2x2_mode << " " << type);
    const Factor exact(sparse(singular_block, type), options);
    EXPECT_TRUE(near(exact.product(), permuted(singular_block, ints(exact.order))));
    if (options.kind == kSkipping) continue;

    Options schur = options;
    schur.schur_mode = true;
    if (options.pivot_2x2_mode != QIRA_PIVOT_2X2_DOMINANCE) {
      EXPECT_GE(Factor(sparse(singular_block, type), schur).F->n_delayed, 2);
    }
    options.drop_style = QIRA_DROP_INVERSE;
    // Small enough to drop nothing that matters while the code for inverse dropping still runs,
    // zeros included.
    options.tau = 1e-30;
    options.small_pivot_tol = 1e-6;
    for (const Dense& a : {zero_pivots, zero_in_pair}) {
      for (const int mode : {QIRA_SMALL_PIVOT_IGNORE, QIRA_SMALL_PIVOT_PERTURB}) {
        options.small_pivot_mode = mode;
        const Factor f(sparse_with_diagonal(a, type), options);
        EXPECT_TRUE(near(f.product(), permuted(a, ints(f.order)), 1e-6));
      }
    }
  }
}

TEST(DelayedPivots, ObjectsReportADiagonalFactorAsSuccessAndTakeComplexValues) {
  const Smat diagonal = sparse(identity(3), SMAT_SYMMETRIC);
  for (const auto& [name, entries] : {std::pair{"ILDLT_SP", 1}, {"ILDLT_CP", 0}, {"ILDLT_WS", 0}}) {
    const Precon P = precon_new_by_name(name);
    // The diagonal matrix leaves hardly anything in L, and the count differs by kind: 1 for the
    // first and 0 for the others. The setup must return 1 in both cases, not this count.
    capture([&] { EXPECT_EQ(precon_setup(P, diagonal), 1); });
    EXPECT_EQ(P->integer[PRECON_SLOT_NNZ], entries);
    const double record = entries ? 104 : 80;
    // The counts are in bytes: 192 + 136 + 56 + 104 = 488 for the first kind, and 192 + 124 + 56 +
    // 80 = 452 for the others.
    EXPECT_EQ((entries ? precon_ildlt_stpiv_get_mem : precon_ildlt_colpiv_get_mem)(P),
              4 * (8 * 3 + 24) + 4 * (3 * entries + 3 + 28) + 2 * (4 * 3 + 16) + record);
  }

  const System system(grid_matrix(6, {4, 3}));
  const Precon P = precon_ildlt_stpiv_create();
  // Changed between creation and setup, which reads it; the application then solves a complex
  // system up to rounding.
  P->real[0] = 0;
  precon_setup(P, system.A);
  EXPECT_LT(system.relres(Vec(precon_ildlt_stpiv_apply(nullptr, P, system.b))), 1e-14);
}

TEST(DelayedPivots, UnsupportedOptionsEndTheProcess) {
  const Smat A = sparse(identity(2), SMAT_SYMMETRIC);
  const std::pair<Options, const char*> cases[] = {
      {{.drop_style = 2}, "Dropping style `2' not supported."},
      {{.kind = kColumn, .drop_style = 3}, "Unknown dropping style."},
      {{.pivot_2x2_mode = QIRA_PIVOT_2X2_COLUMN}, "Pivoting option not supported!"},
      {{.kind = kColumn, .pivot_2x2_mode = QIRA_PIVOT_2X2_DOMINANCE}, "Pivoting option not supported!"},
      {{.kind = kSkipping, .pivot_2x2_mode = 4}, "Unknown pivoting option: 4!"}};
  for (const auto& [options, message] : cases) {
    // The factorization ends a child process, so its message is looked up afterwards in the log
    // and not in stderr.
    EXPECT_EXIT(Factor(A, options), testing::ExitedWithCode(1), "");
    EXPECT_TRUE(contains(log_text(), message));
  }
}

}  // namespace
}  // namespace vost::test
