/* Dense real matrices stored by columns, for Krylov bases and their projections. Nothing here checks its arguments. */
#ifndef VOSTREL_DM_H
#define VOSTREL_DM_H

#include "vostrel/api.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* Lowering m and n views the leading block. */
typedef struct dm {
  double* val; /* entry (i, j) is val[j * ld + i] */
  int m;
  int n;
  int ld;
  int size;     /* the values allocated */
  int* ipiv;    /* max(m, n) pivots */
  int factored; /* 1 when val holds LU factors; operations that write values reset it */
} dm;

/* A zero matrix, or NULL when the record itself cannot be allocated. */
VOSTREL_API dm* dm_new(int m, int n);
/* Releases *D and sets it to NULL. A NULL D or *D is ignored. */
VOSTREL_API void dm_free(dm** D);

/* Makes the caller's record v a view of column j. */
VOSTREL_API void dm_assign_vector(const dm* D, vec* v, int j);
/* Copies src into the leading block of dst. */
VOSTREL_API void dm_copy(const dm* src, dm* dst);
/* Copies the rows x cols block of src at (row0, col0) into the leading block of dst. */
VOSTREL_API void dm_copy_sub_matrix(const dm* src, dm* dst, int rows, int cols, int row0, int col0);
/* Column t of dst := column columns[t] of src, for t < k. */
VOSTREL_API void dm_copy_from_columns(dm* dst, const dm* src, const int* columns, int k);
/* Set every entry, or those of the rows x cols block at (row0, col0). */
VOSTREL_API void dm_set(dm* D, double value);
VOSTREL_API void dm_set_sub_matrix(dm* D, int rows, int cols, int row0, int col0, double value);

/* C := alpha op(A) op(B) + beta C, and y := alpha op(A) x + beta y, with 'N' or 'T' for each op. They return 0. */
VOSTREL_API int dm_gemm(char transa, char transb, const dm* A, const dm* B, dm* C, double alpha, double beta);
VOSTREL_API int dm_gemv(char trans, const dm* A, const vec* x, vec* y, double alpha, double beta);
/* Factors D in place unless it is factored. Returns 1 when it is singular, the first time with a warning on standard
 * output, and otherwise 0. */
VOSTREL_API int dm_check_is_factored(dm* D);
/* The same, and then b := op(D)^-1 b. */
VOSTREL_API int dm_solve_vec(dm* D, vec* b, char trans);

/* Modified Gram-Schmidt of v against the columns of D, `passes` times. The coefficients are added to h, if given. */
VOSTREL_API void dm_orthogonalise_vector(const dm* D, vec* v, double* h, int passes);
/* The same for column k against those before it. */
VOSTREL_API void dm_orthogonalise_column(dm* D, int k, double* h, int passes);
/* Makes the columns orthonormal, in one pass. */
VOSTREL_API void dm_orthonormalise(dm* D);

/* idx := the positions of n eigenvalues by ascending modulus, each conjugate pair kept together. mod receives the
 * sorted moduli, one for each real value or pair. */
VOSTREL_API void ils_sort_eigenvalues(const double* re, const double* im, double* mod, int* idx, int n);
/* Sorts a[lo .. hi] ascending, and moves idx along. */
VOSTREL_API void quicksort_double_int(double* a, int* idx, int lo, int hi);

VOSTREL_END_C

#endif
