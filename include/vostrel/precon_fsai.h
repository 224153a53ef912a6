/* Factorized sparse approximate inverses, A^-1 ~ Ls^T Ds Ls, of a real symmetric matrix that is stored in full.
 *
 * Ls is unit lower triangular. Its row i lives on a pattern J of earlier columns, and makes row i of Ls A small left of
 * the diagonal. Ds has blocks of order 1 and 2: a pivot whose modulus is below eps pairs its row with the next.
 *
 * Each kind has the operations that precon.h describes, and its apply is its own transpose. Both take
 *   real[0]  r0: the powers of A ignore products of modulus up to r0; 0 after create
 *   real[1]  r1, and
 *   real[2]  r2: a row keeps its r1 (i - first_col[i])^r2 heaviest entries; 1 and 0.5 after create
 *   real[3]  eps; 1e-4 after create, times the power of two of A's largest modulus where that lies beyond 2^+-100
 * The setups use the process-wide records of lsqr.h, so only one may run at a time. */
#ifndef VOSTREL_PRECON_FSAI_H
#define VOSTREL_PRECON_FSAI_H

#include "vostrel/api.h"
#include "vostrel/lsqr.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* Where the pattern of a row comes from. */
enum {
  FSAI_PATTERN_EXPONENT = 0,       /* A^level; level 0 stands for all columns from first_col[i] */
  FSAI_PATTERN_SYMBOLIC = 1,       /* the inverse of A's complete factor */
  FSAI_PATTERN_APPROX_SYMBOLIC = 2 /* the square of that factor */
};

/* How its values are found. The first three make the row of Ls A least, the last two make it zero on J. */
enum {
  FSAI_METHOD_QR = 0,
  FSAI_METHOD_RESTRICTED_LSQR = 1,
  FSAI_METHOD_LSQR = 2,
  FSAI_METHOD_NORMAL_EQUATION = 3, /* not available: ends the process with status 1 */
  FSAI_METHOD_ITERATIVE = 4,
  FSAI_METHOD_DIRECT = 5
};

/* The state of both kinds. The last two members are the caller's, and may be NULL. */
typedef struct precon_fsai_state {
  smat* Ls;
  smat* Ds;
  bitvec* blocks;  /* a clear bit pairs its row with the next; the setup clears those of the pairs that it adds */
  perm* first_col; /* the smallest column of each row's pattern, at most the row itself */
} precon_fsai_state;

/* ---- XFSAI ----
 *   integer[2]  the level; 2 after create
 *   integer[3]  the method; LSQR after create
 *   integer[4]  the pattern; the exponent after create */
VOSTREL_API extern const struct precon xfsai_class;
VOSTREL_API struct precon* precon_xfsai_create(void);
VOSTREL_API struct precon* precon_xfsai_create_param(bitvec* blocks, perm* first_col, int level, int pattern,
                                                     int method, double r0, double r1, double r2, double eps);
VOSTREL_API int precon_xfsai_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_xfsai_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_xfsai_free(struct precon* P);

/* ---- MFSAI: always the exponent pattern and LSQR ----
 *   integer[0]  the level; 2 after create
 *   integer[1]  the method, and
 *   integer[2]  the pattern, which must both be 0
 *   integer[3]  a pivot strategy from 0 to 4, which only names the run in the log */
VOSTREL_API extern const struct precon mfsai_class;
VOSTREL_API struct precon* precon_mfsai_create(void);
VOSTREL_API struct precon* precon_mfsai_create_param(int level, bitvec* blocks, perm* first_col, int strategy,
                                                     int pattern, int method, double r0, double r1, double r2,
                                                     double eps);
VOSTREL_API int precon_mfsai_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_mfsai_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_mfsai_free(struct precon* P);

/* ---- The steps for one row ----
 * `off` is 1 for the second row of a pair, else 0: only the columns below row - off count. */

/* Copies those columns of a row of the symbolic pattern S, but never its last entry, into *J, and returns their number.
 * *J, of *J_prealloc entries, grows as needed. `kind` must be a symbolic one. */
VOSTREL_API unsigned get_row_pat(const smat* S, unsigned row, unsigned off, int** J, unsigned* J_prealloc, int kind);

/* Work space of the order of A. The methods QR and LSQR need the first three, restricted LSQR the last two. */
typedef struct fsai_work {
  perm* col_lst;   /* receives the columns C that the rows J reach, as a sorted list of col_lst->n */
  perm* col_map;   /* the place of each of them in that list */
  bitvec* col_mrk; /* and the same as a set */
  perm* first_col;
  rs_info* rs;
} fsai_work;

/* Assembles the subsystem of a method: A(J, C) for QR and LSQR, or A(J, J), in *B, which has A's rows and room for
 * *B_prealloc entries and grows as needed. For restricted LSQR it fills w->rs instead, and sets *B to A. */
VOSTREL_API void build_B(smat* A, unsigned row, unsigned off, smat** B, unsigned* B_prealloc, const int* J,
                         unsigned J_dim, fsai_work* w, int method);

/* Solves it for x, of length J_dim; an empty subsystem leaves x alone. QR needs B->m * B->n doubles in B_dense_mem, and
 * the two forms of LSQR need the process-wide records. */
VOSTREL_API void solve_B(smat* B, vec* x, vec* b, double* B_dense_mem, int method, fsai_work* w);

VOSTREL_END_C

#endif
