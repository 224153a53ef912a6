/* The simplest preconditioners: the diagonal, the diagonal after a matching, and relaxation sweeps.
 * Each kind has the operations that precon.h describes. Their setups fail only as every kind's does, for a matrix that
 * cannot be read. */
#ifndef VOSTREL_PRECON_DIAG_H
#define VOSTREL_PRECON_DIAG_H

#include "vostrel/api.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ---- DIAG: M = diag(A), real or complex, with 1 in place of a zero ----
 * Where the largest modulus of A lies beyond 2^+-100, a zero takes the power of two of that modulus in place of 1, so
 * that M scales with A. The state is the vec of the reciprocals. The apply is its own transpose, and conjugates
 * nothing. */
VOSTREL_API extern const struct precon diag_class;
VOSTREL_API struct precon* precon_diag_create(void);
VOSTREL_API int precon_diag_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_diag(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_diag_free(struct precon* P);

/* ---- MPS_DIAG: the same, after a maximum-product matching has moved large entries to the diagonal ----
 * P->preorder is a precon_matching. */
VOSTREL_API extern const struct precon mps_diag_class;
VOSTREL_API struct precon* precon_mps_diag_create(void);
VOSTREL_API int precon_mps_diag_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_mps_diag(vec* x, struct precon* P, vec* b);
VOSTREL_API vec* precon_mps_diag_trans(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_mps_diag_free(struct precon* P);

/* ---- SOR: symmetric over-relaxation sweeps on a real A, which must outlive the object ----
 *   integer[0]  the number of sweeps, each forward and backward; 2 after create
 *   real[0]     the relaxation factor omega; 1 after create
 * The sweeps start from the given x, and use only the entries that A stores. A zero diagonal entry counts as 1, or as
 * the power of two of A's largest modulus where that lies beyond 2^+-100. There is no transposed solve. */
VOSTREL_API extern const struct precon sor_class;
VOSTREL_API struct precon* precon_sor_create(void);
VOSTREL_API struct precon* precon_sor_create_param(int sweeps, double omega);
VOSTREL_API int precon_sor_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_sor(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_sor_free(struct precon* P);

VOSTREL_END_C

#endif
