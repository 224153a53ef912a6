// Sparse matrices: construction, checks, sparsification, block diagonals and printers.
#include <cmath>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// Arrays as they are given, sound or not.
Smat raw_matrix(int n, int type, const Ints& ia, const Ints& ja, const Doubles& a) {
  // The number of rows follows from ia and the number of entries from ja. With an empty a the
  // values stay unset, so such a matrix is good for its pattern alone.
  const Smat A = smat_new_nnz(static_cast<int>(ia.size()) - 1, n, static_cast<int>(ja.size()), type);
  std::ranges::copy(ia, A->ia);
  std::ranges::copy(ja, A->ja);
  std::ranges::copy(a, A->a);
  return A;
}

TEST(ToolkitSmat, WrapsTheCallersArraysAndRestoresThem) {
  // Both arrays count from 1: row 0 has columns 0 and 1, row 1 has column 1. The values are pairs
  // of real and imaginary parts, and (0, 1) also stands for (1, 0).
  Ints ia{1, 3, 4}, ja{1, 2, 2};
  Doubles a{1, 2, 3, 4, 5, 6};
  // Kept as a raw pointer because the arrays belong to the caller. At the end only the header is
  // freed, once the indices, shifted in place to count from 0, have been shifted back.
  smat* const A = smat_new_from_cpx(2, 2, ia.data(), ja.data(), a.data(), 1, 1);
  EXPECT_EQ(dense(A), from_rows({{{1, 2}, {3, 4}}, {{3, 4}, {5, 6}}}));
  EXPECT_EQ(dense(Smat(smat_complex_to_real(A))), from_rows({{1, 3}, {3, 5}}));
  EXPECT_EQ(A->linop.tag, 0x25109500U);
  EXPECT_STREQ(A->linop.name, "new_mat");
  smat_to_fortran_indexing(A);
  std::free(A);
  EXPECT_TRUE(ia == (Ints{1, 3, 4}) && ja == (Ints{1, 2, 2}));
}

TEST(ToolkitSmat, RoomForAFactorStaysWithinTheCount) {
  EXPECT_EQ(Smat(Lmat_new_nnz(3, 3, 10, SMAT_COMPLEX_GENERAL))->nnz, 140);
#ifndef __SANITIZE_ADDRESS__  // the arrays are never touched, but the sanitizer would map them
  constexpr int kBase = 200'000'000;
  // Fourteen times the count, as in the case above, would be 2.8 billion and overflow an int. The
  // room has to shrink to a smaller whole multiple, at most ten times here.
  const int room = Smat(Lmat_new_nnz(3, 3, kBase, SMAT_GENERAL))->nnz;
  EXPECT_TRUE(room >= kBase && room % kBase == 0) << room;
#endif
}

TEST(ToolkitSmat, CoordinatesOfOneTriangleMakeASymmetricMatrix) {
  // These coordinates count from 1 and name one triangle: (2, 1) holds 3 + 5i and also fills (1,
  // 2). The diagonal entry (3, 3) is not given and reads as 0.
  const Ints first{2, 1, 2, 3}, second{2, 1, 1, 1};
  const Doubles re{1, 2, 3, 4}, im{0, 0, 5, 0};
  const Dense expected = from_rows({{2, {3, 5}, 4}, {{3, 5}, 1, 0}, {4, 0, 0}});
  EXPECT_EQ(dense(Smat(smat_new_from_coord(3, 4, first.data(), second.data(), re.data(), im.data(), 1))), expected);
  // With rows and columns swapped the other triangle is given, and the matrix must be the same.
  EXPECT_EQ(dense(Smat(smat_new_from_coord(3, 4, second.data(), first.data(), re.data(), im.data(), 1))), expected);

  const Smat repeated =
      smat_new_from_coord(2, 4, Ints{1, 0, 0, 0}.data(), Ints{0, 1, 0, 1}.data(), re.data(), nullptr, 0);
  // Position (0, 1) is given twice, with 2 and 4. The warning names both and their sum 6 remains.
  EXPECT_EQ(logged([&] { smat_eliminate_double_entries(repeated); }),
            "WARNING: Double entry: a(0,1) = 2.000000e+00, 4.000000e+00\n"
            "WARNING: Matrix had 1 inconsistent multiple entries.  Values were ADDED!\n");
  EXPECT_EQ(dense(repeated), from_rows({{3, 6}, {1, 0}}));
}

TEST(ToolkitSmat, ChecksNameTheFirstFaultAndCountAll) {
  // Row 0 has columns 0, 2, 1 out of order, row 1 is empty, row 2 has column 1 below the diagonal
  // and column 4 out of bounds, row 3 has a stored zero on its diagonal. Rows 1 and 2 lack a
  // diagonal entry.
  const Smat A = raw_matrix(4, SMAT_SYMMETRIC, {0, 3, 3, 5, 6}, {0, 2, 1, 1, 4, 3}, {1, 1, 1, 1, 1, 0});
  EXPECT_EQ(logged([&] { EXPECT_FALSE(smat_is_consistent(A)); }),
            "WARNING: ia[2] (3) <= ia[1] (3)\nWARNING: Matrix has 1 non-increasing rows.\n"
            "ERROR: ja[1] (2) >= ja[2] (1) in row 0\nERROR: ja[4] out of bounds: 4 (>= 4)\n"
            "ERROR: Matrix has 1 out-of-bounds elements.\nERROR: Matrix has 1 elements in wrong order.\n"
            "ERROR: Symmetric matrix has element (2, 1) in lower part.\n"
            "ERROR: Symmetric matrix has 1 elements in lower part.\n"
            "ERROR: Matrix has 2 missing diagonal elements (first: 1).\n"
            "WARNING: Matrix has 1 zero diagonal elements (first: 3).\n");
  // The sign of the diagonal does not count, a deviation of 0.0005 from 1 is accepted and an entry
  // beside the diagonal may reach 1. A deviation of 0.003 is refused below.
  EXPECT_TRUE(smat_is_mps_consistent(sparse(from_rows({{-1.0005, 0.1}, {1, 1}}))));
  EXPECT_EQ(logged([] { EXPECT_FALSE(smat_is_mps_consistent(sparse(from_rows({{0.997}})))); }),
            "MPS consistency failed for index (0, 0, 9.970000e-01) of matrix...\n");
}

TEST(ToolkitSmat, ColumnsAreIndexedAndTheUpperTriangleTransposed) {
  const Smat A = sparse(from_rows({{0, 1, 0}, {1, 0, 0}, {0, 1, 0}}));
  const Holder<smat_col_index, smat_col_index_free> index = smat_col_index_new(A);
  EXPECT_EQ(Ints(index->col_start, index->col_start + 4), (Ints{0, 1, 3, 3}));
  EXPECT_EQ(Ints(index->row, index->row + 3), (Ints{1, 0, 2}));
  // pos leads back to the entry in the arrays of A: the single entry of column 0 is in row 1 and
  // is the second one stored.
  EXPECT_EQ(Ints(index->pos, index->pos + 3), (Ints{1, 0, 2}));

  Ints map(2);
  // Diagonal entries are left out. The stored entries 1 and 2, at (0, 2) and (1, 2), become row 2
  // of the result with columns 0 and 1, and the map records where they came from.
  const Smat lower = smat_sym_trans_pta(raw_matrix(3, SMAT_SYMMETRIC, {0, 2, 3, 4}, {0, 2, 2, 2}, {}), map.data());
  EXPECT_EQ(Ints(lower->ia, lower->ia + 4), (Ints{0, 0, 0, 2}));
  EXPECT_EQ(Ints(lower->ja, lower->ja + 2), (Ints{0, 1}));
  EXPECT_EQ(map, (Ints{1, 2}));
}

TEST(ToolkitSmat, ComparisonsDoNotComplainOfAMissingDiagonal) {
  const Dense a = from_rows({{0, 1}, {1, 2}});
  const Smat upper = sparse(a, SMAT_SYMMETRIC), whole = sparse(a);
  // The symmetric matrix has no entry at (0, 0). A consistency check would log that, so the empty
  // log shows that the comparison stays quiet about it.
  EXPECT_EQ(logged([&] { EXPECT_TRUE(smat_equal(whole, upper) && smat_equal_structure(upper, whole)); }), "");
  EXPECT_FALSE(smat_equal_structure(upper, sparse(from_rows({{0, 1}, {0, 2}}))));
}

TEST(ToolkitSmat, RowCountsDoNotLookForMisplacedEntries) {
  const Smat A = raw_matrix(2, SMAT_GENERAL, {0, 2, 4}, {1, 0, 0, 1}, {});
  // Row 0 stores column 1 before column 0 and counts 0, as if the scan ended at the first column
  // beyond the diagonal. Sorted rows are thus a precondition.
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs_L(A))), (Ints{0, 2}));
  A->sym = 1;
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs_L(A))), (Ints{1, 2}));
  // For a symmetric matrix the whole length of a row counts as upper, even though (1, 0) is out of
  // place.
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs_U(A))), (Ints{2, 2}));
}

TEST(ToolkitSmat, APermutedPatternKeepsItsKindAndGetsANewHeader) {
  const Smat A = smat_new_nnz_struct(2, 2, 0, SMAT_COMPLEX_SYMMETRIC);
  // Changed so that the test can tell the headers apart: after the permutation the default name is
  // back, so settings made in the old header do not survive.
  A->linop.name = "mine";
  smat_permute(A, perm_of({1, 0}));
  EXPECT_TRUE(A->is_complex && A->sym && !A->a);
  EXPECT_STREQ(A->linop.name, "new_mat");
}

TEST(ToolkitSmat, AnImaginaryPartNeedsNoRealOne) {
  // Imaginary parts are in the lower left block, and real parts in the upper left. Entry (0, 0)
  // has just the 3, so the pattern cannot be taken from the real block alone.
  const Smat A2 = sparse(from_rows({{0, 1, -3, 0}, {0, 2, 0, -4}, {3, 0, 0, 1}, {0, 4, 0, 2}}));
  EXPECT_EQ(dense(Smat(smat_2x2_to_cpx(A2))), from_rows({{{0, 3}, 1}, {0, {2, 4}}}));
}

TEST(ToolkitSmat, InsertionReplacesAWindow) {
  const Smat A = sparse(from_rows({{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 9}})),
             B = sparse(from_rows({{0, -1}, {-2, -3}}));
  // Zeros of B count as well: the 6 under its corner disappears.
  EXPECT_EQ(dense(Smat(smat_insert_at(A, B, 1, 1))), from_rows({{1, 2, 3, 4}, {5, 0, -1, 8}, {0, -2, -3, 9}}));
  // Column 1 of B would fall beyond the last column of A and is cut off.
  EXPECT_EQ(dense(Smat(smat_insert_at(A, B, 0, 3))), from_rows({{1, 2, 3, 0}, {5, 6, 7, -2}, {0, 0, 0, 9}}));
}

TEST(ToolkitSmat, CompensationKeepsTheProductWithItsTarget) {
  for (const int type : {SMAT_GENERAL, SMAT_SYMMETRIC, SMAT_COMPLEX_SYMMETRIC}) {
    const Dense a = random_dense(12, 12, 0.5, type, 1);
    const Smat A = sparse(a, type);
    const Vec target = random_vec(12, A->is_complex, 2);
    constexpr double kTau = 0.7;
    if (A->sym) {
      smat_sparsify_compens_sym(A, target, kTau);
    } else {
      // This one keeps the row sums, that is the product with a vector of ones, so the target is
      // set to ones for the check below.
      smat_sparsify_thresh_diag(A, 1, kTau);
      vec_set(target, 1);
    }
    EXPECT_TRUE(near(dense(A) * dense(target), a * dense(target)));
    EXPECT_EQ(pattern_of(dense(A)), tabulated(12, 12, [&](int i, int j) {
                // Diagonal entries stay whatever their size. The exponent differs by kind: with a
                // unit diagonal, 0.8 is dropped from a real matrix, as 0.64 < 0.7, but kept in a
                // complex one.
                return i == j ||
                               std::pow(std::abs(a(i, j)), A->is_complex ? 1 : 2) >= kTau * std::abs(a(i, i) * a(j, j))
                           ? 1.0
                           : 0.0;
              }));
  }
}

TEST(ToolkitSmat, FiltersAndCondenses) {
  const Smat A = sparse(from_rows({{0.1, 0.5, -3, 2, 0, 0}, {0.6, 0.1, 0, 3, 0, -1}}));
  // The last block has one stored entry, -1, which wins because the zeros around it are not stored
  // and do not compete.
  EXPECT_EQ(dense(Smat(smat_block_condense_max(A, 2))), from_rows({{0.6, 3, -1}}));
  // The two diagonal entries of 0.1 stay although they are below the threshold. The entry equal to
  // 0.5 goes, so 7 of 8 are left.
  EXPECT_EQ(logged([&] { smat_filter(A, 0.5); }), "Matrix has 7 from 8 non-zero values left ( 87.5%).\n");
  EXPECT_EQ(dense(A)(0, 1), 0.0);
}

TEST(ToolkitSmat, ValuesChangeWhereTheyAreStored) {
  const Smat A = sparse(from_rows({{4, -16, 0}, {0, 0, 1}, {3, 0, 1}}));
  EXPECT_EQ(smat_maxval(A), 16);
  // The scaling is one over the root of the diagonal: 4 gives 0.5, and the missing diagonal entry
  // of row 1 gives infinity.
  EXPECT_EQ(doubles(Vec(smat_get_diag_scaling(A))), (Doubles{0.5, INFINITY, 1}));
  EXPECT_EQ(Vec(smat_get_inf_norm_scaling(A))->v[0], 0.25);
  EXPECT_EQ(doubles(Vec(smat_matmul_diag_BBt(A))), (Doubles{272, 1, 10}));
  // Starting at row 1, 10 times the vector is added. The 70 for (1, 1) is lost because nothing is
  // stored there, while (2, 2) becomes 1 + 20 = 21.
  smat_add_diag_vec(A, vec_of({7, 2}), 1, 10);
  // Adds u_i + v_j to each stored entry: (1, 2) becomes 1 + 100 = 101 and (2, 0) becomes 3 + 1 =
  // 4.
  smat_add_r2(A, vec_of({0, 100, 0}), vec_of({1, 0, 0}));
  // The inverted diagonal is 1, 1, 2, so row 2 is doubled: 4 becomes 8 and 21 becomes 42.
  smat_scale_diag_matrix(A, Smat(smat_invert_diag(Smat(vec_trans_matrix(vec_of({1, 1, 0.5}))))));
  EXPECT_EQ(dense(Smat(smat_copy_abs(A))), from_rows({{5, 16, 0}, {0, 0, 101}, {8, 0, 42}}));
  smat_simplify(A);
  smat_simplify_ident(A, 1, 2);
  // The old values are gone and the pattern decides: row 0 has become twice a row of the identity,
  // while elsewhere a stored diagonal entry is 100 and another entry -1.
  EXPECT_EQ(dense(A), from_rows({{2, 0, 0}, {0, 0, -1}, {-1, 0, 100}}));
}

TEST(ToolkitSmat, FindsTheConstraintsOfASaddlePoint) {
  // The zeros on the diagonal are stored explicitly, unlike with plain sparse, so the two last
  // rows have a diagonal entry to be recognised by.
  const Smat K =
      sparse_with_diagonal(from_rows({{4, 1, 1, 0}, {1, 4, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}), SMAT_SYMMETRIC);
  EXPECT_EQ(smat_guess_constraint_size(K), 2);
  // One trailing zero on the diagonal is present here, and still the guess is 0.
  EXPECT_EQ(smat_guess_constraint_size(sparse_with_diagonal(from_rows({{4, 1}, {1, 0}}), SMAT_SYMMETRIC)), 0);
  EXPECT_EQ(dense(Smat(smat_diagonalize_11(K, 2))),
            from_rows({{4, 0, 1, 0}, {0, 4, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}));
  EXPECT_EQ(doubles(Vec(smat_matmul_diag_BBt_kkt(K, 2))), (Doubles{1, 1, 0, 0}));
  EXPECT_EQ(set_bits(Bits(smat_get_precious_rows(K, 2, 0.5))), (Ints{2, 3}));
  // The counts for rows and columns differ although K is symmetric, since each looks at the stored
  // upper triangle. Rows 2 and 3 hold just a zero there and pass, while columns 2 and 3 also hold
  // a 1 and do not.
  EXPECT_EQ(smat_get_num_diag_dominant_rows(K), 4U);
  EXPECT_EQ(smat_get_num_diag_dominant_cols(K), 2U);
  // All couplings are equal, so they share the lowest bucket.
  EXPECT_TRUE(contains(logged([&] { smat_profile_matrix(K); }, 2), "Need 101 buckets"));
}

TEST(ToolkitSmat, JacobiReadsOnlyTheOldIterate) {
  const Dense a = random_dense(8, 8, 0.4, SMAT_SYMMETRIC, 1);
  for (const int type : {SMAT_GENERAL, SMAT_SYMMETRIC}) {
    const Smat A = sparse(a, type);
    const Vec v = random_vec(8, false, 2), b = random_vec(8, false, 3), r = smat_calc_residual(nullptr, A, v, b);
    EXPECT_NEAR(print_residual(A, v, b), vec_euclid_norm(r) / vec_euclid_norm(b), 1e-12);
    // Worked out before the call, which overwrites v. A sweep that used components already updated
    // would give other values, and in symmetric storage each entry beside the diagonal serves two
    // rows.
    const Dense expected = tabulated(8, 1, [&](int i, int) { return v->v[i] + 0.7 * r->v[i] / a(i, i); });
    smat_damped_jacobi(A, v, b, 0.7);
    EXPECT_TRUE(near(dense(v), expected));
  }
}

TEST(ToolkitSmat, BlockDiagonalsAreInverted) {
  // A product with its own transpose is positive definite when g is regular, so the inverse roots
  // exist.
  const Dense g = random_dense(11, 11, 1, SMAT_GENERAL, 1), a = g * transposed(g);
  const Smat blocks = smat_get_sym_block_diag(sparse(a, SMAT_SYMMETRIC));
  const Dense b = dense(blocks), root = dense(Smat(smat_invroot_sym_block_diag(blocks)));
  // Order 11 is cut into blocks of 5, 5 and 1.
  EXPECT_EQ(b, tabulated(11, 11, [&](int i, int j) { return i / 5 == j / 5 ? a(i, j) : 0.0; }));
  EXPECT_TRUE(near(dense(Smat(smat_inv_sym_block_diag(blocks))) * b, identity(11), 1e-11));
  EXPECT_TRUE(near(root * b * root, identity(11), 1e-11));

  // The first block has two equal rows and no inverse, so its three stored entries become NaN. The
  // process goes on, and the block with the 4 is still inverted.
  const Smat inverse = smat_inv_sym_block_diag(sparse(from_rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 4}}), SMAT_SYMMETRIC));
  EXPECT_TRUE(std::isnan(inverse->a[0]) && std::isnan(inverse->a[1]) && std::isnan(inverse->a[2]));
  EXPECT_EQ(inverse->a[3], 0.25);
}

TEST(ToolkitSmat, Prints) {
  const Smat A = sparse(from_rows({{1.5, 1e-17}, {1e-17, 0}}), SMAT_SYMMETRIC);
  EXPECT_EQ(printed([&] { smat_print_named(A, "A"); }), "Matrix A (2x2):\n  1.50   0.00   0    \n  0      .    \n\n");
  // Brackets mark stored entries. The mirrored (1, 0) and the zero at (1, 1) are not stored and
  // come out as dots.
  EXPECT_EQ(printed([&] { smat_print_structure(A); }), "[][]\n . .\n\n");
  // Orders 41 and 91 are too large for these two printers, which then print nothing.
  EXPECT_EQ(printed([] { smat_print(Smat(smat_ident(41))), smat_print_structure(Smat(smat_ident(91))); }), "");
  EXPECT_EQ(printed([] { smat_print_raw(Smat(smat_new_nnz(1, 2, 0, SMAT_GENERAL))); }),
            "*A     = { 1, 2, 0, non-symmetric };\n*A->ia = { 0, 0 }\n*A->ja = { }\n*A->a = { }\n\n");
  // Long arrays are shortened in the middle: of the 45 column indices the first twenty end at 19
  // and the last twenty start at 25.
  EXPECT_TRUE(contains(printed([] { smat_print_raw(Smat(smat_ident(45))); }), "18, 19, ..., 25, 26"));
}

}  // namespace
}  // namespace vost::test
