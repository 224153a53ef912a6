/* Sparse matrices of equal dense square blocks, in compressed block rows. */
#ifndef VOSTREL_BMAT_H
#define VOSTREL_BMAT_H

#include "vostrel/api.h"
#include "vostrel/linop.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

typedef struct bmat {
  unsigned m;          /* block rows */
  unsigned n;          /* block columns */
  unsigned nzb;        /* stored blocks; while the matrix is being filled, how many ja and a can hold */
  unsigned bn;         /* the order of a block */
  unsigned bn2;        /* bn * bn */
  int* ia;             /* block row I is the blocks ia[I] .. ia[I + 1] - 1 */
  int* ja;             /* the block column of each, ascending in a row */
  double* a;           /* entry (r, c) of block k is a[k * bn2 + r * bn + c] */
  unsigned sym;        /* 1 when no block left of the diagonal is stored; the diagonal blocks are stored whole */
  unsigned is_complex; /* 0 from every constructor; only bmat_get_ij_elem reads pairs when it is 1 */
  struct linop linop;
} bmat;

/* ---- Construction and conversion ---- */

/* Zeroed row starts and no blocks. */
VOSTREL_API bmat* bmat_new(int m, int n, int bn, int sym);
/* The same with room for nzb blocks. */
VOSTREL_API bmat* bmat_new_nzb(int m, int n, int bn, int nzb, int sym);
/* A record over the caller's arrays, which bmat_free releases with it. */
VOSTREL_API bmat* bmat_new_from(int m, int n, int bn, int* ia, int* ja, double* a, int sym);
/* The bs x bs blocks in which a real A has entries. Its sizes are multiples of bs. */
VOSTREL_API bmat* bmat_new_from_smat(const smat* A, int bs);
/* Sets nzb and resizes ja and a to it. For 0 it warns and keeps the arrays. */
VOSTREL_API void bmat_realloc(bmat* B, int nzb);
VOSTREL_API void bmat_free(bmat* B);

/* A new matrix of the entries with a modulus above the threshold; of all entries when that is 0. */
VOSTREL_API smat* bmat_to_smat(const bmat* B, double threshold);
/* The block pattern as a record that shares B's ia and ja. Release it with free(). */
VOSTREL_API smat* bmat_fake_smat(const bmat* B);
/* For a symmetric B, a new general matrix of the whole block pattern without values, with a map as in
 * smat_copy_full_structure; with_values must be 0. A general B is returned itself, not copied. */
VOSTREL_API bmat* bmat_copy_full_structure(bmat* B, int with_values, int* map);

/* ---- Products, scalings and access ---- */

/* y := alpha B x + beta y, and the same with B^T. With beta = 0, y is not read. They return y. */
VOSTREL_API vec* bmat_gemv(const bmat* B, const vec* x, vec* y, double alpha, double beta);
VOSTREL_API vec* bmat_gemv_trans(const bmat* B, const vec* x, vec* y, double alpha, double beta);
/* A new vector of 1 / sqrt(b_ii). A missing diagonal block aborts the process. */
VOSTREL_API vec* bmat_get_diag_scaling(const bmat* B);
/* b_ij := rows_i b_ij cols_j */
VOSTREL_API void bmat_scale(bmat* B, const vec* rows, const vec* cols);
/* Element (i, j), or 0 when its block is not stored. */
VOSTREL_API void bmat_get_ij_elem(const bmat* B, int i, int j, double* re, double* im);
/* The values of a block, or NULL. Left of the diagonal of a symmetric B, those of its mirror image, not transposed. */
VOSTREL_API double* bmat_get_ij_block(const bmat* B, int block_row, int block_col);
/* 1 when the sizes, the block count, the symmetry and all elements are the same. */
VOSTREL_API int bmat_equal(const bmat* B1, const bmat* B2);
/* 1 when the sizes, the symmetry and all elements are the same. */
VOSTREL_API int bmat_equal_smat(const bmat* B, const smat* S);

/* ---- The checks of smat.h on the block pattern: 1, or 0 after logging what is wrong ---- */

VOSTREL_API int bmat_check_ia(const bmat* B);
VOSTREL_API int bmat_check_ja(const bmat* B);
VOSTREL_API int bmat_check_structural_symmetry(const bmat* B);

/* ---- Printing, on standard output ---- */

/* Every element, if there are at most 20 block columns. */
VOSTREL_API void bmat_print_ij(const bmat* B);
/* The arrays, then the values by block rows, with the same limit. */
VOSTREL_API void bmat_print(const bmat* B);
/* The sizes, and the first and last 20 entries of each array. */
VOSTREL_API void bmat_print_raw(const bmat* B);

VOSTREL_END_C

#endif
