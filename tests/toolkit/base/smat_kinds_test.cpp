// The operations that every kind of sparse matrix has, against dense arrays.
#include <cmath>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

struct Kind {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  int m;
  int n;
  int type;
  Diagonal diagonal;
};

class SmatKinds : public testing::TestWithParam<Kind> {
 protected:
  // A matrix of the same shape and kind from another seed. It reads m, n and type, which therefore
  // have to be declared, and so initialised, before a.
  Dense another(unsigned seed) const { return random_dense(m, n, 0.3, type, seed, GetParam().diagonal); }

  const int m = GetParam().m;
  const int n = GetParam().n;
  const int type = GetParam().type;
  // Drops the symmetry from the type and keeps whether it is complex, for storing the same matrix
  // in full.
  const int general = type & SMAT_COMPLEX_GENERAL;
  const bool is_complex = general != 0;
  const Dense a = another(1);
  // Tests may change A in place, while a stays const as the reference. Every test starts from a
  // fresh pair.
  const Smat A = sparse(a, type);
};

INSTANTIATE_TEST_SUITE_P(Toolkit, SmatKinds,
                         testing::Values(Kind{"General", 9, 9, SMAT_GENERAL, Diagonal::kFull},
                                         Kind{"Wide", 5, 11, SMAT_GENERAL, Diagonal::kRandom},
                                         Kind{"Symmetric", 9, 9, SMAT_SYMMETRIC, Diagonal::kFull},
                                         Kind{"SymmetricWithGaps", 9, 9, SMAT_SYMMETRIC, Diagonal::kRandom},
                                         Kind{"ComplexTall", 11, 5, SMAT_COMPLEX_GENERAL, Diagonal::kRandom},
                                         Kind{"ComplexSymmetric", 9, 9, SMAT_COMPLEX_SYMMETRIC, Diagonal::kFull},
                                         Kind{"ComplexSymmetricWithGaps", 9, 9, SMAT_COMPLEX_SYMMETRIC,
                                              Diagonal::kRandom},
                                         Kind{"Empty", 0, 0, SMAT_SYMMETRIC, Diagonal::kFull}),
                         [](const auto& info) { return info.param.name; });

TEST_P(SmatKinds, MultipliesVectors) {
  const Vec x = random_vec(n, is_complex, 2), y = random_vec(m, is_complex, 3);
  const Dense ax = a * dense(x), aty = transposed(a) * dense(y);
  EXPECT_TRUE(near(dense(Vec(smat_vecmul(nullptr, A, x))), ax));
  EXPECT_TRUE(near(dense(Vec(linop_vecaddmul(nullptr, &A->linop, x))), ax));
  EXPECT_TRUE(near(dense(Vec(smat_vecaddmul_trans(nullptr, A, y))), aty));
  EXPECT_TRUE(near(dense(Vec(linop_vecmul_trans(nullptr, &A->linop, y))), aty));
  // The target is overwritten, so it gets a copy and y is still intact for the later checks.
  EXPECT_TRUE(near(dense(Vec(smat_gemv(A, x, vec_copy(nullptr, y), 2, -3))), combination(2, ax, -3, dense(y))));
  EXPECT_TRUE(near(dense(Vec(smat_gemv_trans(A, y, vec_copy(nullptr, x), 2, -3))), combination(2, aty, -3, dense(x))));
  // With factor 0 the target must not be read at all: 0 times NaN is NaN and would spread into the
  // result.
  EXPECT_TRUE(near(dense(Vec(smat_gemv(A, x, vec_set(vec_copy(nullptr, y), NAN), 1, 0))), ax));
  // The result is x itself, which already has an owner. Wrapping it in a Vec as above would free
  // it twice. This comes last because x is destroyed.
  EXPECT_TRUE(near(dense(smat_gemv_trans(A, y, vec_set(x, NAN), 1, 0)), aty));
}

TEST_P(SmatKinds, MultipliesAddsAndCompares) {
  const Dense b = another(2), c = random_dense(m, n, 0.3, general, 3);
  const Smat B = sparse(b, type), C = sparse(c, general), full = sparse(a, general);
  const Smat sum = smat_add(A, B);
  EXPECT_EQ(sum->sym, A->sym);
  EXPECT_EQ(dense(sum), combination(1, a, 1, b));
  EXPECT_EQ(dense(Smat(smat_add(C, A))), combination(1, a, 1, c));
  EXPECT_EQ(dense(Smat(smat_sub(A, B))), a - b);
  // The third factor is transposed by the routine, so passing C twice, once transposed beforehand,
  // gives C^T A C^T.
  EXPECT_TRUE(
      near(dense(Smat(smat_matmul3_ABCt(Smat(smat_copy_trans(C)), full, C))), transposed(c) * a * transposed(c)));
  EXPECT_TRUE(smat_equal(A, full) && smat_equal_structure(full, A));
  // Different seeds must give different matrices, and a sum has more entries than one of its
  // terms. Without any rows everything is equal, hence the comparison with m == 0.
  EXPECT_EQ(smat_equal(A, B) || smat_equal_structure(A, sum) || smat_equal_structure(sum, A), m == 0);
}

TEST_P(SmatKinds, IsTransposedExpandedAndCut) {
  EXPECT_EQ(dense(Smat(smat_copy_trans(Smat(smat_copy_structure(A))))), pattern_of(transposed(a)));
  // Each stored entry appears in the full matrix at most twice, as itself and mirrored, so twice
  // the count is room enough.
  Ints map(2 * A->nnz);
  const Smat full = smat_copy_full_structure(A, 1, map.data());
  EXPECT_FALSE(full->sym);
  EXPECT_EQ(dense(full), a);
  // map[k] is the place in A from which entry k was taken. Complex values take two doubles, so the
  // shift leads to the real part of the entry.
  for (int k = 0; k < full->nnz; ++k) EXPECT_EQ(full->a[k << is_complex], A->a[map[k] << is_complex]);
  EXPECT_TRUE(near(dense(Smat(smat_copy_log_to_full(A))),
                   tabulated(m, n, [&](int i, int j) { return a(i, j) == 0.0 ? 0.0 : std::log(std::abs(a(i, j))); })));

  // Noted first, because the expansion changes how A is stored. Symmetric kinds are folded back
  // after the transposition.
  const bool was_symmetric = A->sym;
  smat_to_full_structure(A, 1, nullptr);
  smat_trans(A);
  if (was_symmetric) smat_to_symmetric_structure(A);
  EXPECT_EQ(dense(A), transposed(a));
}

TEST_P(SmatKinds, IsPermuted) {
  const Ints p = shuffled(m, 2);
  const Dense by_rows = dense(Smat(smat_copy_permute_rows(sparse(a, general), perm_of(p))));
  // p leads from old to new places: with p = {2, 0, 1}, row 0 ends up as row 2.
  EXPECT_EQ(tabulated(m, n, [&](int i, int j) { return by_rows(p[i], j); }), a);
  if (m != n) return;
  smat_permute(A, perm_of(p));
  EXPECT_EQ(dense(A), permuted(a, p));
  smat_symmetrize_structure(A);
  // Making the pattern symmetric gives up the values, so what follows compares patterns.
  EXPECT_EQ(A->a, nullptr);
  EXPECT_EQ(dense(A), permuted(pattern_of(combination(1, a, 1, transposed(a))), p));
}

TEST_P(SmatKinds, HasTheNormsAndCountsOfTheWholeMatrix) {
  Dense row_max(m, 1), col_max(n, 1), row_sum(m, 1), col_sum(n, 1);
  Ints lower(m), upper(m), whole(m);
  double squares = 0;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const double size = std::abs(a(i, j));
      row_max(i, 0) = std::max(row_max(i, 0).real(), size);
      col_max(j, 0) = std::max(col_max(j, 0).real(), size);
      row_sum(i, 0) += size, col_sum(j, 0) += size, squares += size * size;
      // A diagonal entry counts in both triangles, so a row that has one satisfies lower + upper =
      // whole + 1.
      if (size > 0) ++whole[i], lower[i] += j <= i, upper[i] += j >= i;
    }
  }
  EXPECT_TRUE(near(dense(Vec(smat_row_inf_norms(A))), row_max));
  EXPECT_TRUE(near(dense(Vec(smat_col_inf_norms(A))), col_max));
  EXPECT_NEAR(smat_frobenius_norm(A), std::sqrt(squares), 1e-12);
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs(A))), whole);
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs_L(A))), lower);
  EXPECT_EQ(ints(Perm(smat_get_row_nnzs_U(A))), upper);

  (is_complex ? smat_insert_zero_diags_cpx : smat_insert_zero_diags)(A);
  // Zeros put on the diagonal alter what is stored but not the matrix, and the two norms below
  // must not notice them.
  EXPECT_EQ(dense(A), a);
  EXPECT_NEAR(smat_1_norm(A), max_abs(col_sum), 1e-12);
  EXPECT_NEAR(smat_inf_norm(A), max_abs(row_sum), 1e-12);
  // The check rejects a square matrix that lacks diagonal entries, so it has to wait until the
  // zeros are inserted.
  EXPECT_TRUE(m != n || smat_is_consistent(A));
}

TEST_P(SmatKinds, IsScaledAndRead) {
  // A symmetric matrix stays symmetric only if rows and columns are scaled alike.
  const Vec u = random_vec(m, false, 2), v = A->sym ? u : random_vec(n, false, 3);
  smat_scale(A, u, v);
  smat_scale_exp(A, u, v);
  smat_scale_diag(A, 3);
  const Dense expected = tabulated(m, n, [&](int i, int j) {
    return a(i, j) * u->v[i] * v->v[j] * std::exp(u->v[i] + v->v[j]) * (i == j ? 3.0 : 1.0);
  });
  const auto element = [&](int i, int j) {
    // NaN reveals an output that was not written. For a real matrix the imaginary part has to come
    // back as 0.
    double re = NAN, im = NAN;
    smat_get_ij_elem(A, i, j, &re, &im);
    return Complex(re, im);
  };
  EXPECT_TRUE(near(tabulated(m, n, element), expected));
  // The diagonal has one entry per row. In the 11 x 5 matrix rows 5 to 10 have none and read as 0.
  EXPECT_EQ(dense(Vec(smat_get_diag(A))), tabulated(m, 1, [&](int i, int) { return i < n ? element(i, i) : 0.0; }));
}

TEST_P(SmatKinds, IsSplitAndJoined) {
  const Smat G = sparse(a, general);
  smat *left, *right, *top, *bottom;
  smat_horiz_split(G, n / 3, &left, &right);
  // These take over the two raw results. The left part is then extended in place until it is the
  // whole matrix again.
  const Smat joined = left, second = right;
  EXPECT_EQ(dense(second), a.block(0, n / 3, m, n - n / 3));
  smat_append_col(joined, second);
  smat_vert_split(joined, m / 2, &top, &bottom);
  // The lower part is released as soon as its rows are appended, while top stays a raw pointer
  // until it is wrapped below.
  smat_append_row(top, Smat(bottom));
  EXPECT_EQ(dense(Smat(top)), a);

  if (m != n) return;
  const int k = m / 3;
  smat *A11, *A12, *A22;
  // The null pointer leaves out the lower left block.
  smat_fc_split(A, k, &A11, &A12, nullptr, &A22);
  EXPECT_EQ(dense(Smat(A11)), a.block(0, 0, k, k));
  EXPECT_EQ(dense(Smat(A12)), a.block(0, k, k, m - k));
  EXPECT_EQ(dense(Smat(A22)), a.block(k, k, m - k, m - k));
}

TEST_P(SmatKinds, HasARealFormIfComplex) {
  if (!is_complex) return;
  for (const int formulation : {1, 2}) {
    const double sign = formulation == 1 ? 1 : -1;
    const Smat real = smat_cpx_to_2x2(A, formulation);
    EXPECT_EQ(dense(real), tabulated(2 * m, 2 * n, [&](int i, int j) {
                const Complex z = a(i % m, j % n);
                // For z = 1 + 2i formulation 1 gives the rows (1, -2) and (2, 1), formulation 2
                // gives (1, 2) and (2, -1).
                return j < n ? (i < m ? z.real() : z.imag()) : sign * (i < m ? -z.imag() : z.real());
              }));
    // The way back reads the first formulation, so the second does not return the matrix it came
    // from.
    EXPECT_EQ(dense(Smat(smat_2x2_to_cpx(real))) == a, formulation == 1);
  }
}

}  // namespace
}  // namespace vost::test
