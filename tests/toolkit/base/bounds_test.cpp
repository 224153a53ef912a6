// Indices that the caller's records hold: an operation that reads one checks it there, and stops with its assertion
// before it reaches memory that is not the records'.
#include <functional>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// The second difference of order 9: in full, ja[4] is the entry (1, 2); as a triangle, ja[2] is (1, 1).
Smat path(int type = SMAT_GENERAL) {
  // In full this has 25 entries and row 1 owns ja[2] to ja[4]; the triangle has 17, and row 1
  // starts at ja[2].
  return sparse(tabulated(9, 9, [](int i, int j) { return i == j ? 2.0 : std::abs(i - j) == 1 ? -1.0 : 0.0; }), type);
}

Vec ones(int n = 9) { return vec_set(vec_new(n), 1); }

// An entry of 5000, or one that repeats, in a list of 9.
Perm stray_perm() {
  Ints p = iota(9);
  // The order is 9, so this entry lies far outside it.
  p[3] = 5000;
  return perm_of(p);
}
Perm repeating_perm() {
  Ints p = iota(9);
  // Gives 0, 1, 2, 0, 1, 2 and so on: each entry is in range, so a range check alone would let it
  // pass.
  for (int& entry : p) entry %= 3;
  return perm_of(p);
}

// A call that must abort, and the text of its assertion. The text is a regular expression, so
// brackets, stars and plus signs in it need a backslash.
struct Violation {
  void (*call)();
  const char* message;
};

// Runs each call in a death test, that is in a child process, so an abort or a spoilt record does
// not touch the calls after it. The text must follow the words that the C library prints for a
// failed assertion, so a crash for another reason does not pass.
void expect_stops(std::initializer_list<Violation> violations) {
  for (const Violation& violation : violations) {
    SCOPED_TRACE(violation.message);
    EXPECT_DEATH(violation.call(), std::string("Assertion `") + violation.message);
  }
}

constexpr char kColumn[] = "0 <= A->ja\\[k\\] && A->ja\\[k\\] < A->n";

// Each case builds a matrix of its own, spoils one index and calls one product. Column cases try a
// large index, a negative one and 9, the first past the end; the last two spoil the row starts.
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
         // Row 2 starts at 5, so an end of 1 gives it a negative length.
         A->ia[3] = 1;
         smat_vecmul(nullptr, A, ones());
       },
       "A->ia\\[i\\] <= A->ia\\[i \\+ 1\\]"},
      {[] {
         const Smat A = path();
         // The last row now ends 5 places past the stored entries.
         A->ia[9] = A->nnz + 5;
         smat_vecaddmul(ones(), A, ones());
       },
       "A->ia\\[0\\] >= 0 && A->ia\\[A->m\\] <= A->nnz"},
  });
}

// Every entry that reads a caller's pattern checks it once, before the first row, and stops with the check's text.
TEST(Bounds, EntriesThatReadAPatternStopBeforeARowOrAColumnOutsideIt) {
  // Each entry is a call that reads the pattern of the matrix it is given. The table is crossed
  // with the faults below, so a new reader needs one line here to be tried with all of them.
  const struct {
    const char* name;
    std::function<void(smat*)> read;
  } entries[] = {
      {"smat_get_diag", [](smat* A) { vec_release(smat_get_diag(A)); }},
      {"smat_col_inf_norms", [](smat* A) { vec_release(smat_col_inf_norms(A)); }},
      {"smat_scale", [](smat* A) { smat_scale(A, ones(), ones()); }},
      {"smat_get_row_nnzs", [](smat* A) { perm_free(smat_get_row_nnzs(A)); }},
      {"smat_fc_split",
       [](smat* A) {
         smat *A11, *A22;
         smat_fc_split(A, 4, &A11, nullptr, nullptr, &A22);
       }},
      {"smat_add", [](smat* A) { smat_free(smat_add(A, Smat(path(SMAT_SYMMETRIC)))); }},
      {"smat_matmul",
       [](smat* A) {
         // With the flag cleared, the stored triangle counts as a general matrix.
         A->sym = 0;
         smat_free(smat_matmul(A, Smat(path())));
       }},
      {"smat_insert_at", [](smat* A) { smat_free(smat_insert_at(Smat(path(SMAT_SYMMETRIC)), A, 0, 0)); }},
      {"smat_copy_trans",
       [](smat* A) {
         A->sym = 0;  // the transpose of a symmetric matrix is a copy
         smat_free(smat_copy_trans(A));
       }},
      {"smat_col_index_new", [](smat* A) { smat_col_index_free(smat_col_index_new(A)); }},
      {"smat_split",
       [](smat* A) {
         // The parts must add up to the order, 4 + 5 = 9, and make a grid of 2 by 2 blocks.
         const int dims[] = {4, 5};
         smat* blocks[4];
         smat_split(A, 2, dims, blocks);
       }},
      {"smat_sym_trans_pta", [](smat* A) { smat_free(smat_sym_trans_pta(A, nullptr)); }},
      {"smat_to_full_structure", [](smat* A) { smat_to_full_structure(A, 1, nullptr); }},
      {"smat_guess_constraint_size", [](smat* A) { smat_guess_constraint_size(A); }},
      {"aml_coarsen_rs", [](smat* A) { perm_free(aml_coarsen_rs(A, 0.25)); }},
      {"amg_setup_matrix", [](smat* A) { amg_setup_matrix(amg_new(), A, 1); }},
      {"smaggr_setup_matrix", [](smat* A) { smaggr_setup_matrix(smaggr_new(), A, 1); }},
      {"smat_vecmul", [](smat* A) { smat_vecmul(nullptr, A, ones()); }},
  };
  // The triangle's row 5 starts at 10; the first fault moves that to 67, past the 17 entries,
  // while the last row start stays right. A look at the two ends of ia would miss it.
  const struct {
    const char* name;
    void (*spoil)(smat*);
  } faults[] = {
      {"a row start past the entries", [](smat* A) { A->ia[5] = A->nnz + 50; }},
      {"a column past the order", [](smat* A) { A->ja[2] = 9; }},
  };
  for (const auto& entry : entries) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(entry.name) + " with " + fault.name);
      // Every entry takes the upper triangle of a symmetric matrix; some take nothing else.
      const Smat A = path(SMAT_SYMMETRIC);
      // The matrix is made anew for each pair, so it carries one fault at a time.
      fault.spoil(A);
      // The readers do not share one assertion: some test the whole pattern by a function, others
      // test columns or row starts directly, and any of these texts will do.
      EXPECT_DEATH(entry.read(A), "Assertion `(pattern_in_bounds|matrix_in_bounds|0 <= A->ja|A->ia\\[i \\+ 1\\] <= A)");
    }
  }
}

TEST(Bounds, EntriesStopAtARecordThatIsNotThere) {
  expect_stops({
      {[] { vec_euclid_norm(nullptr); }, "v != NULL"},
      {[] { vec_1_norm(nullptr); }, "v != NULL"},
      {[] { solver_solve(nullptr, path(), ones(), ones()); }, "S != NULL"},
      {[] {
         // Several pointers are null here, and the one that must be reported is the status.
         solve_sqmr_param(path(SMAT_SYMMETRIC), ones(), nullptr, ones(), nullptr, 10, 5, nullptr, QIRA_SC_RELATIVE,
                          nullptr, 1e-8);
       },
       "status != NULL"},
      {[] { smat_guess_constraint_size(nullptr); }, "matrix_in_bounds \\(A\\)"},
      {[] { aml_coarsen_rs(nullptr, 0.25); }, "pattern_in_bounds \\(A\\)"},
  });
}

// The vector operations test each entry's range, while the matrix operations ask for a consistent
// permutation and so refuse repeats too. The unsigned comparison covers both ends at once, because
// -1 becomes a very large number.
TEST(Bounds, PermutationsStopAtAnEntryOutsideThemOrARepeatedOne) {
  constexpr char kEntry[] = "0 <= perm->p\\[i\\] && perm->p\\[i\\] < perm->n";
  expect_stops({
      {[] { vec_copy_permute(nullptr, ones(), stray_perm()); }, kEntry},
      {[] { vec_copy_permute_inverse(nullptr, ones(), stray_perm()); }, kEntry},
      {[] {
         // A vector of 2 with an entry of -1 tries the lower end of the range.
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
         // Here the permutation is good and the matrix is not, so the pattern check has to be the
         // one that stops.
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
  // Entry (8, 7) lies below the stored triangle and is read from its mirror (7, 8); the return
  // value 1 says that it was found.
  EXPECT_EQ(smat_get_ij_elem(path(SMAT_SYMMETRIC), 8, 7, &re, &im), 1);
  EXPECT_EQ(re, -1);
}

}  // namespace
}  // namespace vost::test
