// Matrices in parts: grids of sparse blocks, dense blocks, and split triangular factors.
#include <cmath>
#include <utility>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

using Bmat = Holder<bmat, bmat_free>;
using Ldu = Holder<ldu, ldu_free>;

// The blocks are stored row by row, and the last ones take the remainder: 5 splits into 2 + 3.
// Block 2, rows 2 to 4 of columns 0 and 1, has no entries and is a null pointer. The printed norm
// is the largest column sum of moduli: 6 + 8 = 14 in the last block.
TEST(ToolkitSbmat, HoldsEveryBlockThatHasEntries) {
  const Dense a = from_rows({{1, 0, 2, -3, 0}, {0, 4, 0, 0, 0}, {0, 0, 5, 0, 6}, {0, 0, 0, 0, 0}, {0, 0, 0, 7, 8}});
  const Holder<sbmat, sbmat_free> S = sbmat_new_blockdim(sparse(a), 2);
  EXPECT_EQ(dense(S->blocks[1]), a.block(0, 2, 2, 3));
  EXPECT_EQ(S->blocks[2], nullptr);
  EXPECT_EQ(dense(Smat(sbmat_to_smat(S))), a);
  EXPECT_EQ(printed([&] { sbmat_print_block_norms(S); }),
            " 4.000000e+00  3.000000e+00 \n 0.000000e+00  1.400000e+01 \n");
  EXPECT_TRUE(contains(printed([&] { sbmat_print_block_row_sums(S); }), " 5.000000e+00  1.000000e+00 \n"));
}

TEST(ToolkitBmat, ActsAsTheMatrixThatItWasMadeOf) {
  const struct {
    int m, n, bs, type;
  } shapes[] = {{4, 4, 1, SMAT_SYMMETRIC},
                {4, 4, 3, SMAT_SYMMETRIC},
                {3, 3, 5, SMAT_SYMMETRIC},
                {2, 4, 5, SMAT_GENERAL},
                {5, 3, 2, SMAT_GENERAL}};
  for (const auto [block_rows, block_cols, bs, type] : shapes) {
    // The shapes count blocks, so {2, 4, 5} is a matrix of 10 by 20.
    const int m = block_rows * bs, n = block_cols * bs;
    const Dense a = random_dense(m, n, 0.4 / bs, type, bs);
    const Smat A = sparse(a, type);
    const Bmat B = bmat_new_from_smat(A, bs), twin = bmat_new_from_smat(A, bs);
    EXPECT_TRUE(bmat_equal_smat(B, A) && bmat_equal(B, twin) && bmat_check_ja(B) && bmat_check_structural_symmetry(B));
    EXPECT_EQ(dense(Smat(bmat_to_smat(B, 0))), a);
    // With a threshold the zeros that fill up a block are left out, so the count of entries is
    // that of A again.
    EXPECT_EQ(Smat(bmat_to_smat(B, 1e-9))->nnz, A->nnz);

    const Vec x = random_vec(n, false, 1), y = random_vec(m, false, 2);
    // The product overwrites its result vector with 2Bx - 3y, so it gets a copy and y stays whole
    // for the next checks.
    EXPECT_TRUE(
        near(dense(Vec(bmat_gemv(B, x, vec_copy(nullptr, y), 2, -3))), combination(2, a * dense(x), -3, dense(y))));
    // The result starts as NaN, which would spoil the comparison if the product read or kept any
    // of it. From here on x holds the transposed product.
    EXPECT_TRUE(near(dense(linop_vecmul_trans(vec_set(x, NAN), &B->linop, y)), transposed(a) * dense(y)));

    // A symmetric matrix stays symmetric only if rows and columns are scaled alike, so it gets y
    // on both sides.
    bmat_scale(B, y, A->sym ? y : x);
    // A and the twin are still unscaled here, so both comparisons must see a difference; A is
    // scaled afterwards.
    EXPECT_FALSE(bmat_equal_smat(B, A) || bmat_equal(twin, B));
    smat_scale(A, y, A->sym ? y : x);
    EXPECT_TRUE(near(dense(Smat(bmat_to_smat(B, 0))), dense(A)));
  }
}

TEST(ToolkitBmat, AcceptsAnEmptyLastColumnAndALongerResult) {
  const Bmat B = bmat_new_from_smat(sparse(from_rows({{1, 2, 0}, {3, 4, 0}})), 2);
  // The third element has no row in the matrix but is still scaled: 2 * 5 = 10.
  EXPECT_EQ(doubles(bmat_gemv(B, vec_of({1, 1}), vec_of({0, 0, 5}), 1, 2)), (Doubles{3, 7, 10}));
  EXPECT_EQ(printed([&] { bmat_print_ij(B); }),
            "    1.00     0.00     2.00     0.00 \n    3.00     0.00     4.00     0.00 \n\n");
}

TEST(ToolkitBmat, ExpandsChecksAndPrintsItsPattern) {
  const Bmat B = bmat_new_from_smat(sparse(from_rows({{4, 1}, {1, 16}}), SMAT_SYMMETRIC), 1);
  // The scaling is one over the root of the diagonal: 4 gives 0.5 and 16 gives 0.25.
  EXPECT_EQ(doubles(Vec(bmat_get_diag_scaling(B))), (Doubles{0.5, 0.25}));
  // Only the upper triangle is stored, so block (1, 0) is found as its mirror (0, 1), the second
  // value.
  EXPECT_EQ(bmat_get_ij_block(B, 1, 0), B->a + 1);
  const Bmat full = bmat_copy_full_structure(B, 0, nullptr);
  // A matrix that is already full comes back itself, so the result must not get a second holder
  // that would free it again.
  EXPECT_EQ(bmat_copy_full_structure(full, 0, nullptr), full.get());
  EXPECT_EQ(printed([&] { bmat_print_raw(full); }),
            "*B     = { 2, 2, bdim: 1, nzb: 4, non-symmetric };\n*B->ia = { 0, 2, 4 }\n*B->ja = { 0, 1, 0, 1 }\n\n");
  EXPECT_EQ(printed([&] { bmat_print(B); }),
            "\nB->n: 2\na:  4.000000e+00 1.000000e+00 1.600000e+01 \nia: 0 2 3 \nja: 0 1 1 \n"
            "    4.00     1.00 +++\n   16.00 +++\n---\n");
  // Room for 3 blocks, but both row starts are 0: the row does not increase, and its end disagrees
  // with the count.
  EXPECT_EQ(logged([] { EXPECT_FALSE(bmat_check_ia(Bmat(bmat_new_nzb(1, 1, 2, 3, 0)))); }),
            "ERROR: ia[    1] (      0) <= ia[    0] (      0)\nERROR: Matrix has 1 non-increasing rows.\n"
            "ERROR: Matrix nzb not consistent! ia[1]=0, nzb=3.\n");
}

TEST(ToolkitLdu, EachSolveInvertsItsProduct) {
  constexpr int n = 8;
  const Dense a = random_dense(n, n, 0.4, SMAT_GENERAL, 1);
  // The strict lower triangle; a - s is then the upper triangle with its diagonal.
  const Dense s = tabulated(n, n, [&](int i, int j) { return i > j ? a(i, j) : 0.0; });
  const Dense d = tabulated(n, n, [&](int i, int j) { return i == j ? a(i, j) : 0.0; });
  const Dense unit = combination(1, identity(n), 1, s), lower = combination(1, d, 1, s);
  // Each solver reads the same factors as another product. The first takes L with a unit diagonal
  // and D + U, the second uses L on both sides, and the third takes D + L with the inverse of D
  // between.
  const std::pair<decltype(&ldu_fw_bw_solve_ldu), Dense> solves[] = {
      {ldu_fw_bw_solve_ldu, unit * (a - s)},
      {ldu_fw_bw_solve_ldlt, unit * d * transposed(unit)},
      {ldu_fw_bw_solve_udut, lower * dense_inverse(d) * transposed(lower)}};
  const Ldu F = smat_to_ldu(sparse(a), 0);
  for (const auto& [solve, product] : solves) {
    const Vec b = random_vec(n, false, 2), x = solve(F, vec_new(n), b);
    EXPECT_TRUE(near(dense(x), dense_solve(product, dense(b)), 1e-9));
    // Solving in place overwrites b, so this comes after the check that still needs the right-hand
    // side.
    EXPECT_EQ(doubles(solve(F, b, b)), doubles(x));
  }
  EXPECT_EQ(dense(Smat(ldu_to_smat(F, LDU_LOWER + LDU_DIAGONAL + LDU_UPPER))), a);
  EXPECT_EQ(dense(Smat(ldu_to_smat(F, LDU_LOWER + LDU_DIAGONAL))), lower);
}

TEST(ToolkitLdu, WhatIsAbsentIsZero) {
  const Smat A = sparse(from_rows({{0, 2}, {3, 4}}));
  const Ldu F = smat_to_ldu(A, 0);
  EXPECT_EQ(doubles(F->D), (Doubles{0, 4}));
  // Exchanging the pointer for null keeps the holder from freeing L twice, and leaves a factor
  // that must count as zero: of L + U only the 2 remains.
  smat_free(std::exchange(F->L, nullptr));
  EXPECT_EQ(dense(Smat(ldu_to_smat(F, LDU_LOWER + LDU_UPPER))), from_rows({{0, 2}, {0, 0}}));
  EXPECT_EQ(printed([&] { ldu_print(Ldu(smat_to_ldu(A, 1))); }), " 0.00e+00] 0.00e+00 \n 3.00e+00  0.00e+00]\n\n");
}

}  // namespace
}  // namespace vost::test
