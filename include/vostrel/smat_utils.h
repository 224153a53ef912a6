/* Sparse matrices: changes of storage, permutations, splits and joins, sparsification and block diagonals.
 *
 * Functions that return a matrix or a vector return a new one; the others work in place. An entry map, where one may be
 * given, is the caller's array with a place for each entry of the result, and receives the position in A of the entry
 * that it came from. */
#ifndef VOSTREL_SMAT_UTILS_H
#define VOSTREL_SMAT_UTILS_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* ---- Symmetric and general storage ---- */

/* Stores both triangles of a symmetric matrix, and marks it general. Without values, only the pattern is expanded. */
VOSTREL_API void smat_to_full_structure(smat* A, int with_values, int* map);
/* The same as a new matrix; a plain copy of a general one. */
VOSTREL_API smat* smat_copy_full_structure(const smat* A, int with_values, int* map);
/* The pattern of A + A^T, general and with sorted rows. Values are released. */
VOSTREL_API void smat_symmetrize_structure(smat* A);
/* Drops the entries below the diagonal, and marks the matrix symmetric. */
VOSTREL_API void smat_to_symmetric_structure(smat* A);
/* The pattern of the transposed strict upper triangle of a symmetric matrix. */
VOSTREL_API smat* smat_sym_trans_pta(const smat* A, int* map);

/* ---- Real copies of the entries whose modulus is above 0 ---- */

/* |a_ij| */
VOSTREL_API smat* smat_copy_abs(const smat* A);
/* log |a_ij| */
VOSTREL_API smat* smat_copy_log(const smat* A);
/* log |a_ij|, in general storage. */
VOSTREL_API smat* smat_copy_log_to_full(const smat* A);

/* ---- Tidying ---- */

/* Sorts every row by column. */
VOSTREL_API void smat_column_sort(smat* A);
/* Adds up the entries that repeat a column in the sorted rows, with a warning. */
VOSTREL_API void smat_eliminate_double_entries(smat* A);
/* Sorts the rows, and gives each that has no diagonal entry a zero one. */
VOSTREL_API void smat_insert_zero_diags(smat* A);
/* The same for a complex matrix whose rows are sorted. */
VOSTREL_API void smat_insert_zero_diags_cpx(smat* A);

/* ---- Permutations, p[old] = new ---- */

/* Column j becomes column col_perm[j]. The rows are sorted again. */
VOSTREL_API void smat_permute_columns(smat* A, const perm* col_perm);
/* Row i of a general matrix becomes row row_perm[i]. */
VOSTREL_API smat* smat_copy_permute_rows(const smat* src, const perm* row_perm);
/* Entry (i, j) moves to (p[i], p[j]). The rows are sorted, and a symmetric matrix stays an upper triangle. */
VOSTREL_API smat* smat_copy_permute(const smat* src, const perm* p);
VOSTREL_API void smat_permute(smat* A, const perm* p);

/* ---- Splits and joins of matrices with sorted rows ---- */

/* A = [A11 A12; A21 A22] with A11 of order k. A NULL address skips its block. The diagonal blocks of a symmetric matrix
 * are symmetric, and its A21 is empty. */
VOSTREL_API void smat_fc_split(const smat* A, int k, smat** A11, smat** A12, smat** A21, smat** A22);
/* The first k rows of a general matrix, and the others. */
VOSTREL_API void smat_vert_split(const smat* A, int k, smat** top, smat** bottom);
/* The first k columns of a general matrix, and the others. */
VOSTREL_API void smat_horiz_split(const smat* A, int k, smat** left, smat** right);
/* Cuts the stored entries into nb x nb general blocks. blocks[I * nb + J] is NULL where there are none. */
VOSTREL_API void smat_split(const smat* A, int nb, const int* dims, smat** blocks);
/* A as a general matrix, with B in place of the window that begins at (row, col). */
VOSTREL_API smat* smat_insert_at(const smat* A, const smat* B, int row, int col);
/* A11 := [A11 A12] */
VOSTREL_API void smat_append_col(smat* A11, const smat* A12);
/* A11 := [A11; A21] */
VOSTREL_API void smat_append_row(smat* A11, const smat* A21);
/* The general identity of order n. */
VOSTREL_API smat* smat_ident(int n);
/* A matrix of order n from `count` triples with indices from `base`; complex when `im` is given. Triples of one
 * triangle only make a symmetric matrix. Repeated positions stay separate entries. */
VOSTREL_API smat* smat_new_from_coord(int n, int count, const int* rows, const int* cols, const double* re,
                                      const double* im, int base);

/* ---- Dropping. Diagonal entries always stay. ---- */

/* Drops the entries with a_ij^2 < tau |a_ii a_jj|; with `compensate`, adds them to their row's diagonal entry. */
VOSTREL_API void smat_sparsify_thresh_diag(smat* A, int compensate, double tau);
/* Drops the same entries of a symmetric matrix (if complex, those with |a_ij| < tau |a_ii a_jj|), and changes the
 * diagonal so that A target stays as it was. */
VOSTREL_API void smat_sparsify_compens_sym(smat* A, const vec* target, double tau);
/* Drops the entries with |a_ij| <= threshold. */
VOSTREL_API void smat_filter(smat* A, double threshold);
/* A without the off-diagonal entries of its leading block of order m - k. */
VOSTREL_API smat* smat_diagonalize_11(const smat* A, int k);

/* ---- Values of a real matrix ---- */

/* Sets the diagonal entries to 100 and the others to -1. */
VOSTREL_API void smat_simplify(smat* A);
/* In the first k rows, sets the diagonal entries to `value` and the others to 0. */
VOSTREL_API void smat_simplify_ident(smat* A, int k, double value);
/* 1 / sqrt of each row's largest modulus. */
VOSTREL_API vec* smat_get_inf_norm_scaling(const smat* A);
/* 1 / sqrt(a_ii) */
VOSTREL_API vec* smat_get_diag_scaling(const smat* A);
/* One entry for each bs x bs block that is not zero: its value of largest modulus. */
VOSTREL_API smat* smat_block_condense_max(const smat* A, int bs);
/* The largest modulus. */
VOSTREL_API double smat_maxval(const smat* A);
/* The order of the zero block of a saddle-point matrix: m - i for the first row i < m - 1 whose upper part is one entry
 * of modulus at most 1e-8, or else 0. Where the largest modulus of A lies beyond 2^+-100, that size is times its power
 * of two. */
VOSTREL_API int smat_guess_constraint_size(const smat* A);
/* Logs the range of the moduli and, at level 2, a threshold for dropping. */
VOSTREL_API void smat_profile_matrix(const smat* A);
/* Marks the rows with |a_ii| <= tau and at most maxlen entries in the lower triangle. */
VOSTREL_API bitvec* smat_get_precious_rows(const smat* A, int maxlen, double tau);
/* How many rows, or columns, have a diagonal modulus at least the sum of their other stored moduli. */
VOSTREL_API unsigned smat_get_num_diag_dominant_rows(const smat* A);
VOSTREL_API unsigned smat_get_num_diag_dominant_cols(const smat* A);

/* ---- Real symmetric block diagonals ---- */

/* The entries inside the diagonal blocks of 5 rows. */
VOSTREL_API smat* smat_get_sym_block_diag(const smat* A);
/* B^-1, and B^-1/2, of each block B. The blocks must be dense and of at most 16 rows. A singular one becomes NaN. */
VOSTREL_API smat* smat_inv_sym_block_diag(const smat* BD);
VOSTREL_API smat* smat_invroot_sym_block_diag(const smat* BD);

VOSTREL_END_C

#endif
