// Products with a submatrix that is only marked, and LSQR on it.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "toolkit/krylov/lsqr_method.h"

namespace vost::toolkit {
namespace {

// The record lists the rows and marks the columns that the products read, and each is checked where it is read: a row
// once, a column once an entry, and its place among the unknowns once a marked entry. The map has room for every
// column that can be marked, whatever count its n holds.
void assert_lists(const rs_info* rs) {
  TOOLKIT_ASSERT(rs != NULL && rs->row_lst != NULL && rs->col_mrk != NULL && rs->col_map != NULL);
}

SparseRow<const double> listed_row(const smat* A, const rs_info* rs, Index k) {
  const Index i = rs->row_lst->p[k];
  TOOLKIT_ASSERT(0 <= i && i < A->m && A->ia[i] <= A->ia[i + 1]);
  return row(A, i);
}

// The place of column j among the unknowns, or -1 when it is not marked.
Index place_of_column(const rs_info* rs, Index j, Index unknowns) {
  TOOLKIT_ASSERT(static_cast<unsigned>(j) < rs->col_mrk->size);
  if (!bitvec_is_set(rs->col_mrk, j)) return -1;
  const Index place = rs->col_map->p[j];
  TOOLKIT_ASSERT(0 <= place && place < unknowns);
  return place;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

rs_info* rs_info_new(unsigned n) {
  rs_info* const rs = allocate_zeroed<rs_info>();
  rs->col_mrk = bitvec_new(n);
  rs->row_mrk = bitvec_new(n);
  rs->col_map = perm_new(n);
  rs->row_lst = perm_new(n);
  rs->row_map = perm_new(n);
  return rs;
}

void rs_info_free(rs_info* rs) {
  discard(rs->col_mrk, rs->col_map, rs->row_mrk, rs->row_lst, rs->row_map);
  std::free(rs);
}

int rs_info_setup() { return 1; }

vec* smat_gemv_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta) {
  TOOLKIT_ASSERT(A && x);
  assert_lists(rs);
  TOOLKIT_ASSERT(rs->col_cnt == x->n);
  if (!y) y = vec_new_zero(rs->row_lst->n, 0);
  TOOLKIT_ASSERT(rs->row_lst->n == y->n);
  TOOLKIT_ASSERT_AS(!A->sym, "! A->sym");

  for (Index k = 0; k < length(y); ++k) {
    double sum = 0;
    for (const auto [j, a] : listed_row(A, rs, k)) {
      const Index place = place_of_column(rs, j, length(x));
      if (place >= 0) sum += a * x->v[place];
    }
    y->v[k] = beta == 0 ? alpha * sum : alpha * sum + beta * y->v[k];
  }
  return y;
}

vec* smat_gemv_trans_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta) {
  TOOLKIT_ASSERT(A && x);
  assert_lists(rs);
  TOOLKIT_ASSERT_AS(!A->sym, "! A->sym");
  if (!y) y = vec_new_zero(rs->col_cnt, A->is_complex);
  y = beta == 0 ? vec_clear(y) : vec_scale(y, beta);
  TOOLKIT_ASSERT(rs->col_cnt == y->n);
  TOOLKIT_ASSERT(rs->row_lst->n == x->n);

  for (Index k = 0; k < length(x); ++k) {
    const double factor = alpha * x->v[k];
    for (const auto [j, a] : listed_row(A, rs, k)) {
      const Index place = place_of_column(rs, j, length(y));
      if (place >= 0) y->v[place] += a * factor;
    }
  }
  return y;
}

void lsqr_rs(const smat* A, int trans, vec* x, const vec* b, const struct lsqr_param* param, struct lsqr_output* output,
             const rs_info* rs) {
  TOOLKIT_ASSERT(A != NULL && x != NULL && b != NULL && param != NULL && output != NULL);
  assert_lists(rs);
  TOOLKIT_ASSERT(rs->row_lst->n == b->n);
  TOOLKIT_ASSERT(rs->col_cnt == x->n);
  const auto product = [A, rs](Transposed transposed, const vec* u, vec* y, double beta) {
    (transposed == Transposed::kYes ? smat_gemv_trans_rs : smat_gemv_rs)(A, u, y, rs, 1, beta);
  };
  run_lsqr(A, product, Transposed{trans != 0}, x, b, *param, *output);
}
