// Indices that the caller's records hold: an operation that reads one checks it there, and stops with its assertion
// before it reaches memory that is not the records'.
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// The second difference of order 9: in full, ja[4] is the entry (1, 2); as a triangle, ja[2] is (1, 1).
Smat path(int type = SMAT_GENERAL) {
  return sparse(tabulated(9, 9, [](int i, int j) { return i == j ? 2.0 : std::abs(i - j) == 1 ? -1.0 : 0.0; }), type);
}

Vec ones(int n = 9) { return vec_set(vec_new(n), 1); }

// An entry of 5000, or one that repeats, in a list of 9.
Perm stray_perm() {
  Ints p = iota(9);
  p[3] = 5000;
  return perm_of(p);
}
Perm repeating_perm() {
  Ints p = iota(9);
  for (int& entry : p) entry %= 3;
  return perm_of(p);
}

struct Violation {
  void (*call)();
  const char* message;
};

void expect_stops(std::initializer_list<Violation> violations) {
  for (const Violation& violation : violations) {
    SCOPED_TRACE(violation.message);
    EXPECT_DEATH(violation.call(), std::string("Assertion `") + violation.message);
  }
}

constexpr char kColumn[] = "0 <= A->ja\\[k\\] && A->ja\\[k\\] < A->n";

TEST(Bounds, ProductsStopAtARowOrAColumnOutsideTheMatrix) {
  expect_stops({
      {[] {
         const Smat A = path();
         A->ja[4] = 5000;
         smat_vecmul(nullptr, A, ones());
       },
       kColumn},
      {[] {
         const Smat A = path();
         A->ja[4] = -1;
         smat_vecmul_trans(nullptr, A, ones());
       },
       kColumn},
      {[] {
         const Smat A = path(SMAT_SYMMETRIC);
         A->ja[2] = 9;
         smat_vecmul(nullptr, A, ones());
       },
       kColumn},
      {[] {
         const Smat A = path(SMAT_COMPLEX_GENERAL);
         A->ja[4] = 5000;
         smat_calc_residual(nullptr, A, Vec(vec_new_zero(9, 1)), Vec(vec_new_zero(9, 1)));
       },
       kColumn},
      {[] {
         const Smat A = path();
         A->ja[4] = 5000;
         smat_damped_jacobi(A, ones(), ones(), 1);
       },
       kColumn},
      {[] {
         const Smat A = path();
         A->ia[3] = 1;
         smat_vecmul(nullptr, A, ones());
       },
       "A->ia\\[i\\] <= A->ia\\[i \\+ 1\\]"},
      {[] {
         const Smat A = path();
         A->ia[9] = A->nnz + 5;
         smat_vecaddmul(ones(), A, ones());
       },
       "A->ia\\[0\\] >= 0 && A->ia\\[A->m\\] <= A->nnz"},
  });
}

TEST(Bounds, PermutationsStopAtAnEntryOutsideThemOrARepeatedOne) {
  constexpr char kEntry[] = "0 <= perm->p\\[i\\] && perm->p\\[i\\] < perm->n";
  expect_stops({
      {[] { vec_copy_permute(nullptr, ones(), stray_perm()); }, kEntry},
      {[] { vec_copy_permute_inverse(nullptr, ones(), stray_perm()); }, kEntry},
      {[] {
         vec_permute(ones(2), perm_of({0, -1}));
       },
       kEntry},
      {[] { vec_copy_block_permute(nullptr, ones(18), stray_perm(), 2); }, kEntry},
      {[] { perm_permute(stray_perm(), Perm(perm_of(iota(9)))); }, "static_cast<unsigned>\\(entry\\) < map->n"},
      {[] { smat_copy_permute(path(), stray_perm()); }, "perm_is_consistent \\(perm\\)"},
      {[] { smat_copy_permute(path(SMAT_SYMMETRIC), repeating_perm()); }, "perm_is_consistent \\(perm\\)"},
      {[] { smat_copy_permute_rows(path(), repeating_perm()); }, "perm_is_consistent \\(perm\\)"},
      {[] { smat_permute_columns(path(), stray_perm()); }, "perm_is_consistent \\(perm\\)"},
      {[] {
         const Smat A = path();
         A->ja[4] = 5000;
         smat_copy_permute(A, Perm(perm_of(iota(9))));
       },
       "pattern_in_bounds \\(A\\)"},
  });
}

TEST(Bounds, AnEntryOrASizeOutsideTheMatrixStops) {
  expect_stops({
      {[] {
         double re, im;
         smat_get_ij_elem(path(), 5000, 1, &re, &im);
       },
       "0 <= i && i < A->m"},
      {[] {
         double re, im;
         smat_get_ij_elem_ex(path(SMAT_SYMMETRIC), 1, -1, &re, &im);
       },
       "0 <= j && j < A->n"},
      {[] { smat_new(-1, 3, SMAT_GENERAL); }, "m >= 0 && n >= 0"},
      {[] { smat_new_nnz(2, 2, -1, SMAT_GENERAL); }, "nnz >= 0"},
  });
  // The edges of the matrix are inside it.
  double re, im;
  EXPECT_EQ(smat_get_ij_elem(path(SMAT_SYMMETRIC), 8, 7, &re, &im), 1);
  EXPECT_EQ(re, -1);
}

}  // namespace
}  // namespace vost::test
