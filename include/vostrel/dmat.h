/* Small dense real matrices, stored by rows. */
#ifndef VOSTREL_DMAT_H
#define VOSTREL_DMAT_H

#include "vostrel/api.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

typedef struct dmat {
  unsigned m;
  unsigned n;
  double* val; /* entry (i, j) is val[i * n + j] */
  int* perm;   /* LAPACK's pivots after dmat_lu or dmat_invert, otherwise NULL; the record owns them */
} dmat;

/* ---- Construction and disposal ---- */

/* Uninitialised values. */
VOSTREL_API dmat* dmat_new(int m, int n);
/* A record over the caller's values. */
VOSTREL_API dmat* dmat_new_from(int m, int n, double* values);
/* Prepare the caller's record, without values or over the caller's. */
VOSTREL_API void dmat_init(dmat* A, int m, int n);
VOSTREL_API void dmat_init_from(dmat* A, int m, int n, double* values);
/* Releases pivots, values and record. NULL is ignored. */
VOSTREL_API void dmat_free(dmat* A);
/* Releases the record alone. */
VOSTREL_API void dmat_free_struct(dmat* A);

/* a_ij := value */
VOSTREL_API void dmat_init_value(dmat* A, double value);
/* A := 0, and A := I. Both release the pivots. */
VOSTREL_API void dmat_clear(dmat* A);
VOSTREL_API void dmat_ident(dmat* A);

/* ---- Copies. Pivots are copied with the values. ---- */

VOSTREL_API dmat* dmat_copy(const dmat* A);
/* B := A */
VOSTREL_API void dmat_copy_to(dmat* B, const dmat* A);
/* B := A^T */
VOSTREL_API void dmat_copy_trans_to(dmat* B, const dmat* A);
/* Transposes a square matrix in place. */
VOSTREL_API void dmat_trans(dmat* A);
/* Unpack and pack a symmetric matrix of order S->n, whose upper triangle S->val holds row after row. The first also
 * gives F the sizes of S. */
VOSTREL_API void dmat_copy_to_full_from_sym(dmat* F, const dmat* S);
VOSTREL_API void dmat_copy_to_sym_from_full(dmat* S, const dmat* F);

/* ---- From real sparse matrices ---- */

/* Copies the values of an S that stores every entry. */
VOSTREL_API void smat_into_dmat(const smat* S, dmat* A);
/* A := S^T when trans is 1, otherwise A := S, for a general S. */
VOSTREL_API void dmat_from_smat(dmat* A, const smat* S, int trans);
/* A new matrix of the stored entries in the rows and columns offset .. offset + size - 1. */
VOSTREL_API dmat* dmat_get_diag_block_from_smat(const smat* S, int size, int offset);

/* ---- Inspection ---- */

/* Prints on standard output. */
VOSTREL_API void dmat_print(const dmat* A);
/* The largest sum of the moduli of a row. */
VOSTREL_API double dmat_inf_norm(const dmat* A);
/* 1 when the shapes agree and no entries differ by more than 1e-14. */
VOSTREL_API int dmat_equal(const dmat* A, const dmat* B);

/* ---- Arithmetic ---- */

/* y := alpha A x + beta y; when trans is 1, with the transpose of a square A. With beta = 0, y is not read. */
VOSTREL_API void dmat_gemv(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta);
/* C := A B, of any shapes or of 5 x 5 matrices. */
VOSTREL_API void dmat_matmul(const dmat* A, const dmat* B, dmat* C);
VOSTREL_API void dmat_matmul_5x5(const dmat* A, const dmat* B, dmat* C);
/* A := A + B, of one shape or of 5 x 5 matrices. */
VOSTREL_API void dmat_add(dmat* A, const dmat* B);
VOSTREL_API void dmat_add_5x5(dmat* A, const dmat* B);
/* A := s A */
VOSTREL_API void dmat_scale_scalar(dmat* A, double s);
/* a_ij := l_i a_ij r_j */
VOSTREL_API void dmat_scale(dmat* A, const vec* l, const vec* r);
/* Scales row i of a single column by s_i, but COLUMN i of a square matrix. */
VOSTREL_API void dmat_scale_left(dmat* A, const vec* s);
/* A := D A, and A := A D, where D stores exactly its diagonal. */
VOSTREL_API void dmat_smat_scale_left(dmat* A, const smat* D);
VOSTREL_API void dmat_smat_scale_right(dmat* A, const smat* D);

/* ---- Through BLAS ---- */

/* y := alpha A x + beta y for a square A; when trans is 0, with A^T. This is the opposite of dmat_gemv. */
VOSTREL_API void dmat_gemv_blas(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta);
/* C := alpha op(A) op(B) + beta C for square matrices, with "N" or "T" for each op. */
VOSTREL_API void dmat_dgemm(const char* transa, const char* transb, const dmat* A, const dmat* B, dmat* C, double alpha,
                            double beta);
/* C := A B for a square C. */
VOSTREL_API void dmat_matmul_blas(const dmat* A, const dmat* B, dmat* C);
/* C := A B^T for square matrices. */
VOSTREL_API void dmat_matmul_ABt(const dmat* A, const dmat* B, dmat* C);

/* ---- Through LAPACK. All but dmat_lu_solve overwrite their matrices. An int result is LAPACK's info. ---- */

/* Factors A^T. A singular matrix ends the process with status 9. */
VOSTREL_API void dmat_lu(dmat* A);
/* b := A^-T b, with the factors of dmat_lu. */
VOSTREL_API void dmat_lu_solve(const dmat* A, vec* b);
/* A := A^-1. A singular matrix ends the process with status 9. */
VOSTREL_API int dmat_invert(dmat* A);
/* A := A^-1 from the upper triangle of a symmetric A without pivots. Unless the result is 0, A holds no inverse. */
VOSTREL_API int dmat_invert_sym(dmat* A);
/* From the lower triangle of a symmetric A: the eigenvalues ascending in w, their vectors in the rows of Z. */
VOSTREL_API int dmat_sym_eigenvalues(dmat* A, vec* w, dmat* Z);
/* The eigenvalues re + i im of the pencil (A, B). */
VOSTREL_API void dmat_generalized_eigenvalues(dmat* A, dmat* B, vec* re, vec* im);
/* The least-squares or minimum-norm solution of A x = b, in the first n of b's max(m, n) entries. With lwork = 0 it
 * finds its own work space. */
VOSTREL_API void dmat_solve_least_squares(dmat* A, vec* b, double* work, int lwork);

/* ---- Not available. Each logs an error and ends the process with status 1. ---- */

VOSTREL_API void smat_eigenvalues(const smat* A, int count, const char* which, ...);
VOSTREL_API void smat_eigenvalues_jdbsym(void);

VOSTREL_END_C

#endif
