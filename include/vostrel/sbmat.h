/* A square sparse matrix cut into a grid of sparse blocks. */
#ifndef VOSTREL_SBMAT_H
#define VOSTREL_SBMAT_H

#include "vostrel/api.h"
#include "vostrel/smat.h"

VOSTREL_BEGIN_C

typedef struct sbmat {
  unsigned nblocks; /* block rows, and block columns */
  unsigned n;       /* the order of the whole matrix */
  unsigned nnz;     /* its stored entries */
  int* block_dims;
  smat** blocks; /* block (I, J) is blocks[I * nblocks + J], a general matrix, or NULL when it has no entries */
} sbmat;

/* Fills and logs nb sizes A->m / nb, the last with the remainder. If *dims is NULL an array is allocated, which the
 * caller releases with free(). */
VOSTREL_API void smat_find_blocks(const smat* A, int nb, int** dims);
/* Cuts the stored entries of A by nb given sizes. */
VOSTREL_API sbmat* sbmat_new(const smat* A, int nb, const int* dims);
/* Cuts them by the sizes of smat_find_blocks. */
VOSTREL_API sbmat* sbmat_new_blockdim(const smat* A, int nb);
VOSTREL_API void sbmat_free(sbmat* S);

/* The blocks joined into a new general matrix. */
VOSTREL_API smat* sbmat_to_smat(const sbmat* S);
/* Print smat_1_norm, and smat_row_sum_norm, of every block on standard output. */
VOSTREL_API void sbmat_print_block_norms(const sbmat* S);
VOSTREL_API void sbmat_print_block_row_sums(const sbmat* S);

VOSTREL_END_C

#endif
