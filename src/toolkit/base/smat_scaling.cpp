// Changes to the values of a sparse matrix that keep its pattern: scalings, and operations on the diagonal.
#include <algorithm>
#include <cmath>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Changes stored values in place and leaves row starts and columns alone. Changes to the whole
// matrix pass for_each_entry a function of row, column and value; those to the diagonal look up
// entry (i, i) of each row and pass over rows that store none. The functions that return a matrix
// or vector fill a new one and leave their argument as it was.
constexpr char kModule[] = "smat";

// Calls visit(i, value) for the diagonal entries that the rows first .. end - 1 store.
template <class Matrix, class Visit>
void for_each_diagonal(Matrix* A, Index first, Index end, Visit visit) {
  assert_matrix_in_bounds(A);
  with_scalar(A->is_complex, [&]<class T>(T) {
    for (Index i = first; i < end; ++i) {
      // A row without a stored diagonal entry is skipped, so smat_add_diag adds nothing there;
      // smat_insert_zero_diags can create the entries beforehand.
      if (const Index k = find_entry(A, i, i); k != kNotStored) visit(i, values<T>(A)[k]);
    }
  });
}

void assert_lengths(const smat* A, const vec* u, const vec* v) {
  TOOLKIT_ASSERT(A->m == u->n);
  TOOLKIT_ASSERT(A->n == v->n);
}

// a_ij := factor(i, j) a_ij
template <class Factor>
void scale_timed(smat* A, Factor factor) {
  const Stopwatch watch;
  for_each_entry(A, [&](Index i, Index j, auto& a) { a *= factor(i, j); });
  TOOLKIT_DEBUG("Scaling matrix took %f secs.", watch.seconds());
}

void scale_rows(smat* A, const double* factors) {
  for_each_entry(A, [&](Index i, Index, auto& a) { a *= factors[i]; });
}

void overwrite_rows(smat* A, Index rows, double diagonal, double others) {
  for_each_entry(A, [&](Index i, Index j, auto& a) {
    // Rows from this count on keep their values.
    if (i < rows) a = i == j ? diagonal : others;
  });
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_scale_scalar(smat* A, double s) {
  TOOLKIT_ASSERT(A);
  for_each_entry(A, [s](Index, Index, auto& a) { a *= s; });
}

void smat_scale(smat* A, const vec* u, const vec* v) {
  assert_lengths(A, u, v);
  TOOLKIT_ASSERT(v->is_complex == 0);
  TOOLKIT_DEBUG("Scaling matrix ...");
  scale_timed(A, [&](Index i, Index j) { return v->v[j] * u->v[i]; });
}

void smat_scale_exp(smat* A, const vec* u, const vec* v) {
  assert_lengths(A, u, v);
  TOOLKIT_DEBUG("Scaling matrix by exp (u + v) ...");
  // The factor is exp(u_i) times exp(v_j), so u_i = 1 and v_j = -1 leave an entry as it is.
  scale_timed(A, [&](Index i, Index j) { return std::exp(v->v[j] + u->v[i]); });
}

void smat_scale_left(smat* A, const vec* u) {
  TOOLKIT_ASSERT(A->m == u->n);
  TOOLKIT_DEBUG("Row scaling matrix ...");
  scale_rows(A, u->v);
}

void smat_add_r2(smat* A, const vec* u, const vec* v) {
  assert_lengths(A, u, v);
  TOOLKIT_DEBUG("Adding u_i + v_j ...");
  // Positions that are not stored stay absent, whatever u_i + v_j is.
  for_each_entry(A, [&](Index i, Index j, auto& a) { a = a + u->v[i] + v->v[j]; });
}

vec* smat_get_diag(const smat* A) {
  // Starting from zeros gives 0 for each row that stores no diagonal entry.
  vec* const diagonal = vec_new_zero(A->m, A->is_complex);
  for_each_diagonal(A, 0, A->m, [&]<class T>(Index i, T a) { values<T>(diagonal)[i] = a; });
  return diagonal;
}

void smat_scale_diag(smat* A, double s) {
  for_each_diagonal(A, 0, A->m, [s](Index, auto& a) { a *= s; });
}

void smat_add_diag(smat* A, double s) {
  for_each_diagonal(A, 0, A->m, [s](Index, auto& a) { a += s; });
}

void smat_add_diag_vec(smat* A, const vec* v, int ind, double alpha) {
  TOOLKIT_ASSERT(v->n + ind <= A->m);
  // Entry 0 of v belongs to row ind: with ind = 2 and three entries, rows 2, 3 and 4 gain alpha
  // times v_0, v_1 and v_2.
  for_each_diagonal(A, ind, ind + length(v), [&](Index i, auto& a) { a += alpha * v->v[i - ind]; });
}

// The value array of D is read as one factor a row, so D must store exactly its diagonal, in row
// order.
void smat_scale_diag_matrix(smat* A, const smat* D) { scale_rows(A, D->a); }

smat* smat_invert_diag(const smat* D) {
  smat* const inverse = smat_copy(D);
  // Takes the first m values as the diagonal, which again needs one stored entry a row.
  for (double& value : span_of(inverse->a, D->m)) value = 1.0 / value;
  return inverse;
}

void smat_simplify(smat* A) {
  constexpr double kDominantDiagonal = 100.0;
  overwrite_rows(A, A->m, kDominantDiagonal, -1.0);
}

// The first k rows become those of value times the identity, with the off-diagonal entries still
// stored, as zeros.
void smat_simplify_ident(smat* A, int k, double value) { overwrite_rows(A, k, value, 0.0); }

smat* vec_trans_matrix(const vec* v) {
  smat* const D = smat_ident(length(v));
  D->sym = 1;  // a diagonal is its own upper triangle
  std::ranges::copy(values(v), D->a);
  smat_is_consistent(D);  // for its warning about zeros
  return D;
}
