// The column index of a sparse matrix, and the counts of its rows.
#include <cstdlib>
#include <utility>

#include "QIRA/corelib/diagnostics.h"
#include "QIRA/corelib/memory.h"
#include "QIRA/corelib/smat_builder.h"
#include "QIRA/corelib/views.h"
#include "vostrel/smat.h"

namespace vost::qira {
namespace {

// How many entries (i, j) of the whole matrix each row has for which counts(i, j) holds.
template <class Counts>
perm* count_by_row(const smat* A, Counts counts) {
  perm* const result = perm_set(perm_new(A->m), 0);
  for_each_position(A, [&](Index i, Index j, Index) {
    result->p[i] += counts(i, j);
    if (A->sym && j > i) result->p[j] += counts(j, i);
  });
  return result;
}

}  // namespace
}  // namespace vost::qira

using namespace vost;
using namespace vost::qira;

smat_col_index* smat_col_index_new(const smat* A) {
  QIRA_ASSERT(A != NULL);
  QIRA_ASSERT_AS(A->nnz == A->ia[A->m], "A->nnz == ci->col_start[A->m]");
  Index* const pos = allocate<Index>(Offset{A->nnz} + 1);
  const Target target{.m = std::max(A->m, A->n), .n = A->m, .with_values = false, .map = pos};
  const OwnedBlock<smat> transposed(
      rearrange(A, target, [&](auto put) { for_each_position(A, [&](Index i, Index j, Index k) { put(j, i, k); }); }));
  return new_record(smat_col_index{A, transposed->ia, transposed->ja, pos});
}

void smat_col_index_free(smat_col_index* index) {
  std::free(index->col_start);
  std::free(index->row);
  std::free(index->pos);
  std::free(index);
}

perm* smat_get_row_nnzs(const smat* A) {
  return count_by_row(A, [](Index, Index) { return true; });
}

perm* smat_get_row_nnzs_L(const smat* A) {
  return count_by_row(A, [](Index i, Index j) { return j <= i; });
}

perm* smat_get_row_nnzs_U(const smat* A) {
  return count_by_row(A, [](Index i, Index j) { return j >= i; });
}
