// The toolkit's dense matrices, by rows and by columns.
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

using Dmat = Holder<dmat, dmat_free>;

// dm_free wants the address of the pointer, Holder a function of the pointer itself, so this
// passes the address of its own copy.
void release_dm(dm* D) { dm_free(&D); }
using Dm = Holder<dm, release_dm>;

Dense full(int m, int n, unsigned seed) { return random_dense(m, n, 1, SMAT_GENERAL, seed); }

Dmat by_rows(const Dense& a) {
  const Dmat A = dmat_new(a.rows, a.cols);
  // The sparse matrix is the transpose of a and the flag 1 turns it back, so A ends up holding a
  // itself, row after row.
  dmat_from_smat(A, sparse(transposed(a)), 1);
  return A;
}

Dm by_columns(const Dense& a) {
  const Dm D = dm_new(a.rows, a.cols);
  // The values are copied in the order in which they lie, so Dense must keep them by columns too,
  // and a new dm must have ld equal to its number of rows. Imaginary parts are dropped.
  std::ranges::transform(a.values, D->val, [](Complex value) { return value.real(); });
  return D;
}

Dense elements(const dmat* A) {
  return tabulated(static_cast<int>(A->m), static_cast<int>(A->n), [A](int i, int j) { return A->val[i * A->n + j]; });
}

Dense elements(const dm* D) {
  // Columns lie ld apart, not m, so the right entries are read even after a test has lowered m:
  // with ld 6 and m 5, entry (0, 1) is at 6.
  return tabulated(D->m, D->n, [D](int i, int j) { return D->val[j * D->ld + i]; });
}

TEST(ToolkitDmat, ProductsFollowTheRows) {
  const Dense a = full(5, 5, 1), b = full(5, 5, 2), wide = full(5, 7, 3), tall = full(7, 5, 4);
  const Dmat A = by_rows(a), B = by_rows(b), C = dmat_new(5, 5);
  for (const auto multiply : {dmat_matmul, dmat_matmul_blas}) {
    multiply(by_rows(wide), by_rows(tall), C);
    EXPECT_TRUE(near(elements(C), wide * tall));
    // Emptied so that the second routine cannot pass on the result that the first one left.
    dmat_clear(C);
  }
  dmat_matmul_5x5(A, B, C);
  dmat_add_5x5(C, A);
  dmat_dgemm("T", "N", A, B, C, 2, 1);
  EXPECT_TRUE(near(elements(C), combination(2, transposed(a) * b, 1, combination(1, a * b, 1, a))));
  dmat_matmul_ABt(A, B, C);
  EXPECT_TRUE(near(elements(C), a * transposed(b)));

  // The two flags have opposite senses.
  const Vec x = random_vec(5, false, 5), y = vec_new(5);
  for (const int flag : {0, 1}) {
    dmat_gemv(flag, A, x, y, 1, 0);
    EXPECT_TRUE(near(dense(y), (flag ? transposed(a) : a) * dense(x)));
    dmat_gemv_blas(flag, A, x, y, 1, 0);
    EXPECT_TRUE(near(dense(y), (flag ? a : transposed(a)) * dense(x)));
  }
  const Smat D = vec_trans_matrix(x);
  dmat_scale_left(A, x);
  // Both names say left, yet x comes in once from each side: entry (i, j) ends as x_i * a(i, j) *
  // x_j.
  dmat_smat_scale_left(A, D);
  EXPECT_TRUE(near(elements(A), dense(D) * a * dense(D)));
}

TEST(ToolkitDmat, FactorsTheTransposeAndInverts) {
  const Dense a = full(6, 6, 1), symmetric = combination(1, a, 1, transposed(a));
  const Dmat A = by_rows(a), inverse = dmat_copy(A);
  const Vec b = random_vec(6, false, 2), x = vec_copy(nullptr, b);
  dmat_lu(A);
  // The factors are those of the transpose of a. The solve needs A->perm, so the copy has to carry
  // the pivots along with the factors.
  dmat_lu_solve(Dmat(dmat_copy(A)), x);
  EXPECT_TRUE(near(transposed(a) * dense(x), dense(b), 1e-11));
  EXPECT_EQ(dmat_invert(inverse), 0);
  EXPECT_TRUE(near(elements(inverse), dense_inverse(a), 1e-11));

  // The 99s below the diagonal would spoil the result if the lower triangle were read. The
  // comparison still wants both triangles of the inverse filled in.
  dmat_copy_to(A, by_rows(tabulated(6, 6, [&](int i, int j) { return i <= j ? symmetric(i, j) : 99.0; })));
  EXPECT_EQ(dmat_invert_sym(A), 0);
  EXPECT_TRUE(near(elements(A), dense_inverse(symmetric), 1e-11));
  EXPECT_NE(dmat_invert_sym(by_rows(Dense(2, 2))), 0);
  EXPECT_EXIT(dmat_lu(by_rows(Dense(2, 2))), testing::ExitedWithCode(9), "");
}

TEST(ToolkitDmat, SolvesEigenproblemsAndLeastSquares) {
  const Dense s = random_dense(5, 5, 1, SMAT_SYMMETRIC, 1);
  const Dmat Z = dmat_new(5, 5);
  const Vec w = vec_new(5);
  EXPECT_EQ(dmat_sym_eigenvalues(by_rows(s), w, Z), 0);
  EXPECT_TRUE(near(elements(Z) * s * transposed(elements(Z)), dense(Smat(vec_trans_matrix(w))), 1e-12));

  const Vec re = vec_new(2), im = vec_new(2);
  // Halved, the first matrix is (1, -2; 2, 1) with eigenvalues 1 + 2i and 1 - 2i, the positive
  // imaginary part first.
  dmat_generalized_eigenvalues(by_rows(from_rows({{2, -4}, {4, 2}})), by_rows(from_rows({{2, 0}, {0, 2}})), re, im);
  EXPECT_TRUE(vec_equal_up_to(re, vec_of({1, 1}), 1e-14) && vec_equal_up_to(im, vec_of({2, -2}), 1e-14));

  const Dense a = full(7, 3, 2);
  const Vec b = random_vec(7, false, 3);
  // The normal equations give the reference. This must come before the call below, which
  // overwrites b and leaves the solution in its first 3 of 7 entries.
  const Dense expected = dense_solve(transposed(a) * a, transposed(a) * dense(b));
  dmat_solve_least_squares(by_rows(a), b, nullptr, 0);
  EXPECT_TRUE(near(dense(b).block(0, 0, 3, 1), expected, 1e-11));
}

TEST(ToolkitDmat, TakesABlockOfASparseMatrixAndPrints) {
  const Dmat block = dmat_get_diag_block_from_smat(sparse(from_rows({{1, 2, 3}, {4, 5, 0}, {7, -8, 9}})), 2, 1);
  EXPECT_EQ(printed([&] { dmat_print(block); }), "    5.00     0.00 \n   -8.00     9.00 \n\n");
  EXPECT_EQ(dmat_inf_norm(block), 17);
}

TEST(ToolkitDm, CopiesAndMultipliesLeadingBlocks) {
  const Dense a = full(6, 4, 1), b = full(4, 3, 2);
  const Dm A = by_columns(a), C = dm_new(6, 3);
  // Lowering m to 5 leaves ld at 6, so a routine that stepped from column to column by m would
  // read the wrong entries.
  A->m = C->m = 5;
  dm_gemm('n', 'N', A, by_columns(b), C, 1, 0);
  EXPECT_TRUE(near(elements(C), a.block(0, 0, 5, 4) * b));
  dm_copy_from_columns(C, A, Ints{3, 1, 2}.data(), 3);
  // C holds columns 3, 1 and 2 of A by now. This 5 x 1 block replaces the first of them by column
  // 0, which puts columns 0, 1 and 2 in order.
  dm_copy_sub_matrix(A, C, 5, 1, 0, 0);
  EXPECT_EQ(elements(C), a.block(0, 0, 5, 3));
}

TEST(ToolkitDm, GramSchmidtAccumulatesItsCoefficients) {
  const Dense a = full(6, 4, 1);
  const Dm Q = by_columns(a);
  // The fourth column is hidden from the first call, so that it is still as in a when it is
  // orthogonalised against the other three.
  Q->n = 3;
  dm_orthonormalise(Q);
  const Dense q = elements(Q);
  EXPECT_TRUE(near(transposed(q) * q, identity(3)));
  Q->n = 4;
  const Vec h = vec_new_zero(3, 0);
  dm_orthogonalise_column(Q, 3, h->v, 2);
  EXPECT_TRUE(near(dense(h), transposed(q) * a.block(0, 3, 6, 1)));
  EXPECT_TRUE(near(elements(Q).block(0, 3, 6, 1), a.block(0, 3, 6, 1) - q * dense(h)));
}

TEST(ToolkitDm, RoutinesByValueSolveLeastSquares) {
  const Dense a = full(6, 3, 1);
  const Dm QR = by_columns(a);
  const Vec b = random_vec(6, false, 2);
  const Dense expected = dense_solve(transposed(a) * a, transposed(a) * dense(b));
  Doubles tau(3), work(64);
  EXPECT_EQ(c_dgeqrf(6, 3, QR->val, 6, tau.data(), work.data(), 64), 0);
  EXPECT_EQ(c_dormqr('L', 'T', 6, 1, 3, QR->val, 6, tau.data(), b->v, 6, work.data(), 64), 0);
  // R is 3 x 3, so only the first three entries of Q^T b enter the triangular solve.
  vec_resize(b, 3);
  const Dense projected = dense(b);
  c_dtrsv('U', 'N', 'N', 3, QR->val, 6, b->v, 1);
  EXPECT_TRUE(near(dense(b), expected, 1e-11));
  c_dtrmm('L', 'U', 'N', 'N', 3, 1, 1, QR->val, 6, b->v, 3);
  EXPECT_TRUE(near(dense(b), projected));
}

TEST(ToolkitDm, FactorsOnceAndRemembersAFailure) {
  const Dense a = full(4, 4, 1);
  const Dm D = by_columns(a);
  for (const char trans : {'N', 'T'}) {
    const Vec b = random_vec(4, false, 2);
    const Dense expected = dense_solve(trans == 'T' ? transposed(a) : a, dense(b));
    EXPECT_EQ(dm_solve_vec(D, b, trans), 0);
    EXPECT_TRUE(near(dense(b), expected, 1e-11));
  }
  // With equal entries throughout, elimination leaves a zero as the second pivot, hence the 2 in
  // the warning. The earlier factors must be dropped here, or the solve would still succeed.
  dm_set(D, 1);
  const auto solve = [&] { EXPECT_EQ(dm_solve_vec(D, random_vec(4, false, 2), 'N'), 1); };
  EXPECT_EQ(printed(solve), "WARNING: dgetrf not successful: 2\n");
  // The second attempt again returns 1 but is silent, because the failure is remembered and the
  // factorisation not tried again.
  EXPECT_EQ(printed(solve), "");
}

}  // namespace
}  // namespace vost::test
