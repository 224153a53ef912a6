/* MILDLT, the multilevel incomplete LDL^T of a real or complex symmetric matrix, stored as its upper triangle.
 *
 * Each level is scaled, ordered and factored by precon_ildlt_stpiv_factorize in Schur mode. The sparsified Schur
 * complement of its delayed pivots is the next level, and the last level goes to the direct solver (see
 * vostrel/direct.h, which needs OMP_NUM_THREADS). With the class defaults there is only that last level.
 *
 *   integer[0]   drop_style (0)            real[0]   drop_tol (1e-4)
 *   integer[1]   small_pivot_mode (0)      real[1]   small_pivot_tol (1e-4)
 *   integer[2]   max_fill_strat (1)        real[2]   fill_factor (10)
 *   integer[3]   pivot_2x2_mode (0)        real[3]   kappa (0)
 *   integer[4]   level preordering (0)     real[4]   Schur entries up to this modulus are dropped (0)
 *   integer[5]   most levels (0)           real[5]   pivot_2x2_tol (0)
 *   integer[6]   largest direct level (0)  real[7]   condest_strategy (0)
 *   integer[7]   compens_mode (0)
 *   integer[65]  the caller's phase
 *
 * The setup writes the entries of all factors into integer[8], the positive, negative and perturbed pivots into
 * integer[10], [11] and [12], A's complex flag into integer[64], and log |det M| into real[32] (0 for complex values,
 * whose pivots count no eigenvalues either).
 *
 * Phase 11 only orders the first level, and has the direct solver analyse the whole matrix. Phases 22 and 23 build the
 * levels for new values, keeping the first level's order and scaling. Any other phase builds everything.
 */
#ifndef VOSTREL_PRECON_MILDLT_H
#define VOSTREL_PRECON_MILDLT_H

#include "vostrel/api.h"
#include "vostrel/direct.h"
#include "vostrel/precon_ildlt_pivoting.h"

VOSTREL_BEGIN_C

enum { MILDLT_MAX_LEVELS = 32 }; /* a larger integer[5] counts as this */

enum {
  MILDLT_SLOT_FILL = 8,
  MILDLT_SLOT_POSITIVE = 10,
  MILDLT_SLOT_NEGATIVE = 11,
  MILDLT_SLOT_PERTURBED = 12,
  MILDLT_SLOT_LOG_DET = 32 /* a real slot */
};

/* The level preorderings. Any other value ends the process with status 1. */
enum {
  QIRA_PREORDER_IDENTITY = 0,
  QIRA_PREORDER_METIS_EQUILIBRATED = 1,
  QIRA_PREORDER_AMD_EQUILIBRATED = 2,
  QIRA_PREORDER_METIS_MATCHED = 3,
  QIRA_PREORDER_AMD_MATCHED = 4
};

/* Their names, followed by NULL. */
VOSTREL_API extern const char* const qira_preorder_style_names[6];

typedef struct mildlt_level {
  ildlt_stpiv_info* factor; /* of the nf accepted pivots */
  smat* V;                  /* -L21^T, nf by nc */
  smat* A;                  /* the matrix of the direct level */
  unsigned nf;
  unsigned nc; /* delayed pivots: the order of the next level */
  struct perm* perm;
  vec* scaling;                 /* or NULL */
  direct_factorization* direct; /* NULL for an incomplete level */
} mildlt_level;

/* The state of an object. */
typedef struct mildlt_info {
  mildlt_level levels[MILDLT_MAX_LEVELS];
  int n_levels;
  vec* compens_target; /* the caller's */
} mildlt_info;

VOSTREL_API extern const struct precon mildlt_class;
VOSTREL_API struct precon* precon_mildlt_create(void);

/* iparam and dparam are for the direct level, and may be NULL. They and the target stay the caller's.
 * QIRA_COMPENSATE_EIGENVECTOR needs smat_eigenvalues, which is not available. */
VOSTREL_API struct precon* precon_mildlt_create_param(int drop_style, int level_preordering, int max_levels,
                                                      int min_level_size, int fill_strategy, int compensation,
                                                      vec* compensation_target, int condest_strategy,
                                                      int small_pivot_mode, int pivot_2x2_mode, int is_complex,
                                                      int* iparam, double* dparam, double kappa, double fill_factor,
                                                      double drop_tol, double schur_sparsify_tol,
                                                      double small_pivot_tol, double pivot_2x2_tol);

/* Builds the levels; A is not kept. Returns 1. */
VOSTREL_API int precon_mildlt_setup(struct precon* P, smat* A);

/* x := M^-1 b, which is also M^-T b. A NULL x is created. Returns x. */
VOSTREL_API vec* precon_mildlt_apply(vec* x, struct precon* P, vec* b);

/* Solves from the given level down, with vectors of that level's order. */
VOSTREL_API void mildlt_solve_rec(int level, vec* x, mildlt_level* levels, int is_complex, vec* b);

/* With phase -1, 11, 12 or 13, releases the object. With any other it releases the levels, and leaves the object with
 * the first level's order and scaling, ready for a setup in phase 22 or 23. */
VOSTREL_API void precon_mildlt_free(struct precon* P, int phase);

/* The bytes of the state and of its level records, without the factors. */
VOSTREL_API double precon_mildlt_get_mem(struct precon* P);

VOSTREL_END_C

#endif
