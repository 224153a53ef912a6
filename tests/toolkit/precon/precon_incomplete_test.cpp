// The incomplete factorizations against dense elimination: exact without dropping, and dropping by their own rules.
#include <functional>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

// One rule for both sides of a comparison: a kind under test gets it through its creator, and
// `dense_with_threshold` applies it to the dense elimination.
struct Dropping {
  double tau;
  double fill_factor;  // 0 sets no limit
  int style = QIRA_DROP_DIAGONAL;
};

// The creators differ in the number and order of their arguments, so each is wrapped to take a
// Dropping alone. `limits_fill` is false where the wrapper does not pass `fill_factor` on.
struct Kind {
  const char* name;
  std::function<struct precon*(Dropping)> create;
  bool limits_fill = true;
};

const Kind kSymmetricKinds[] = {
    {"ICHOL", [](Dropping d) { return precon_cholesky_create_param(d.style, d.tau); }, false},
    {"ILDLT", [](Dropping d) { return precon_ldlt_create_param(d.style, d.tau); }, false},
    {"PM", [](Dropping d) { return precon_ildltpm_create_param(d.style, 1, nullptr, d.tau, d.fill_factor); }},
    {"BK", [](Dropping d) { return precon_ildlt_bk_create_param(d.style, 1, 1, 2, d.fill_factor, d.tau, 1e-8); }},
    {"STPIV",
     [](Dropping d) {
       return precon_ildlt_stpiv_create_param(d.style, 2, 1, 1, 0, nullptr, nullptr, 0, d.tau, 1e-8, 0.1,
                                              d.fill_factor);
     }},
    {"COLPIV",
     [](Dropping d) {
       return precon_ildlt_colpiv_create_param(d.style, 2, 2, 1, 0, nullptr, nullptr, d.tau, 1e-8, 0.1, d.fill_factor);
     }},
    {"WSPIV", [](Dropping d) {
       return precon_ildlt_wspiv_create_param(d.style, 2, 1, 1, 0, nullptr, nullptr, d.tau, 1e-8, 0.1, d.fill_factor);
     }}};

// Right-looking elimination. thin(k, line, is_column) zeroes what it drops of column k, and then of row k. Returns L U.
Dense dense_incomplete(Dense a, auto&& thin) {
  const int n = a.rows;
  Dense l = identity(n), u(n, n);
  for (int k = 0; k < n; ++k) {
    // Both are copies of full length, so thin can use the row and column numbers of A. The column
    // is handed over before it is divided by the pivot; for a symmetric matrix it holds the same
    // numbers as the row, and the same entries are dropped from both.
    Dense column = a.block(0, k, n, 1), row = transposed(a.block(k, 0, 1, n));
    thin(k, column, true);
    thin(k, row, false);
    for (int i = k; i < n; ++i) u(k, i) = row(i, 0);
    for (int i = k + 1; i < n; ++i) {
      // There is no exchange of rows, so the pivot that thin leaves must not be 0. Since l and u
      // hold the thinned values, a dropped entry takes no part in the update of the remaining
      // block.
      l(i, k) = column(i, 0) / u(k, k);
      for (int j = k + 1; j < n; ++j) a(i, j) -= l(i, k) * u(k, j);
    }
  }
  // Without dropping this is the matrix itself: [4 2; 2 3] gives the multiplier 0.5, the second
  // pivot 3 - 0.5 * 2 = 2, and 0.5 * 2 + 2 = 3 again. With both 2s dropped it is diag(4, 3).
  return l * u;
}

// Zeroes the entries in [first, last) that are at most the threshold, or not among the `limit` largest.
void keep_largest(Dense& line, int first, int last, double threshold, int limit) {
  Doubles sizes;
  for (int i = first; i < last; ++i) sizes.push_back(std::abs(line(i, 0)));
  std::ranges::sort(sizes, std::greater{});
  // In falling order, sizes[limit] is the largest modulus that must go, and it becomes the
  // threshold. As the test below is strict, ties with it go too: of 5, 3, 3, 1 with limit 2 only
  // the 5 stays. A limit of 0 clears the range, and one of at least its length leaves the
  // threshold alone in charge. The limit must not be negative.
  if (limit < std::ssize(sizes)) threshold = std::max(threshold, sizes[limit]);
  for (int i = first; i < last; ++i) line(i, 0) *= std::abs(line(i, 0)) > threshold ? 1 : 0;
}

Dense dense_with_threshold(const Dense& a, Dropping d) {
  const int n = a.rows;
  const double entries = std::ranges::count_if(a.values, [](Complex v) { return v != 0.0; });
  return dense_incomplete(a, [&](int k, Dense& line, bool) {
    // The threshold is relative to the pivot alone, or else to the largest modulus from the pivot
    // to the end of the line.
    const double base = max_abs(line.block(k, 0, d.style == QIRA_DROP_DIAGONAL ? 1 : n - k, 1));
    // The range starts behind the pivot, which is therefore kept whatever its size. The limit is
    // the same for all lines: 10 nonzeros in a matrix of order 4 with a factor of 0.8 allow 10 *
    // 0.8 / 4 = 2 entries beside the pivot.
    keep_largest(line, k + 1, n, d.tau * base, d.fill_factor > 0 ? entries * d.fill_factor / n : n);
  });
}

// M itself, after a setup whose prints are of no interest.
Dense matrix_of(const Precon& P, const Smat& A) {
  capture([&] { EXPECT_NE(precon_setup(P, A), 0); });
  // Only the action of P is used, so kinds that store their factors in different forms and orders
  // can be held against the same dense result, in the order of A.
  return dense_inverse(inverse_of(P, A->m));
}

// P Q diag(r) m diag(c) P^T, by the record of ILUT or ILUC.
Dense preordered(const Dense& m, const Precon& P) {
  // The record is read after the setup, so call this once `matrix_of` has run on P.
  const auto& [order, matching] = *static_cast<precon_preorder*>(P->preorder);
  Dense result(m.rows, m.cols);
  for (int i = 0; i < m.rows; ++i) {
    for (int j = 0; j < m.cols; ++j) {
      // Without scaling the two vectors are not touched, and the entries keep their values.
      const double scale = matching.use_scaling ? matching.row_scaling->v[i] * matching.col_scaling->v[j] : 1;
      // A row passes through the matching and then the order, a column through the order alone. If
      // the matching sends row 0 to 2 and the order sends 2 to 1, row 0 of m ends up as row 1.
      result(order->p[matching.row_perm->p[i]], order->p[j]) = scale * m(i, j);
    }
  }
  return result;
}

TEST(Incomplete, SymmetricKindsFollowDenseEliminationWithTheSameDropping) {
  const TestMatrix a = grid_matrix(2, {4, 4, 3});
  for (const Kind& kind : kSymmetricKinds) {
    for (const Dropping dropping : {Dropping{0, 0}, Dropping{0, 1e30}, Dropping{0.01, 0}, Dropping{0.001, 0.8}}) {
      // ICHOL and ILDLT would ignore the limit, so a comparison with a limited elimination would
      // mean nothing for them.
      if (dropping.fill_factor > 0 && !kind.limits_fill) continue;
      SCOPED_TRACE(testing::Message() << kind.name << " " << dropping.tau << " " << dropping.fill_factor);
      // With tau = 0 and either no limit or one of 1e30, nothing is dropped and M must be A. This
      // also keeps 1e30 out of `dense_with_threshold`, which turns the limit into an int.
      const Dense expected = dropping.tau == 0 ? a.dense() : dense_with_threshold(a.dense(), dropping);
      // Guards the test itself: a dropping with tau > 0 must change the product by more than 1e-4,
      // or a kind that drops nothing would pass as well.
      EXPECT_EQ(static_cast<bool>(near(expected, a.dense(), 1e-4)), dropping.tau == 0);
      EXPECT_TRUE(near(matrix_of(kind.create(dropping), smat_of(a)), expected, 1e-12));
      EXPECT_TRUE(near(matrix_of(kind.create(dropping), smat_of(in_full(a))), expected, 1e-12));
    }
  }
}

TEST(Incomplete, InfinityNormStyleAndTheCallersOrder) {
  const Dense a = random_dense(30, 30, 0.15, SMAT_SYMMETRIC, 4);
  const Smat A = sparse(a, SMAT_SYMMETRIC);
  const Dropping dropping{0.05, 0, QIRA_DROP_INFINITY_NORM};
  EXPECT_TRUE(near(matrix_of(precon_ldlt_create_param(dropping.style, dropping.tau), A),
                   dense_with_threshold(a, dropping), 1e-9));
  const Perm p = perm_of(shuffled(30, 1));
  // With an order from the caller the elimination runs on the permuted matrix, and what is dropped
  // depends on that order. So M is permuted before it is compared, and the dense side starts from
  // the permuted A.
  EXPECT_TRUE(near(permuted(matrix_of(precon_ildltpm_create_param(dropping.style, 1, p, dropping.tau, 0), A), ints(p)),
                   dense_with_threshold(permuted(a, ints(p)), dropping), 1e-9));
}

TEST(Incomplete, LimitPerColumnFollowsTheStoredRow) {
  const System system(grid_matrix(2, {5, 5}));
  const Precon pm = system.set_up(precon_ildltpm_create_param(0, QIRA_FILL_MAX_PER_COLUMN, nullptr, 0, 1));
  const Precon bk = system.set_up(precon_ildlt_bk_create_param(0, 0, QIRA_FILL_MAX_PER_COLUMN, 2, 1, 0, 1e-8));
  // With a factor of 1, line k may keep as many entries beside its pivot as row k of the stored A
  // has, so the limit differs from row to row. The threshold is 0 and drops only zeros.
  const Dense expected = dense_incomplete(system.a.dense(), [&](int k, Dense& line, bool) {
    keep_largest(line, k + 1, line.rows, 0, system.A->ia[k + 1] - system.A->ia[k]);
  });
  for (const Precon& P : {pm, bk}) EXPECT_TRUE(near(inverse_of(P, 25), dense_inverse(expected), 1e-12));
  EXPECT_EQ(pm->integer[PRECON_SLOT_NNZ], bk->integer[PRECON_SLOT_NNZ]);
  EXPECT_DEATH(system.set_up(precon_ildltpm_create_param(0, 0, nullptr, 0, 1)), "");
}

// The second pivot cancels to exactly 0, and each kind has its own substitute. Beyond 2^+-100 it is times the power of
// two of A's largest modulus, so that 2^e A has the factor of A times 2^e.
TEST(Incomplete, AZeroPivotIsReplaced) {
  const std::pair<Precon (*)(), double> cases[] = {{[] { return Precon(precon_cholesky_create()); }, 1},
                                                   {[] { return Precon(precon_ildltpm_create()); }, -1e-8},
                                                   {[] { return Precon(precon_ildlt_bk_create()); }, -1e-4},
                                                   {[] { return Precon(precon_ildlt_stpiv_create()); }, -1e-8},
                                                   {[] { return Precon(precon_ildlt_colpiv_create()); }, -1e-8},
                                                   {[] { return Precon(precon_ildlt_wspiv_create()); }, -1e-8},
                                                   {[] { return Precon(precon_ldlt_create()); }, -1e-15},
                                                   {[] { return Precon(precon_ilu0_create()); }, 1},
                                                   {[] { return Precon(precon_iluc_create()); }, -1e-8},
                                                   {[] { return Precon(precon_ilut_create()); }, 2e-4}};
  for (const int exponent : {0, -600, 600}) {
    const double scale = std::ldexp(1.0, exponent);
    // The square of 2^600 is beyond the range of a double and that of 2^-600 vanishes, so a
    // factorization that multiplies two entries before it divides would fail here.
    const Dense a = from_rows({{scale, scale}, {scale, scale}});
    for (const auto& [make, pivot] : cases) {
      const Precon P = make();
      SCOPED_TRACE(std::string(P->name) + " at 2^" + std::to_string(exponent));
      capture(
          [&, &P = P] { EXPECT_NE(precon_setup(P, sparse(a, P->apply_trans ? SMAT_SYMMETRIC : SMAT_GENERAL)), 0); });
      // Whatever the order, two entries of the inverse are -1 / (pivot 2^e).
      const auto fits = [&, pivot = pivot](Complex entry) { return std::abs(entry * pivot * scale + 1.0) < 1e-12; };
      // With p in place of the second pivot, M is 2^e [1 1; 1 1+p] and its inverse is [1+p -1; -1
      // 1] / (p 2^e). Times p 2^e the off-diagonal entries give -1, the others 1 and 1 + p, so
      // exactly two fit if the substitute is p.
      EXPECT_EQ(std::ranges::count_if(inverse_of(P, 2).values, fits), 2);
    }
  }
}

TEST(Incomplete, SetupsThatCannotGoOnFail) {
  // Indefinite: after the first pivot 1, the second diagonal entry is 1 - 2 * 2 = -3, the number
  // in the message of the Cholesky factorization.
  const Smat A = sparse(from_rows({{1, 2}, {2, 1}}), SMAT_SYMMETRIC);
  EXPECT_TRUE(contains(logged([&] { EXPECT_EQ(precon_setup(Precon(precon_cholesky_create()), A), 0); }),
                       "ERROR: Diagonal element negative:      1 -3.000000e+00"));
  EXPECT_EQ(precon_setup(Precon(precon_iluc_create()), A), 0);
  EXPECT_EQ(precon_setup(Precon(precon_iluc_create_param(QIRA_DROP_INVERSE, 1, 0, 0, 0)), sparse(identity(2))), 0);
}

// The factorizations index their work by the rows and columns of A, and must not be led outside it.
TEST(Incomplete, LuKindsRefuseAMatrixOutsideItsBounds) {
  // Each fault spoils a fresh 9 x 9 matrix and names the line expected in the log. The wrong
  // column count has an empty line, which any log contains; it is told apart by the second message
  // below. Row starts begin with 0, 2, 5, hence the 5 in the third line.
  const struct {
    void (*spoil)(smat*);
    const char* line;
  } faults[] = {
      {[](smat* A) { A->ja[4] = 5000; }, "ERROR: ja[4] out of bounds: 5000 (>= 9)\n"},
      {[](smat* A) { A->ja[4] = -1; }, "ERROR: ja[4] out of bounds: -1 (>= 9)\n"},
      {[](smat* A) { A->ia[3] = 1; }, "ERROR: ia[3] (1) < ia[2] (5)\n"},
      {[](smat* A) { A->ia[9] = A->nnz + 1; }, "ERROR: Matrix nnz not consistent!\n"},
      {[](smat* A) { A->n = 12; }, ""},
  };
  for (const char* name : {"ILU0", "ILUT", "ILUC"}) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(name) + " " + fault.line);
      const Smat A = smat_of(laplacian_matrix(kGeneral, {9}, 2));
      fault.spoil(A);
      const std::string log = logged([&] { EXPECT_EQ(precon_setup(Precon(precon_new_by_name(name)), A), 0); });
      EXPECT_TRUE(contains(log, fault.line)) << log;
      EXPECT_TRUE(contains(log, A->n == 9 ? " cannot be set up for a matrix that is not consistent."
                                          : " needs a square matrix, not one of 9 x 12."))
          << log;
    }
  }
}

TEST(Incomplete, AnEmptyMatrixHasAnEmptyFactor) {
  const auto set_up = [](const Precon& P) {
    // Kinds with an `apply_trans` get the matrix as symmetric, the others as general. The setup
    // must return 1 even though there is nothing to factor, and the solve must give a vector of
    // length 0.
    capture([&] { EXPECT_EQ(precon_setup(P, Smat(smat_new_nnz(0, 0, 0, P->apply_trans != nullptr))), 1); });
    EXPECT_EQ(Vec(precon_solve(nullptr, P, vec_of({})))->n, 0);
  };
  for (const Kind& kind : kSymmetricKinds) set_up(kind.create({0, 0}));
  for (const char* name : {"ILUT", "ILUC", "ILU0"}) set_up(precon_new_by_name(name));
}

TEST(IldltBk, TakesPairsOnlyWhenAskedAndNeverASingularOne) {
  const System paired(paired_matrix(-2, {3, 3, 1, 2}));
  const Precon P = paired.set_up(precon_ildlt_bk_create_param(0, 1, 1, 2, 0, 0, 1e-8));
  EXPECT_GT(static_cast<ildlt_bk_info*>(P->state)->n_pivot22, 0);
  // The getter gives the transposed factor, so A is lt^T D lt, with D holding the 2x2 blocks.
  const Dense lt = dense(Smat(precon_ildlt_bk_get_L(P)));
  EXPECT_TRUE(near(transposed(lt) * dense(Smat(precon_ildlt_bk_get_D(P))) * lt, paired.a.dense(), 1e-12));
  EXPECT_TRUE(near(inverse_of(P, 18), dense_inverse(paired.a.dense()), 1e-11));
  EXPECT_EQ(static_cast<ildlt_bk_info*>(paired.set_up(precon_ildlt_bk_create())->state)->n_pivot22, 0);

  // The first pivot leaves the block [1 -8; -8 64], which passes the test although it is singular.
  const Smat A = sparse(from_rows({{-0.0625, 0.25, -2, 0}, {0.25, 0, 0, 1}, {-2, 0, 0, 2}, {0, 1, 2, 1}}), 1);
  const Precon Q = precon_ildlt_bk_create_param(0, 1, 1, 2, 0, 0, 1e-8);
  EXPECT_TRUE(near(matrix_of(Q, A), dense(A), 1e-12));
  // Taking the 1 of that block as a scalar pivot turns the last two rows into [64-64 2+8; 2+8 1-1]
  // = [0 10; 10 0]. This block is regular and has a zero diagonal, so rows 2 and 3 form the only
  // pair.
  EXPECT_EQ(set_bits(static_cast<ildlt_bk_info*>(Q->state)->is_pivot22), (Ints{2, 3}));
}

TEST(Iluc, FollowsDenseEliminationOfThePreorderedMatrix) {
  const TestMatrix a = with_rotated_rows(grid_matrix(kGeneral, {4, 4, 3}), 5);
  for (const Dropping d : {Dropping{0, 0}, Dropping{0.02, 0}, Dropping{0.002, 0.8, QIRA_DROP_INFINITY_NORM}}) {
    for (const int use_scaling : {1, 0}) {
      const Precon P = precon_iluc_create_param(d.style, 1, d.tau, d.fill_factor, 1e-8);
      // Must be set between creation and setup. Dropping compares sizes of entries, so scaled and
      // unscaled matrices lose different ones; `preordered` reads the same switch and follows.
      static_cast<precon_preorder*>(P->preorder)->matching.use_scaling = use_scaling;
      const Dense m = matrix_of(P, smat_of(a));
      EXPECT_TRUE(near(preordered(m, P), dense_with_threshold(preordered(a.dense(), P), d), 1e-12));
    }
  }
}

TEST(Ilu0, KeepsThePatternOfTheMatrix) {
  const TestMatrix a = grid_matrix(kGeneral, {7, 6});
  const Dense expected = dense_incomplete(a.dense(), [&](int k, Dense& line, bool is_column) {
    // An entry survives only where A has one: for column k the rows that contain k, for row k its
    // own columns. Fill elsewhere is thrown away whatever its size.
    line = masked(line, [&](int i, int) { return is_column ? a.row(i).contains(k) : a.row(k).contains(i); });
  });
  EXPECT_TRUE(near(matrix_of(precon_ilu0_create(), smat_of(a)), expected, 1e-12));
  // The zero first pivot is taken as 1. Then the multiplier is 3, the second pivot 1 - 3 * 2 = -5,
  // and the product has 3 * 2 - 5 = 1 in its last place, so only the first entry of M differs from
  // A.
  EXPECT_TRUE(near(matrix_of(precon_ilu0_create(), sparse(from_rows({{0, 2}, {3, 1}}))), from_rows({{1, 2}, {3, 1}})));
}

// Row by row, where a multiplier ranks by its product with the mean size of its row of U.
Dense dense_ilut(const Dense& a, double tau, int fill) {
  const int n = a.rows;
  Dense l = identity(n), u(n, n);
  Doubles weight(n);
  for (int i = 0; i < n; ++i) {
    Dense w = transposed(a.block(i, 0, 1, n));
    for (int k = 0; k < i; ++k) {
      const Complex multiplier = std::abs(w(k, 0) / u(k, k)) > tau ? w(k, 0) / u(k, k) : 0;
      for (int j = k + 1; j < n; ++j) w(j, 0) -= multiplier * u(k, j);
      // Overwriting w(k) is possible because later steps read only columns behind k. The weight
      // stays on until the largest multipliers are chosen, and is divided out again when l is
      // filled.
      w(k, 0) = multiplier * weight[k];
    }
    keep_largest(w, 0, i, 0, fill);
    // The pivot counts as one of the `fill` entries of the row of U, so one fewer is left for the
    // rest; fill = 1 leaves the pivot alone.
    keep_largest(w, i + 1, n, tau * std::abs(w(i, 0)), fill - 1);
    int count = 1;
    for (int k = 0; k < i; ++k) l(i, k) = w(k, 0) / weight[k];
    for (int j = i; j < n; ++j) {
      weight[i] += std::abs(u(i, j) = w(j, 0));
      count += u(i, j) != 0.0;
    }
    // The count starts at 1, so the sum is divided by one more than the number of nonzeros. A row
    // 4, -1, -1 with tau = 0.01 weighs 6 / 4 + 0.01 = 1.51.
    weight[i] = weight[i] / count + tau;
  }
  return l * u;
}

TEST(Ilut, FollowsDenseEliminationByRows) {
  const TestMatrix a = with_rotated_rows(grid_matrix(kGeneral, {4, 4, 3}), 5);
  // The order is 48, so a fill of 100 is no limit, and the first pair must reproduce the matrix
  // exactly.
  for (const auto& [tau, fill] : {std::pair{0.0, 100}, {0.01, 100}, {0.001, 4}, {0.0, 1}}) {
    const Precon P = precon_ilut_create_param(fill, tau);
    const Dense m = matrix_of(P, smat_of(a));
    EXPECT_TRUE(near(preordered(m, P), dense_ilut(preordered(a.dense(), P), tau, fill), 1e-12));
  }
}

TEST(Ilut, GoesOnAfterARowOfZeros) {
  const Smat A = sparse_with_diagonal(from_rows({{0, 0, 0}, {0, 2, 1}, {0, 1, 2}}), SMAT_GENERAL);
  const Dense m = matrix_of(precon_ilut_create_param(5, 0), A);
  EXPECT_NE(m(0, 0), 0.0);
  EXPECT_TRUE(near(m.block(1, 1, 2, 2), dense(A).block(1, 1, 2, 2)));
}

TEST(Lu, IsTheExactSolveAndOutlivesItsMatrix) {
  const TestMatrix a = with_rotated_rows(grid_matrix(kGeneral, {5, 4}), 3);
  // The System is a temporary and is gone after this statement, so the solves below run without
  // the matrix that P was set up with.
  const Precon P = System(a).set_up(precon_lu_create());
  EXPECT_TRUE(near(inverse_of(P, 20), dense_inverse(a.dense()), 1e-12));
}

// A 7 x 3 grid, dissected twice at its lines of three nodes: the lines 0, 2, 4 and 6 are the leaves.
TEST(Parildlt, EqualsTheSequentialFactorizationInItsOrder) {
  const TestMatrix a = grid_matrix(2, {3, 7});
  Ints order = iota(21);
  for (int& i : order) i = 3 * Ints{0, 2, 1, 6, 3, 5, 4}[i / 3] + i % 3;
  const Perm p = perm_of(order);
  // Each quadruple holds the starts of the two halves, then the first and last row of the
  // separator. The root splits into 0 to 8 and 9 to 17 with the separator 18 to 20; the next two
  // split those halves. The zeros added below stand for the four leaves of the tree.
  Ints quadruples = {0, 9, 18, 20, 0, 3, 6, 8, 9, 12, 15, 17};
  quadruples.resize(4 * 7);
  const Dropping d{0.02, 0};
  const Dense expected = dense_with_threshold(permuted(a.dense(), order), d);
  // The second tree is a single node, so the result may not depend on how the work is divided.
  for (const Perm& tree : {perm_of(quadruples), perm_of({0, 0, 0, 0})}) {
    const Precon P = precon_parildlt_create_param(tree, 0, 0, 2, 1, 0, 1, p, d.tau, 1e-8, 0.1, d.fill_factor);
    EXPECT_TRUE(near(permuted(matrix_of(P, smat_of(a)), order), expected, 1e-12));
    auto* const info = static_cast<parildlt_info*>(P->state);
    // This getter leaves out the unit diagonal, so the identity is added before the product is
    // formed.
    const Dense lt = combination(1, dense(Smat(precon_parildlt_get_L(info))), 1, identity(21));
    EXPECT_TRUE(near(transposed(lt) * dense(Smat(precon_parildlt_get_D(info))) * lt, expected, 1e-12));
    if (tree->n == 4) continue;
    EXPECT_TRUE(
        contains(printed([&] { precon_setup(P, smat_of(a)); }),
                 "fact part  6 (   12 -    14)\nunit prts  3,  4 \nfact sepr  1 (    6 -     8) (14.29%)\n\n3 4 \n"));
  }
}

TEST(Parildlt, PerturbsInsteadOfDelayingAndNeedsAnOrder) {
  const Perm tree = perm_of({0, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}), p = perm_of(iota(3));
  const Smat A = sparse(from_rows({{1, 0, 0}, {0, -1e-10, 0}, {0, 0, 2}}), SMAT_SYMMETRIC);
  const Precon P = precon_parildlt_create_param(tree, 0, QIRA_DROP_INVERSE, 2, 1, 0, 1, p, 0.01, 1e-8, 0.1, 0);
  EXPECT_NEAR(matrix_of(P, A)(1, 1).real(), -1e-8, 1e-20);
  const parildlt_node* const nodes = static_cast<parildlt_info*>(P->state)->nodes;
  // The second row lies in the second leaf, node 2, and is the only one perturbed: -1e-10 is below
  // the tolerance 1e-8 and becomes -1e-8, sign kept. The other nodes report -1.
  EXPECT_EQ((Ints{nodes[0].first_perturbed, nodes[1].first_perturbed, nodes[2].first_perturbed}), (Ints{-1, -1, 1}));
  // Without a partition, the setup stops on its precondition; without a permutation, the factorization ends the
  // process.
  EXPECT_DEATH(precon_setup(Precon(precon_parildlt_create()), A), "Assertion .*ddist");
  qira_log_init();
  EXPECT_EXIT(precon_parildlt_factorize(Precon(precon_parildlt_create()), A, tree), testing::ExitedWithCode(5), "");
  EXPECT_TRUE(contains(log_text(), "ERROR: Need a `metis_partinf2' reordering and partitioning!")) << log_text();
  const Precon without_order = precon_parildlt_create_param(tree, 0, QIRA_DROP_INVERSE, 2, 1, 0, 1, nullptr, 0.01, 1e-8,
                                                            0.1, 0);
  EXPECT_EXIT(precon_setup(without_order, A), testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace vost::test
