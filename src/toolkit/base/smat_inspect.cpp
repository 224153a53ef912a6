// The column index of a sparse matrix, and the counts of its rows.
#include <algorithm>
#include <cstdlib>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat.h"

using namespace vost;
using namespace vost::toolkit;

// Builds a column-wise index of a sparse matrix's pattern, and counts the entries of each row in
// the whole matrix or in one triangle. The index comes from a transposed pattern without values,
// whose arrays it takes over. It refers to the matrix by pointer, so the matrix must outlive it.
// The counts treat a symmetric matrix's stored entries as standing for their mirror images where
// the wanted part includes them.
smat_col_index* smat_col_index_new(const smat* A) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_ASSERT_AS(A->nnz == A->ia[A->m], "A->nnz == ci->col_start[A->m]");
  OwnedBlock<Index> pos(allocate<Index>(Offset{A->nnz} + 1));
  const Target target{.m = std::max(A->m, A->n), .n = A->m, .with_values = false, .map = pos};
  const OwnedBlock<smat> transposed(
      rearrange(A, target, [&](auto put) { for_each_position(A, [&](Index i, Index j, Index k) { put(j, i, k); }); }));
  OwnedBlock<Index> starts(transposed->ia);
  OwnedBlock<Index> rows(transposed->ja);
  return new_owner(smat_col_index{A, transposed->ia, transposed->ja, pos}, starts, rows, pos);
}

// Frees the arrays and the index itself, but not the matrix it refers to. The index must not be
// null.
void smat_col_index_free(smat_col_index* index) {
  std::free(index->col_start);
  std::free(index->row);
  std::free(index->pos);
  std::free(index);
}

perm* smat_get_row_nnzs(const smat* A) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  perm* const counts = perm_set(perm_new(A->m), 0);
  for_each_position(A, [&](Index i, Index j, Index) {
    ++counts->p[i];
    // A diagonal entry has no mirror image and counts once. A symmetric matrix with (0, 0), (0, 2)
    // and (2, 2) has the counts 2, 0, 2.
    if (A->sym && j > i) ++counts->p[j];
  });
  return counts;
}

perm* smat_get_row_nnzs_L(const smat* A) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  perm* const counts = perm_set(perm_new(A->m), 0);
  for (Index i = 0; i < A->m; ++i) {
    for (const Index j : columns(A, i)) {
      // Columns ascend, so the rest of the row lies right of the diagonal as well.
      if (!A->sym && j > i) break;
      // A stored upper entry (0, 2) of a symmetric matrix stands for (2, 0) and counts for row 2,
      // the larger index.
      if (!A->sym || j >= i) ++counts->p[std::max(i, j)];
    }
  }
  return counts;
}

perm* smat_get_row_nnzs_U(const smat* A) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  perm* const counts = perm_set(perm_new(A->m), 0);
  for_each_position(A, [&](Index i, Index j, Index) { counts->p[i] += A->sym || j >= i; });
  return counts;
}
