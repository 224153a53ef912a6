/* LSQR (Paige and Saunders): min |A x - b|^2 + damp^2 |x|^2, for a sparse matrix of any shape or a part of one. */
#ifndef VOSTREL_LSQR_H
#define VOSTREL_LSQR_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

/* The two records have no typedef, because there are variables of the same names. */
struct lsqr_param {
  double damp;   /* at first 0 */
  double atol;   /* the relative error in A, at first 1e-8 */
  double btol;   /* the relative error in b, at first 1e-8 */
  double conlim; /* stop when the condition exceeds this; at first 0, which means no limit */
  int itnlim;    /* the iteration limit, at first 50 */
  int verbose;   /* print a report on standard output; at first 1 */
};

/* Why a run ended. */
enum {
  LSQR_ZERO_IS_SOLUTION = 0, /* also when itnlim allows no step */
  LSQR_SMALL_RESIDUAL = 1,   /* by atol and btol */
  LSQR_LEAST_SQUARES = 2,    /* A^T r is small, by atol */
  LSQR_CONDITION_LIMIT = 3,
  LSQR_SMALL_RESIDUAL_AT_EPS = 4, /* the last three again, with machine precision for the tolerances */
  LSQR_LEAST_SQUARES_AT_EPS = 5,
  LSQR_CONDITION_LIMIT_AT_EPS = 6,
  LSQR_ITERATION_LIMIT = 7,
  LSQR_NOT_FINITE = 8 /* a value of A, b or damp is NaN or infinite, or atol, btol or conlim is NaN: x = 0, and no
                         step is taken */
};

/* The norms are estimates. */
struct lsqr_output {
  int istop;     /* one of LSQR_* */
  int itn;       /* the steps taken */
  double r1norm; /* |b - A x|; negative if rounding made its square so */
  double r2norm; /* sqrt(|b - A x|^2 + damp^2 |x|^2) */
  double anorm;  /* the Frobenius norm of [A; damp I] */
  double acond;  /* and its condition */
  double arnorm; /* |A^T r - damp^2 x| */
  double xnorm;
  /* If this is not NULL on entry, a new vector takes its place, with the diagonal of (A^T A + damp^2 I)^-1. What was
   * there before is the caller's to release. */
  vec* var;
};

/* The pair that the setups of XFSAI and MFSAI create and release; NULL outside them. */
VOSTREL_API extern struct lsqr_param* lsqr_param;
VOSTREL_API extern struct lsqr_output* lsqr_output;

/* Creates a pair with the defaults. */
VOSTREL_API void lsqr_init(struct lsqr_param** param, struct lsqr_output** output);
/* Releases a pair, and output->var. */
VOSTREL_API void lsqr_free(struct lsqr_param* param, struct lsqr_output* output);

/* Solves with A, or with A^T if trans is not 0, starting from x = 0. A and b scaled by powers of two take the same
 * steps to the same reason, wherever their norms lie among the doubles. */
VOSTREL_API void lsqr(const smat* A, int trans, vec* x, const vec* b, const struct lsqr_param* param,
                      struct lsqr_output* output);

/* ---- The submatrix A(R, C) of a real general matrix, which is never copied ---- */

typedef struct rs_info {
  bitvec* col_mrk;  /* the columns C */
  perm* col_map;    /* the place of each of them among the unknowns */
  unsigned col_lo;  /* the smallest of them */
  unsigned col_hi;  /* and the largest */
  unsigned col_cnt; /* and their number */
  bitvec* row_mrk;  /* the rows R */
  perm* row_lst;    /* the same as a list of row_lst->n, in the order of the right-hand side */
  perm* row_map;    /* the place of each of them in that list */
  unsigned row_lo;  /* for whoever fills the record: a lower bound of R */
  unsigned cur_row; /* and the row of A that it serves */
} rs_info;

/* A record for a matrix of order n, without marks. The caller fills it. */
VOSTREL_API rs_info* rs_info_new(unsigned n);
VOSTREL_API void rs_info_free(rs_info* rs);
/* Does nothing, and returns 1. */
VOSTREL_API int rs_info_setup(void);

/* y := alpha A(R, C) x + beta y, and the same with the transpose. A NULL y is created; with beta = 0, y is not read. */
VOSTREL_API vec* smat_gemv_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta);
VOSTREL_API vec* smat_gemv_trans_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta);

/* lsqr for A(R, C). With trans, that must be square. */
VOSTREL_API void lsqr_rs(const smat* A, int trans, vec* x, const vec* b, const struct lsqr_param* param,
                         struct lsqr_output* output, const rs_info* rs);

VOSTREL_END_C

#endif
