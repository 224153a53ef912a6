/* A real triangular factorization in three parts, and its solves. */
#ifndef VOSTREL_LDU_H
#define VOSTREL_LDU_H

#include "vostrel/api.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* Any part may be NULL. The record owns those that it has. */
typedef struct ldu {
  smat* L; /* the strictly lower part S by columns: row j holds column j */
  smat* U; /* the strictly upper part V by rows */
  vec* D;
} ldu;

/* The parts for ldu_to_smat, which may be added. */
enum { LDU_LOWER = 1, LDU_DIAGONAL = 2, LDU_UPPER = 4 };

/* A record without parts. */
VOSTREL_API ldu* ldu_new(void);
/* The parts of an m x n matrix, with room for nnz entries in each triangle. D is uninitialised. */
VOSTREL_API ldu* ldu_new_dim(int m, int n, int nnz);
VOSTREL_API void ldu_free(ldu* F);

/* Splits a general matrix with sorted rows into its parts, or only into L. A diagonal entry that is not stored is 0. */
VOSTREL_API ldu* smat_to_ldu(const smat* A, int lower_only);
/* The chosen parts joined into a new general matrix. */
VOSTREL_API smat* ldu_to_smat(const ldu* F, int parts);

/* The solves return x, which may be b. They do not test D for zeros. */

/* (I + S) (D + V) x = b */
VOSTREL_API vec* ldu_fw_bw_solve_ldu(const ldu* F, vec* x, const vec* b);
/* (I + S) D (I + S)^T x = b, under two names. */
VOSTREL_API vec* ldu_fw_bw_solve_ldlt(const ldu* F, vec* x, const vec* b);
VOSTREL_API vec* ldu_fw_bw_solve_ldlt_V1(const ldu* F, vec* x, const vec* b);
/* (D + S) D^-1 (D + S)^T x = b */
VOSTREL_API vec* ldu_fw_bw_solve_udut(const ldu* F, vec* x, const vec* b);

/* A dense picture on standard output, if L has at most 40 rows. */
VOSTREL_API void ldu_print(const ldu* F);

VOSTREL_END_C

#endif
