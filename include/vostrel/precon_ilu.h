/* LU preconditioners for real matrices in general storage: ILUT, ILUC, ILU0 and the complete LU.
 *
 * An apply computes x := M^-1 b, creates a NULL x and returns x. None of the kinds has a transposed solve. The setups
 * return 1 unless stated, and the frees do not read their phase. ILUT, ILUC and ILU0 return 0 for a matrix that is not
 * square, or whose row starts or columns lie outside its entries or its order.
 *
 * ILUT and ILUC factor P Q diag(r) A diag(c) P^T, where Q, r and c come from a maximum-product matching and P from
 * METIS; the object's precon_preorder record holds them.
 */
#ifndef VOSTREL_PRECON_ILU_H
#define VOSTREL_PRECON_ILU_H

#include "vostrel/api.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ILUT works row by row, with two thresholds.
 *
 *   integer[0]  the most entries in a row of L, and in a row of U with its pivot (30)
 *   real[0]     drop tolerance: for multipliers absolute, for U relative to the pivot (1e-4)
 *
 * A zero pivot is replaced by a small multiple of its row's mean modulus, or by 1 in a row of zeros. */
typedef struct ilut_factor {
  int n;
  smat* L; /* the multipliers, by rows */
  smat* U; /* by rows, each starting with the reciprocal of its pivot */
} ilut_factor;

VOSTREL_API extern const struct precon ilut_class;
VOSTREL_API struct precon* precon_ilut_create(void);
VOSTREL_API struct precon* precon_ilut_create_param(int fill, double drop_tol);
VOSTREL_API int precon_ilut_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ilut(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ilut_free(struct precon* P, int phase);

/* Moves the ncut values of largest modulus to the front, with their indices. Does nothing unless 0 <= ncut < count. */
VOSTREL_API void qsplit_C(double* values, int* indices, int count, int ncut);

/* ILUC forms row k of U and column k of L together. Its state is an ldu record with M = L (D + U).
 *
 *   integer[0]  QIRA_DROP_DIAGONAL (the default) or QIRA_DROP_INFINITY_NORM; unknown styles drop only zeros
 *   integer[1]  QIRA_FILL_MAX_AVERAGE; others abort the setup
 *   integer[7]  receives the entries of L, D and U
 *   real[0]     drop tolerance (0.005)
 *   real[1]     fill factor (10)
 *   real[2]     pivots of smaller modulus are raised to this (1e-8)
 *
 * Where the largest modulus of A lies beyond 2^+-100, the smallest pivot is times its power of two, so that the rule
 * scales with A. The setup returns 0 for symmetric storage and for QIRA_DROP_INVERSE. */
VOSTREL_API extern const struct precon iluc_class;
VOSTREL_API struct precon* precon_iluc_create(void);
VOSTREL_API struct precon* precon_iluc_create_param(int drop_style, int max_fill_strategy, double drop_tol,
                                                    double fill_factor, double pivot_eps);
VOSTREL_API int precon_iluc_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_iluc(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_iluc_free(struct precon* P, int phase);

/* ILU0 keeps the order and the pattern of A. Its state is an ldu record with M = L (D + U). A diagonal entry that is
 * missing or below 1e-20 counts as 1, and so does a pivot that cancels to 0; both sizes are times the power of two of
 * A's largest modulus where that lies beyond 2^+-100. For an order of at most 40 the setup
 * prints A and the factor on standard output. */
VOSTREL_API extern const struct precon ilu0_class;
VOSTREL_API struct precon* precon_ilu0_create(void);
VOSTREL_API int precon_ilu0_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ilu0(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ilu0_free(struct precon* P, int phase);

/* LU is the direct solver's factorization of a copy of A, which may be any square matrix. Its state is a
 * direct_factorization; see vostrel/direct.h, which needs OMP_NUM_THREADS. */
VOSTREL_API extern const struct precon lu_class;
VOSTREL_API struct precon* precon_lu_create(void);
VOSTREL_API int precon_lu_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_lu(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_lu_free(struct precon* P, int phase);

VOSTREL_END_C

#endif
