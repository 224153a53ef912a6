/* Incomplete factorizations of real symmetric matrices in a fixed order: ICHOL, ILDLT, ILDLT_PM and ILDLT_BK.
 *
 * They take the upper triangle; a matrix in general storage draws a message and is taken to be symmetric. L is stored
 * by columns (row k of the matrix holds column k), in increasing row order. An apply computes x := M^-1 b, creates a
 * NULL x, returns x, and serves as the transposed apply too. The setups return 1 unless stated.
 */
#ifndef VOSTREL_PRECON_ILDLT_H
#define VOSTREL_PRECON_ILDLT_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ICHOL (object name "CHOLESKY"): M = L L^T for a positive definite matrix, without a fill limit.
 *
 *   integer[0]  QIRA_DROP_DIAGONAL (the default) or QIRA_DROP_INFINITY_NORM; others give an error and drop only zeros
 *   real[0]     drop tolerance (0.0015)
 *
 * The state is L as an smat, each row starting with its diagonal entry. A pivot below 1e-15 becomes 1; a negative one
 * makes the setup return 0. Where the largest modulus of A lies beyond 2^+-100, both sizes are times its power of two,
 * so that the rule scales with A. */
VOSTREL_API extern const struct precon cholesky_class;
VOSTREL_API struct precon* precon_cholesky_create(void);
VOSTREL_API struct precon* precon_cholesky_create_param(int drop_style, double drop_tol);
VOSTREL_API int precon_cholesky_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_cholesky_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_cholesky_free(struct precon* P);

/* x := (L L^T)^-1 b, with L stored in G as ICHOL stores it. x may be b. */
VOSTREL_API void smat_fw_bw_solve_llt(smat* G, vec* x, vec* b);

/* ILDLT (object name "LDLT"): M = L D L^T without pivoting or a fill limit. The slots are ICHOL's, and integer[7]
 * receives the entries of L. The state is an ldu record without U. Pivots below 1e-15 in modulus become +-1e-15, times
 * the power of two of A's largest modulus as for ICHOL. */
VOSTREL_API extern const struct precon ldlt_class;
VOSTREL_API struct precon* precon_ldlt_create(void);
VOSTREL_API struct precon* precon_ldlt_create_param(int drop_style, double drop_tol);
VOSTREL_API int precon_ldlt_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ldlt_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ldlt_free(struct precon* P);

/* ILDLT_PM: P M P^T = L D L^T in the caller's order. It is not in the registry.
 *
 *   integer[0]  QIRA_DROP_DIAGONAL (the default) or QIRA_DROP_INFINITY_NORM; others drop only zeros
 *   integer[1]  QIRA_FILL_MAX_AVERAGE (the default) or QIRA_FILL_MAX_PER_COLUMN; others abort the setup
 *   integer[7]  receives the entries of L
 *   real[0]     drop tolerance (0.0015)
 *   real[1]     fill factor (10)
 *
 * Pivots below 1e-8 in modulus become +-1e-8, times the power of two of A's largest modulus as for ICHOL. */
typedef struct ildltpm_info {
  smat* L;
  vec* D;
  vec* work_z;
  vec* work_w;
  struct perm* perm; /* p[old] = new: the caller's, or the identity that the setup made */
  int owns_perm;
} ildltpm_info;

VOSTREL_API extern const struct precon ildltpm_class;
VOSTREL_API struct precon* precon_ildltpm_create(void);
/* The permutation may be NULL. It stays the caller's, and must outlive the object. */
VOSTREL_API struct precon* precon_ildltpm_create_param(int drop_style, int fill_strategy, perm* permutation,
                                                       double drop_tol, double fill_factor);
VOSTREL_API int precon_ildltpm_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ildltpm_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ildltpm_free(struct precon* P);
/* An estimate of the factor's bytes. */
VOSTREL_API double precon_ildltpm_get_mem(struct precon* P);

/* ILDLT_BK: M = L D L^T, where a column may form a 2x2 pivot with the next one.
 *
 *   integer[0]  QIRA_DROP_DIAGONAL; others give an error and act the same
 *   integer[2]  QIRA_FILL_MAX_AVERAGE (the default) or QIRA_FILL_MAX_PER_COLUMN; others abort the setup
 *   integer[3]  precious-row mode (2); 3 logs a warning for every column, and no value changes the factor
 *   integer[4]  2x2 pivots: 0 none (the default), 1 by Bunch's tridiagonal test; others end the process with status 1
 *   integer[7]  receives the entries of L
 *   real[0]     drop tolerance (1e-4)
 *   real[1]     1x1 pivots of smaller modulus are raised to this (1e-4)
 *   real[2]     fill factor (10)
 *
 * Where the largest modulus of A lies beyond 2^+-100, the smallest pivot is times its power of two, as for ICHOL.
 */
typedef struct ildlt_bk_info {
  vec* D;               /* the diagonal of D */
  vec* E;               /* at k, the off-diagonal entry of a 2x2 pivot at k and k + 1 */
  smat* L;              /* row k of such a pivot holds pairs (i, l_ik), (2147483647, l_i,k+1), and row k + 1 is empty */
  bitvec* is_pivot22;   /* both positions of every 2x2 pivot */
  bitvec* is_pivot22_2; /* the second ones */
  int n_pivot22;
} ildlt_bk_info;

VOSTREL_API extern const struct precon ildlt_bk_class;
VOSTREL_API struct precon* precon_ildlt_bk_create(void);
VOSTREL_API struct precon* precon_ildlt_bk_create_param(int drop_style, int pivot_2x2, int fill_strategy,
                                                        int precious_mode, double fill_factor, double drop_tol,
                                                        double small_pivot_tol);
VOSTREL_API int precon_ildlt_bk_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ildlt_bk_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ildlt_bk_free(struct precon* P);
/* x := (L D L^T)^-1 b with the factor of an object's state. */
VOSTREL_API vec* fw_bw_solve_ildlt_bk(ildlt_bk_info* factor, vec* x, vec* b);
/* New matrices: D as an upper triangle, and L^T with its unit diagonal. */
VOSTREL_API smat* precon_ildlt_bk_get_D(struct precon* P);
VOSTREL_API smat* precon_ildlt_bk_get_L(struct precon* P);
/* An estimate of the factor's bytes. */
VOSTREL_API double precon_ildlt_bk_get_mem(struct precon* P);

VOSTREL_END_C

#endif
