/* Sparse matrices in compressed rows: construction, checks, products, norms, scalings and printing.
 *
 * A symmetric matrix acts as the whole matrix in products and norms. Complex symmetric means symmetric, not Hermitian:
 * nothing here conjugates. Operations that change the structure are in smat_utils.h. */
#ifndef VOSTREL_SMAT_H
#define VOSTREL_SMAT_H

#include "vostrel/api.h"
#include "vostrel/linop.h"
#include "vostrel/perm.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* The type codes of the constructors. */
enum { SMAT_GENERAL = 0, SMAT_SYMMETRIC = 1, SMAT_COMPLEX_GENERAL = 2, SMAT_COMPLEX_SYMMETRIC = 3 };

/* In a consistent matrix no row is empty, and each row's columns increase strictly. If it is symmetric, each row also
 * begins with its diagonal entry. */
typedef struct smat {
  int m;          /* rows */
  int n;          /* columns */
  int nnz;        /* stored entries; while the matrix is being filled, how many ja and a can hold */
  int sym;        /* 1 when only the entries with column >= row are stored */
  int is_complex; /* 1 when a holds pairs of real and imaginary part */
  int* ia;        /* row i is the entries ia[i] .. ia[i + 1] - 1 */
  int* ja;        /* the column of each entry */
  double* a;      /* the value of each entry; NULL in a pattern */
  struct linop linop;
  /* The inertia and the perturbed pivots, written by a direct factorization of this matrix. */
  int num_pos_eig;
  int num_neg_eig;
  int num_perturbed;
} smat;

/* ---- Construction and disposal ---- */

/* A matrix with zeroed row starts and neither columns nor values. */
VOSTREL_API smat* smat_new(int m, int n, int type);
VOSTREL_API smat* smat_new_cpx(int m, int n, int sym);
/* The same with room for nnz columns: a pattern. */
VOSTREL_API smat* smat_new_nnz_struct(int m, int n, int nnz, int type);
/* The same with room for nnz columns and values. */
VOSTREL_API smat* smat_new_nnz(int m, int n, int nnz, int type);
/* Room for a factor. It finds the largest f <= 15 for which f * base entries can be had, and from 3 up keeps f - 1. */
VOSTREL_API smat* Lmat_new_nnz(int m, int n, int base, int type);
/* A record over the caller's arrays. With base_index 1, ia and ja are made 0-based in place. When done, the caller
 * restores them with smat_to_fortran_indexing and releases the record with free(). Such a matrix must not be given to
 * an operation that resizes or replaces its arrays. */
VOSTREL_API smat* smat_new_from(int m, int n, int* ia, int* ja, double* a, int type, int base_index);
VOSTREL_API smat* smat_new_from_cpx(int m, int n, int* ia, int* ja, double* a, int sym, int base_index);
/* The symmetric diagonal matrix of a real vector. */
VOSTREL_API smat* vec_trans_matrix(const vec* v);
/* Sets nnz, and resizes the columns and the values to it. */
VOSTREL_API void smat_realloc(smat* A, int nnz);
/* Releases the arrays and the record. NULL only logs a warning. */
VOSTREL_API void smat_free(smat* A);

/* ---- Copies and conversions ---- */

VOSTREL_API smat* smat_copy(const smat* A);
/* A's pattern, marked real. */
VOSTREL_API smat* smat_copy_structure(const smat* A);
/* The real parts of a complex matrix. */
VOSTREL_API smat* smat_complex_to_real(const smat* A);
/* A^T with sorted rows, as a new matrix or in place. */
VOSTREL_API smat* smat_copy_trans(const smat* A);
VOSTREL_API void smat_trans(smat* A);
/* Turn ia and ja from 1-based to 0-based, and back. */
VOSTREL_API void smat_to_c_indexing(smat* A);
VOSTREL_API void smat_to_fortran_indexing(smat* A);
/* The real general form of a complex A = R + iI: [R -I; I R] for formulation 1, [R I; I -R] for 2. Any other
 * formulation ends the process with status 1. */
VOSTREL_API smat* smat_cpx_to_2x2(const smat* A, int formulation);
/* The complex matrix R + iI of a real one whose upper half is [R -I]. */
VOSTREL_API smat* smat_2x2_to_cpx(const smat* A2);

/* ---- Checks. Each returns 1 for a sound matrix; otherwise it logs what is wrong and returns 0. ---- */

/* The row starts rise strictly from 0 to nnz. */
VOSTREL_API int smat_check_ia(const smat* A);
/* The columns of each row rise strictly and are below n. */
VOSTREL_API int smat_check_ja(const smat* A);
/* Every row stores its diagonal entry. Zero values there are reported, but pass. */
VOSTREL_API int smat_check_diagonal(const smat* A);
/* A symmetric matrix stores nothing below the diagonal. */
VOSTREL_API int smat_check_structural_symmetry(const smat* A);
/* The first two checks, and for a symmetric matrix all four. */
VOSTREL_API int smat_is_consistent(const smat* A);
/* The first two, and the mark of a real matrix after matching and scaling: moduli 1 on the diagonal, none above 1. */
VOSTREL_API int smat_is_mps_consistent(const smat* A);

/* ---- Products with a vector. Each returns y, which must not be x. ---- */

/* y := A x. A NULL y is created, of A's kind. */
VOSTREL_API vec* smat_vecmul(vec* y, const smat* A, const vec* x);
/* Other names of the same product, the first for a complex A. */
VOSTREL_API vec* smat_vecmul_cpx(vec* y, const smat* A, const vec* x);
VOSTREL_API vec* smat_vecmul_mkl(vec* y, const smat* A, const vec* x);
/* y := A^T x. A NULL y is created. */
VOSTREL_API vec* smat_vecmul_trans(vec* y, const smat* A, const vec* x);
/* y := y + A x */
VOSTREL_API vec* smat_vecaddmul(vec* y, const smat* A, const vec* x);
/* y := y + A^T x. A NULL y is created zero. */
VOSTREL_API vec* smat_vecaddmul_trans(vec* y, const smat* A, const vec* x);
/* y := alpha A x + beta y, and the same with A^T. With beta = 0, y is not read. */
VOSTREL_API vec* smat_gemv(const smat* A, const vec* x, vec* y, double alpha, double beta);
VOSTREL_API vec* smat_gemv_trans(const smat* A, const vec* x, vec* y, double alpha, double beta);
/* r := b - A x, for a square A. A NULL r is created. */
VOSTREL_API vec* smat_calc_residual(vec* r, const smat* A, const vec* x, const vec* b);
/* Logs the residual norms of x as a solution of A x = b, and returns |b - A x| / |b|. */
VOSTREL_API double print_residual(const smat* A, const vec* x, const vec* b);
/* One Jacobi sweep for the real system A v = rhs, damped by omega. Every diagonal entry must be nonzero. */
VOSTREL_API void smat_damped_jacobi(const smat* A, vec* v, const vec* rhs, double omega);

/* ---- Products and sums of matrices of one kind. The results are new, and keep entries that cancel. ---- */

/* A B, A B C and A B C^T of general matrices, with sorted rows. */
VOSTREL_API smat* smat_matmul(const smat* A, const smat* B);
VOSTREL_API smat* smat_matmul3(const smat* A, const smat* B, const smat* C);
VOSTREL_API smat* smat_matmul3_ABCt(const smat* A, const smat* B, const smat* C);
/* A + B of matrices with sorted rows. It is symmetric when both are. */
VOSTREL_API smat* smat_add(const smat* A, const smat* B);
/* A - B, always general. */
VOSTREL_API smat* smat_sub(const smat* A, const smat* B);
/* The diagonal of B B^T, from the stored entries of a real B. */
VOSTREL_API vec* smat_matmul_diag_BBt(const smat* B);
/* The same of the block in the rows before k and the columns from k, followed by zeros. */
VOSTREL_API vec* smat_matmul_diag_BBt_kkt(const smat* B, int k);

/* ---- Comparison and access, for sorted rows ---- */

/* 1 when no entries of two real matrices differ by more than 1e-32, however they are stored. */
VOSTREL_API int smat_equal(const smat* A, const smat* B);
/* 1 when both store the same positions. */
VOSTREL_API int smat_equal_structure(const smat* A, const smat* B);
/* Entry (i, j), or 0 in both parts when it is not stored. Returns 1. */
VOSTREL_API int smat_get_ij_elem(const smat* A, int i, int j, double* re, double* im);
/* The same, with DBL_MIN in both parts when it is not stored. */
VOSTREL_API int smat_get_ij_elem_ex(const smat* A, int i, int j, double* re, double* im);

/* ---- Norms. The vectors are new. ---- */

VOSTREL_API double smat_frobenius_norm(const smat* A);
/* The sum of the moduli of each column, and the largest of these. A symmetric A must be consistent. */
VOSTREL_API vec* smat_col_1_norms(const smat* A);
VOSTREL_API double smat_1_norm(const smat* A);
/* The sum of the moduli of each row of a general matrix. */
VOSTREL_API vec* smat_row_1_norms(const smat* A);
/* The largest sum of the moduli of a row. */
VOSTREL_API double smat_inf_norm(const smat* A);
/* The largest modulus of each column, and of each row. */
VOSTREL_API vec* smat_col_inf_norms(const smat* A);
VOSTREL_API vec* smat_row_inf_norms(const smat* A);
/* The sum over i of |sum over j of a_ij|, for a general matrix. */
VOSTREL_API double smat_row_sum_norm(const smat* A);

/* ---- Scalings of the stored entries, in place, by real numbers ---- */

/* a_ij := s a_ij */
VOSTREL_API void smat_scale_scalar(smat* A, double s);
/* a_ij := u_i a_ij v_j */
VOSTREL_API void smat_scale(smat* A, const vec* u, const vec* v);
/* a_ij := exp(u_i + v_j) a_ij */
VOSTREL_API void smat_scale_exp(smat* A, const vec* u, const vec* v);
/* a_ij := u_i a_ij */
VOSTREL_API void smat_scale_left(smat* A, const vec* u);
/* a_ij := a_ij + u_i + v_j */
VOSTREL_API void smat_add_r2(smat* A, const vec* u, const vec* v);

/* ---- The diagonal. Rows that do not store theirs are left alone. ---- */

/* A new vector of A's kind, with 0 where nothing is stored. */
VOSTREL_API vec* smat_get_diag(const smat* A);
/* a_ii := s a_ii */
VOSTREL_API void smat_scale_diag(smat* A, double s);
/* a_ii := a_ii + s */
VOSTREL_API void smat_add_diag(smat* A, double s);
/* a_ii := a_ii + alpha v[i - ind], for as many rows from ind as v has entries. */
VOSTREL_API void smat_add_diag_vec(smat* A, const vec* v, int ind, double alpha);
/* A := D A, and the new matrix D^-1, where the real D stores exactly its diagonal. */
VOSTREL_API void smat_scale_diag_matrix(smat* A, const smat* D);
VOSTREL_API smat* smat_invert_diag(const smat* D);

/* ---- Inspection ---- */

/* The stored entries of a square matrix by columns, each column by increasing row. It is valid until the pattern
 * changes. */
typedef struct smat_col_index {
  const smat* A;
  int* col_start; /* column c is the places col_start[c] .. col_start[c + 1] - 1 of the two lists */
  int* row;
  int* pos; /* the entry's position in A->ja and A->a */
} smat_col_index;

VOSTREL_API smat_col_index* smat_col_index_new(const smat* A);
/* Leaves the matrix alone. */
VOSTREL_API void smat_col_index_free(smat_col_index* index);

/* New arrays of the entries a row: of the whole matrix, and of its lower and upper triangle with the diagonal. */
VOSTREL_API perm* smat_get_row_nnzs(const smat* A);
VOSTREL_API perm* smat_get_row_nnzs_L(const smat* A);
VOSTREL_API perm* smat_get_row_nnzs_U(const smat* A);

/* ---- Printing, on standard output ---- */

/* A dense picture, if there are at most 40 columns. */
VOSTREL_API void smat_print(const smat* A);
/* The same under a title line. */
VOSTREL_API void smat_print_named(const smat* A, const char* name);
/* A picture of the stored pattern, if there are at most 90 rows. */
VOSTREL_API void smat_print_structure(const smat* A);
/* The sizes, and the first and last 20 entries of each array. */
VOSTREL_API void smat_print_raw(const smat* A);

VOSTREL_END_C

#endif
