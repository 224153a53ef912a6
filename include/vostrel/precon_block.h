/* Preconditioners that cut a real matrix into consecutive blocks of rows and columns, and solve each diagonal block.
 *
 * Each kind has the operations that precon.h describes, but no transposed solve. A setup fails unless the block sizes
 * add up to the order. A diagonal block without entries counts as the identity. */
#ifndef VOSTREL_PRECON_BLOCK_H
#define VOSTREL_PRECON_BLOCK_H

#include "vostrel/api.h"
#include "vostrel/precon.h"
#include "vostrel/sbmat.h"

VOSTREL_BEGIN_C

/* ---- BLOCKLU: forward substitution with the block lower triangle, and ILUT(300, 1e-4) on the diagonal ----
 *   integer[0]       the number of blocks, at most 4; 3 after create
 *   integer[1 .. 4]  their sizes, which the plain create leaves 0
 * Without a setup that succeeded it has no blocks, and an apply gives 0. */
typedef struct precon_blocklu_state {
  int num_blocks;
  struct precon** solvers; /* of the diagonal blocks; NULL for the identity */
  int* sizes;
  smat** blocks; /* block (i, j) is blocks[i * num_blocks + j]; NULL unless j < i and it has entries */
} precon_blocklu_state;

VOSTREL_API extern const struct precon blocklu_class;
VOSTREL_API struct precon* precon_blocklu_create(void);
VOSTREL_API struct precon* precon_blocklu_create_param(int num_blocks, const int* sizes);
VOSTREL_API int precon_blocklu_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_blocklu(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_blocklu_free(struct precon* P, int phase);

/* ---- BLOCKGS: one sweep of a block relaxation, from x = 0 ----
 *   integer[0]  the number of blocks; 3 after create
 *   integer[1]  the relaxation, one of QIRA_RELAX_*; Gauss-Seidel after create
 *   integer[2]  the solver of the diagonal blocks, one of QIRA_BLOCK_SOLVER_*; LU after either create
 *   real[0]     the factor omega of QIRA_RELAX_SOR; 1 after create
 * Without sizes, the blocks are equal, and the last takes the remainder. The setup prints their norms on standard
 * output. */
enum { QIRA_RELAX_GS = 0, QIRA_RELAX_JACOBI = 1, QIRA_RELAX_SGS = 2, QIRA_RELAX_SOR = 3 };
/* "GS", "JAC", "SGS" and "SOR". */
VOSTREL_API extern const char* const relax_names[4];
/* The indices of these kinds in the registry. ILUT is ILUT(50, 1e-4). */
enum { QIRA_BLOCK_SOLVER_ILUT = 7, QIRA_BLOCK_SOLVER_LU = 10 };

typedef struct precon_block_gs_state {
  int* sizes; /* as given, or as the setup chose them */
  sbmat* blocks;
  struct precon** solvers; /* of the diagonal blocks; NULL for the identity */
  struct perm** perms;     /* of the diagonal blocks; all NULL, since none is reordered */
} precon_block_gs_state;

VOSTREL_API extern const struct precon block_gs_class;
VOSTREL_API struct precon* precon_block_gs_create(void);
VOSTREL_API struct precon* precon_block_gs_create_param(int num_blocks, const int* sizes, int relax, double omega);
VOSTREL_API int precon_block_gs_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_block_gs(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_block_gs_free(struct precon* P, int phase);

VOSTREL_END_C

#endif
