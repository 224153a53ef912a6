/* A C99 caller of the toolkit: its headers must compile as C, and its functions link without C++ names. */
#include <stdlib.h>

#include "vostrel/toolkit.h"

/* Solves a 1-based tridiagonal system by hand-made LDL^T factors, and returns the largest residual. */
double residual_from_c(void) {
  int ia[] = {1, 3, 5, 6}, ja[] = {1, 2, 2, 3, 3};
  double a[] = {2, -1, 2, -1, 2}, rhs[] = {1, 2, 3};
  smat* A = smat_new_from(3, 3, ia, ja, a, SMAT_SYMMETRIC, 1);
  vec* b = vec_new_from(3, rhs);
  smat* full = smat_copy_full_structure(A, 1, NULL);
  ldu* F = smat_to_ldu(full, 0);
  for (int j = 0; j < 2; ++j) {
    F->L->a[j] /= F->D->v[j];
    F->D->v[j + 1] -= F->L->a[j] * F->U->a[j];
  }

  vec* x = ldu_fw_bw_solve_ldlt(F, vec_new(3), b);
  vec* r = linop_calc_residual(NULL, &A->linop, x, b);
  const double residual = vec_inf_norm(r);

  vec_release(r);
  vec_release(x);
  ldu_free(F);
  smat_free(full);
  smat_to_fortran_indexing(A);
  free(A);
  free(b);
  return residual;
}
