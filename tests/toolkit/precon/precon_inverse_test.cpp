// The sparse approximate inverses, plain and factorized.
#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// A least-squares column leaves a residual that is orthogonal to the columns of A on its pattern.
double optimality_defect(const Dense& a, const Dense& m, auto&& in_pattern) {
  // The second check looks only at the pattern, so an entry outside it has to be ruled out here
  // first.
  EXPECT_EQ(masked(m, in_pattern), m);
  // Column j of m minimizes |A m_j - e_j| over its pattern exactly when A^T (A m_j - e_j) vanishes
  // there. Elsewhere the product may be anything, hence the mask.
  return max_abs(masked(transposed(a) * (a * m - identity(a.rows)), in_pattern));
}

TEST(Spai, ColumnsAreOptimalOnTheirPattern) {
  const TestMatrix grid = grid_matrix(kGeneral, {5, 4});
  // In the second, most columns of a pattern do not reach the diagonal.
  for (const TestMatrix& matrix : {grid, with_rotated_rows(grid, 9)}) {
    const System system(matrix);
    const Dense a = matrix.dense();
    const Precon P(precon_spaione_create());
    precon_spaione_setup_dense(P, system.A);
    EXPECT_LT(optimality_defect(a, inverse_of(P, 20), [&](int i, int j) { return a(i, j) != 0.0; }), 1e-13);
    EXPECT_EQ(inverse_of(P, 20, precon_solve_trans), transposed(inverse_of(P, 20)));

    // Here the pattern is the band |i - j| <= 2 and does not depend on the entries of A.
    const Dense band = inverse_of(system.set_up(precon_spaindiag_create_param(2)), 20);
    EXPECT_LT(optimality_defect(a, band, [](int i, int j) { return std::abs(i - j) <= 2; }), 1e-13);
  }
}

TEST(Spai, AFewStepsOfLsqrComeClose) {
  const System system(grid_matrix(1, {5, 4}));
  const auto P = system.set_up(precon_spaione_create());
  // Taken before the dense setup, which replaces the result in the same P.
  const Dense approximate = inverse_of(P, 20);
  precon_spaione_setup_dense(P, system.A);
  EXPECT_LT(relative_error(approximate, inverse_of(P, 20)), 0.2);

  const System diagonal(diagonal_matrix(4, [](int i) { return i + 2.0; }));
  // The same P takes a matrix of another order. A column of a diagonal matrix has one unknown,
  // which LSQR finds in its first step, so this result is exact.
  precon_setup(P, diagonal.A);
  EXPECT_LT(relative_error(inverse_of(P, 4), dense_inverse(diagonal.a.dense())), 1e-15);
}

TEST(Spai, UnavailableKindsFailAndYieldZeros) {
  const System system(poisson(2));
  for (const std::string name : {"SAINV", "BAINV"}) {
    const Precon P(precon_new_by_name(name.c_str()));
    EXPECT_TRUE(contains(logged([&] { EXPECT_EQ(precon_setup(P, system.A), 0); }), name + " is not available!"));
    capture([&] { EXPECT_EQ(dense(Vec(P->apply(nullptr, P, system.b))), Dense(4, 1)); });
  }
}

// The options of a factorized inverse, with defaults that the tests override by name. `blocks` and
// `first_col` are plain pointers, so their owners must outlive the call of `of`.
struct Fsai {
  int level = 2;
  int pattern = FSAI_PATTERN_EXPONENT;
  int method = FSAI_METHOD_QR;
  double drop = 0, cap = 1e6, cap_exponent = 0;
  bitvec* blocks = nullptr;
  perm* first_col = nullptr;

  Precon of(const System& system) const {
    return system.set_up(
        precon_xfsai_create_param(blocks, first_col, level, pattern, method, drop, cap, cap_exponent, 1e-4));
  }
};

const precon_fsai_state& factors(const struct precon* P) { return *static_cast<const precon_fsai_state*>(P->state); }

std::vector<int> pattern_of_row(const struct precon* P, int i) {
  const smat* const L = factors(P).Ls;
  // The last entry of a row of the factor is its diagonal and is left out, so an empty list means
  // a row with nothing but the diagonal. The row must hold at least that entry.
  return {L->ja + L->ia[i], L->ja + L->ia[i + 1] - 1};
}

// The marks work the wrong way round: a set bit means a single pivot and a cleared one asks for a
// pair. So all bits are set first and the listed ones cleared.
Bits pairs_at(int n, std::initializer_list<int> clear_bits) {
  Bits blocks(bitvec_new(n));
  bitvec_invert(blocks);
  for (const int i : clear_bits) bitvec_unset(blocks, i);
  return blocks;
}

TEST(Fsai, AFullPatternGivesTheInverseByEveryMethod) {
  const System system(in_full(grid_matrix(-2, {4, 3})));
  const Dense inverse = dense_inverse(system.a.dense());
  for (const int method : {0, 1, 2, 4, 5}) {
    // The last bit asks for a pair that has no second row.
    const Bits blocks = pairs_at(12, {0, 1, 4, 7, 8, 11});
    for (const Fsai fsai : {Fsai{.level = 0}, Fsai{.level = 12}, Fsai{.pattern = FSAI_PATTERN_SYMBOLIC}}) {
      for (bitvec* const prescribed : {static_cast<bitvec*>(nullptr), blocks.get()}) {
        Fsai chosen = fsai;
        chosen.method = method;
        chosen.blocks = prescribed;
        const auto P = chosen.of(system);
        EXPECT_LT(relative_error(inverse_of(P, 12), inverse), method == 2 || method == 4 ? 1e-4 : 1e-12)
            << "method " << method << ", level " << fsai.level;
        // Without prescribed blocks there are 12 single pivots. With them, three pairs take 4
        // entries each and the other six rows one each, 12 + 6 = 18.
        EXPECT_EQ(factors(P).Ds->nnz, prescribed ? 18 : 12);
      }
    }
  }
  EXPECT_EXIT(Fsai{.method = FSAI_METHOD_NORMAL_EQUATION}.of(system), testing::ExitedWithCode(1), "");
}

TEST(Fsai, SparseRowsSolveTheirSubsystems) {
  const System system(in_full(grid_matrix(2, {6, 5})));
  const Dense a = system.a.dense(), least_squares = dense(factors(Fsai{}.of(system)).Ls);
  const auto on_pattern = [&](int i, int j) { return j < i && least_squares(i, j) != 0.0; };
  // The least-squares rows make the part of L A left of the diagonal as small as the pattern
  // allows. That part is not 0; its product with A is, on the pattern. The last two methods below
  // make L A itself vanish there.
  EXPECT_LT(max_abs(masked(masked(least_squares * a, std::greater()) * a, on_pattern)), 1e-12);
  for (const int method : {FSAI_METHOD_RESTRICTED_LSQR, FSAI_METHOD_LSQR}) {
    EXPECT_LT(relative_error(dense(factors(Fsai{.method = method}.of(system)).Ls), least_squares), 1e-5);
  }
  for (const int method : {FSAI_METHOD_ITERATIVE, FSAI_METHOD_DIRECT}) {
    EXPECT_LT(max_abs(masked(dense(factors(Fsai{.method = method}.of(system)).Ls) * a, on_pattern)), 1e-4);
  }
}

TEST(Fsai, PatternsFollowTheirRules) {
  const System path(laplacian_matrix(kGeneral, {12}));
  const Perm first(perm_set(perm_new(12), 0));
  first->p[9] = 7;
  const Bits pair = pairs_at(12, {6, 7}), marked_once = pairs_at(12, {7});
  // The lists are the columns of row 9 left of the diagonal. On a path row 9 touches only column
  // 8, and each further level reaches one column more, so level 4 gives 5 to 8. `first` cuts the
  // row off before column 7, and `pair` brings in column 6, which level 2 does not reach, because
  // its partner 7 is there.
  const std::pair<Fsai, std::vector<int>> cases[] = {
      {{.level = 1}, {8}},
      {{.level = 2}, {7, 8}},
      {{.level = 4}, {5, 6, 7, 8}},
      {{.level = 4, .first_col = first}, {7, 8}},
      {{.level = 0, .first_col = first}, {7, 8}},
      {{.drop = 1}, {8}},
      {{.cap = 1}, {8}},
      {{.cap = 0}, {}},
      {{.level = 9, .cap = 2, .cap_exponent = 0.5}, {5, 6, 7, 8}},
      {{.blocks = pair}, {6, 7, 8}},
      {{.blocks = marked_once}, {7, 8}},
      {{.pattern = FSAI_PATTERN_APPROX_SYMBOLIC}, {7, 8}},
      {{.pattern = FSAI_PATTERN_SYMBOLIC}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& [fsai, expected] : cases) EXPECT_EQ(pattern_of_row(fsai.of(path), 9), expected);
}

TEST(Fsai, SmallPivotsArePairedOrMoved) {
  const auto middle = [](const std::vector<std::vector<Complex>>& rows, const char* counts) {
    Dense Ds;
    const std::string log = logged([&] { Ds = dense(factors(Fsai{}.of(System(matrix_from_rows(1, rows)))).Ds); });
    EXPECT_TRUE(contains(log, counts)) << log;
    return Ds;
  };
  // Ds holds the inverses of the pivots, so the block [0 2; 2 0] shows up as [0 0.5; 0.5 0]. In
  // the next case -1e-9 gives way to 1e-4, the last argument in `Fsai::of`, whose inverse is 1e4.
  EXPECT_EQ(middle({{0, 2}, {2, 0}}, "Number of 2x2 pivots:         1"), from_rows({{0, 0.5}, {0.5, 0}}));
  EXPECT_EQ(middle({{2, 0}, {0, -1e-9}}, "Number of perturbed 1x1:      1"), from_rows({{0.5, 0}, {0, 1e4}}));
  EXPECT_LT(
      relative_error(middle({{0, 0}, {0, 0}}, "Number of bad 2x2 pivots:     1"), from_rows({{100, 0}, {0, -100}})),
      1e-14);
}

TEST(Fsai, BothKindsAgreeByDefaultAndSpeedUpConjugateGradients) {
  const System system(poisson(16));
  const auto X = system.set_up(precon_xfsai_create()), M = system.set_up(precon_mfsai_create());
  // A second setup of the same object has to replace the first one's factor, not add to it.
  precon_setup(M, system.A);
  EXPECT_EQ(dense(factors(X).Ls), dense(factors(M).Ls));
  EXPECT_LT(system.solve("PCG", M), System(poisson(16)).solve("PCG") * 2 / 3);
  EXPECT_EQ(lsqr_param, nullptr);
}

TEST(Fsai, TheStepsOfARowWorkOnTheCallersRecords) {
  const System system(poisson(3));
  // J starts without memory and B with room for one entry. Both are passed by address together
  // with their room, because the calls enlarge them; the test frees both at the end.
  unsigned J_room = 0, B_room = 1;
  int* J = nullptr;
  const unsigned J_dim = get_row_pat(system.A, 4, 0, &J, &J_room, FSAI_PATTERN_SYMBOLIC);
  EXPECT_EQ(std::vector(J, J + J_dim), (std::vector{1, 3}));

  const Perm list(perm_new(9)), map(perm_new(9));
  const Bits marks = pairs_at(9, {});
  fsai_work work{list, map, marks, nullptr, nullptr};
  smat* B = smat_new_nnz(9, 9, 1, SMAT_GENERAL);
  build_B(system.A, 4, 0, &B, &B_room, J, J_dim, &work, FSAI_METHOD_QR);
  // Row 4 is the centre of the grid, and J holds its earlier neighbours 1 and 3. The rows of B are
  // rows 1 and 3 of A, cut to the columns before 4 and numbered as they appear: 0, 1, 2, 3. Their
  // entries in column 4 are left out.
  EXPECT_EQ(dense(B), from_rows({{-1, 4, -1, 0}, {-1, 0, 0, 4}}));
  smat_free(B);
  std::free(J);
}

}  // namespace
}  // namespace vost::test
