// Products with a submatrix that is only marked, and LSQR on it.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "toolkit/krylov/lsqr_method.h"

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
  TOOLKIT_ASSERT(rs->col_cnt == x->n);
  if (!y) y = vec_new_zero(rs->row_lst->n, 0);
  TOOLKIT_ASSERT(rs->row_lst->n == y->n);
  TOOLKIT_ASSERT_AS(!A->sym, "! A->sym");

  for (Index k = 0; k < length(y); ++k) {
    double sum = 0;
    for (const auto [j, a] : row(A, rs->row_lst->p[k])) {
      if (bitvec_is_set(rs->col_mrk, j)) sum += a * x->v[rs->col_map->p[j]];
    }
    y->v[k] = beta == 0 ? alpha * sum : alpha * sum + beta * y->v[k];
  }
  return y;
}

vec* smat_gemv_trans_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta) {
  TOOLKIT_ASSERT(A && x);
  TOOLKIT_ASSERT_AS(!A->sym, "! A->sym");
  if (!y) y = vec_new_zero(rs->col_cnt, A->is_complex);
  y = beta == 0 ? vec_clear(y) : vec_scale(y, beta);
  TOOLKIT_ASSERT(rs->col_cnt == y->n);
  TOOLKIT_ASSERT(rs->row_lst->n == x->n);

  for (Index k = 0; k < length(x); ++k) {
    const double factor = alpha * x->v[k];
    for (const auto [j, a] : row(A, rs->row_lst->p[k])) {
      if (bitvec_is_set(rs->col_mrk, j)) y->v[rs->col_map->p[j]] += a * factor;
    }
  }
  return y;
}

void lsqr_rs(const smat* A, int trans, vec* x, const vec* b, const struct lsqr_param* param, struct lsqr_output* output,
             const rs_info* rs) {
  TOOLKIT_ASSERT(rs->row_lst->n == b->n);
  TOOLKIT_ASSERT(rs->col_cnt == x->n);
  const auto product = [A, rs](Transposed transposed, const vec* u, vec* y, double beta) {
    (transposed == Transposed::kYes ? smat_gemv_trans_rs : smat_gemv_rs)(A, u, y, rs, 1, beta);
  };
  run_lsqr(A, product, Transposed{trans != 0}, x, b, *param, *output);
}
