/* Sparse approximate inverses of a real matrix: each column m_j of M minimises |A m_j - e_j| on a given pattern, and an
 * apply is one product with M. Only the entries that A stores take part.
 *
 * Each kind has the operations that precon.h describes. The state is M, an smat. */
#ifndef VOSTREL_PRECON_SPAI_H
#define VOSTREL_PRECON_SPAI_H

#include "vostrel/api.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* ---- SPAIONE: M has the pattern of A ---- */
VOSTREL_API extern const struct precon spaione_class;
VOSTREL_API struct precon* precon_spaione_create(void);
/* The class's setup: a few steps of LSQR for each column, half as many as the longest column has entries. */
VOSTREL_API int precon_spaione_setup_sparse(struct precon* P, smat* A);
/* An alternative that solves each column's problem exactly. */
VOSTREL_API int precon_spaione_setup_dense(struct precon* P, smat* A);
VOSTREL_API vec* precon_spaione_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API vec* precon_spaione_apply_trans(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_spaione_free(struct precon* P, int phase);

/* ---- SPAINDIAG: M is a band ----
 *   integer[0]  n_diag, the diagonals on each side of the main one; 1 after create
 * The order of A must be at least 2 n_diag + 1. There is no transposed solve. */
VOSTREL_API extern const struct precon spaindiag_class;
VOSTREL_API struct precon* precon_spaindiag_create(void);
VOSTREL_API struct precon* precon_spaindiag_create_param(int n_diag);
VOSTREL_API int precon_spaindiag_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_spaindiag(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_spaindiag_free(struct precon* P, int phase);

/* ---- SAINV and BAINV are not available: a setup logs an error and fails, and an apply leaves x as it is ---- */
VOSTREL_API extern const struct precon sainv_class;
VOSTREL_API struct precon* precon_sainv_create(void);
VOSTREL_API int precon_sainv_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_sainv(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_sainv_free(struct precon* P, int phase);

VOSTREL_API extern const struct precon bainv_class;
VOSTREL_API struct precon* precon_bainv_create(void);
VOSTREL_API int precon_bainv_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_bainv(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_bainv_free(struct precon* P, int phase);

VOSTREL_END_C

#endif
