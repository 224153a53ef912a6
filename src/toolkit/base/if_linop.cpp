// Products and residuals through an operator header. It does not say whether its operator is complex, so a new result
// takes after x.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/vec_result.h"
#include "vostrel/linop.h"

using namespace vost::toolkit;

vec* linop_vecmul(vec* y, const linop* A, const vec* x) {
  return A->gemv(A->data, x, or_zeros(y, A->m, x->is_complex), 1.0, 0.0);
}

vec* linop_vecmul_trans(vec* y, const linop* A, const vec* x) {
  return A->gemv_trans(A->data, x, or_zeros(y, A->n, x->is_complex), 1.0, 0.0);
}

vec* linop_vecaddmul(vec* y, const linop* A, const vec* x) {
  return A->gemv(A->data, x, or_zeros(y, A->m, x->is_complex), 1.0, 1.0);
}

vec* linop_vecaddmul_trans(vec* y, const linop* A, const vec* x) {
  return A->gemv_trans(A->data, x, or_zeros(y, A->n, x->is_complex), 1.0, 1.0);
}

vec* linop_calc_residual(vec* r, const linop* linop, const vec* x, const vec* b) {
  TOOLKIT_ASSERT(x != NULL && b != NULL);
  TOOLKIT_ASSERT(linop->m == x->n);
  TOOLKIT_ASSERT(linop->m == b->n);
  return linop->gemv(linop->data, x, vec_copy(r, b), -1.0, 1.0);
}
