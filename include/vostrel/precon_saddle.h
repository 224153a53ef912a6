/* Preconditioners for real saddle-point matrices [A B^T; B 0], whose constraints come last.
 * Each kind has the operations that precon.h describes. */
#ifndef VOSTREL_PRECON_SADDLE_H
#define VOSTREL_PRECON_SADDLE_H

#include "vostrel/api.h"
#include "vostrel/direct.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ---- AUGBLOCK: M = diag(A + B^T B / gamma, gamma I), with gamma = |B|^2 / |A| in the 1-norm ----
 * smat_guess_constraint_size finds the constraints, so their zero diagonal must be stored. The first block must be
 * positive definite: it is solved to 1e-6 by at most 299 steps of PCG, with an incomplete factorization. The two
 * creates are the same. The apply does not create x, and is its own transpose. */
typedef struct precon_augblock_state {
  smat* A;
  smat* ordered; /* the augmented block in its fill-reducing order, on which PCG runs */
  smat* Bt;
  struct precon* inner; /* PCG's preconditioner */
  struct perm* order;
  smat* W; /* gamma I */
  smat* W_inverse;
  smat* augmented;    /* the upper triangle of A + B^T W^-1 B */
  vec *work1, *work2; /* of the orders of A and W */
  vec *b1, *b2;       /* views of the two parts of the last right-hand side */
  int constraints;    /* the order of W */
} precon_augblock_state;

VOSTREL_API extern const struct precon augblock_class;
VOSTREL_API struct precon* precon_augblock_create(void);
VOSTREL_API struct precon* precon_augblock_create_param(void);
VOSTREL_API int precon_augblock_setup(struct precon* P, smat* K);
VOSTREL_API vec* precon_augblock_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_augblock_free(struct precon* P);

/* The next two factorize through direct.h, with P->iparam and P->dparam. */

/* ---- CP_DIRECT: M = [diag(A) B^T; B 0], factorized exactly ----
 *   integer[0]  the number of constraints, or -1, the default, to guess it
 *   integer[7]  receives the entries of the factor, which the setup also returns
 * The state is the direct_factorization. There is no transposed solve. The setup fails, with an error in the log and
 * no state, for a singular M, as with a singular B: one whose factor has perturbed pivots. */
VOSTREL_API extern const struct precon cp_direct_class;
VOSTREL_API struct precon* precon_cp_direct_create(void);
VOSTREL_API struct precon* precon_cp_direct_create_param(int constraint_size);
VOSTREL_API int precon_cp_direct_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_cp_direct(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_cp_direct_free(struct precon* P, int phase);

/* ---- SCHILDERS: for a square B, which decides the unknowns without the help of A ----
 * m is the order of A and B; the setup fails unless the matrix has order 2 m. It factorizes B1, which is B with its
 * columns permuted by a matching. It fails, with an error in the log, for a singular B: one that no matching gives a
 * diagonal without zeros, or whose factor has perturbed pivots. The apply solves [A B^T; B 0] x = b, and is its own
 * transpose. Given a b of length m, it solves B1 x = b. */
typedef struct precon_schilders_state {
  smat* B1;
  direct_factorization* factor; /* of B1 */
  int m;
} precon_schilders_state;

VOSTREL_API extern const struct precon schilders_class;
VOSTREL_API struct precon* precon_schilders_create(void);
VOSTREL_API struct precon* precon_schilders_create_param(int m);
VOSTREL_API int precon_schilders_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_schilders_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_schilders_free(struct precon* P, int phase);

VOSTREL_END_C

#endif
