/* Incomplete factorizations P A P^T ~ L D L^T that delay unsafe pivots to the end of the order: ILDLT_STPIV (registry
 * name "ILDLT_SP"), ILDLT_COLPIV ("ILDLT_CP") and ILDLT_WSPIV ("ILDLT_WS").
 *
 * A is symmetric, stored as its upper triangle with every diagonal entry; general storage draws a warning. The three
 * kinds have the same operations, the same factor record and the same slots:
 *
 *   integer[0]  drop_style        QIRA_DROP_DIAGONAL (the default) or QIRA_DROP_INVERSE
 *   integer[1]  max_fill_strat    must be QIRA_FILL_MAX_AVERAGE
 *   integer[2]  small_pivot_mode  a QIRA_SMALL_PIVOT_ value (DELAY)
 *   integer[3]  pivot_2x2_mode    a QIRA_PIVOT_2X2_ value (TRIDIAGONAL)
 *   integer[4]  compens_mode      a QIRA_COMPENSATE_ value (NONE)
 *   integer[7]  receives the entries of L
 *   real[0]     drop_tol          0.001
 *   real[1]     fill_factor       10
 *   real[2]     small_pivot_tol   1e-8
 *   real[3]     pivot_2x2_tol     0.1
 *
 * A dropping style or 2x2 mode that the kind lacks ends the process with status 1. A pivot that is exactly 0 and
 * cannot be delayed becomes -small_pivot_tol, and a singular 2x2 block is never a pivot.
 */
#ifndef VOSTREL_PRECON_ILDLT_PIVOTING_H
#define VOSTREL_PRECON_ILDLT_PIVOTING_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* What becomes of a 1x1 pivot whose modulus is below small_pivot_tol. */
enum { QIRA_SMALL_PIVOT_IGNORE = 0, QIRA_SMALL_PIVOT_PERTURB = 1, QIRA_SMALL_PIVOT_DELAY = 2 };

/* When column k, with entries w, starts a 2x2 pivot. */
enum {
  QIRA_PIVOT_2X2_TRIDIAGONAL = 1, /* with row k + 1, if pivot_2x2_tol |w_k+1|^2 > |w_k| */
  QIRA_PIVOT_2X2_COLUMN = 2,      /* with the row r of its largest entry, if pivot_2x2_tol |w_r| > |w_k| */
  QIRA_PIVOT_2X2_DOMINANCE = 3    /* with row k + 1, by comparing sums of the two columns; real matrices only */
};

/* Compensation adds dropped entries to the diagonal so that M t = A t for a target vector t without zeros. */
enum { QIRA_COMPENSATE_NONE = 0, QIRA_COMPENSATE_TARGET = 1, QIRA_COMPENSATE_EIGENVECTOR = 2 };

/* The factor record, and the state of an object. One that is passed to a factorization starts filled with zeros,
 * apart from perm. */
typedef struct ildlt_stpiv_info {
  vec* D; /* the diagonal of D, by position */
  vec* E; /* at k, the off-diagonal entry of a 2x2 pivot at k and k + 1 */
  /* Row k holds column k of L below the diagonal. Row k of a 2x2 pivot holds pairs (i, l_ik), (2147483647, l_i,k+1),
   * and row k + 1 is empty. */
  smat* L;
  /* In Schur mode the last n_delayed positions are not factored: D and L hold their Schur complement's diagonal and
   * strict upper triangle. */
  unsigned n_delayed;
  bitvec* pivot_2x2;   /* both positions of every 2x2 pivot */
  struct perm* perm;   /* p[row] = position: the proposed order, changed in place; NULL proposes the identity */
  unsigned owns_perm;  /* 1 if the factorization made perm */
  vec* compens_target; /* the caller's */
  vec* work_z;
  vec* work_w;
  /* The rest is ILDLT_STPIV's only: the inertia and log |det| of the accepted pivots (0 for complex values). */
  unsigned n_pos;
  unsigned n_neg;
  double log_det;
  unsigned is_complex;
} ildlt_stpiv_info;

/* ILDLT_STPIV: real or complex symmetric matrices, tridiagonal or dominance pivoting. Besides small pivots it delays
 * real ones below 0.01 in modulus, so it expects a scaled matrix. Where the largest modulus of A lies beyond 2^+-100,
 * that size, and the small_pivot_tol of every kind here, are times its power of two, so that they scale with A. */

VOSTREL_API extern const struct precon ildlt_stpiv_class;
VOSTREL_API struct precon* precon_ildlt_stpiv_create(void);
/* The target and the permutation may be NULL. They stay the caller's, and the setup changes the permutation. */
VOSTREL_API struct precon* precon_ildlt_stpiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode,
                                                           int max_fill_strat, int compens_mode, vec* compens_target,
                                                           perm* p, int is_complex, double drop_tol,
                                                           double small_pivot_tol, double pivot_2x2_tol,
                                                           double fill_factor);
/* Factors A without Schur mode or a bound kappa. Returns the entries of L, and at least 1. */
VOSTREL_API int precon_ildlt_stpiv_setup(struct precon* P, smat* A);
/* x := M^-1 b, which is also M^-T b. A NULL x is created. Returns x. */
VOSTREL_API vec* precon_ildlt_stpiv_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ildlt_stpiv_free(struct precon* P);
/* The record's permutation, not a copy. */
VOSTREL_API perm* precon_ildlt_stpiv_get_perm(struct precon* P);
/* An estimate of the factor's bytes, counting values as real. */
VOSTREL_API double precon_ildlt_stpiv_get_mem(struct precon* P);

/* The factorization itself. If kappa is positive, it also delays a pivot under which the estimated norm of a row of
 * L^-1 would exceed kappa; condest_strategy indexes qira_condest_strat_names, and must be 3 for complex values. With
 * schur_mode the delayed rows stay as a Schur complement, for precon_ildlt_stpiv_fc_split; otherwise they are factored
 * last. What F held, other than perm and compens_target, is overwritten and not released. The process ends with
 * status 7 if L outgrows 32-bit positions. */
VOSTREL_API void precon_ildlt_stpiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat,
                                              int small_pivot_mode, int pivot_2x2_mode, int compens_mode,
                                              vec* compens_target, int condest_strategy, int schur_mode, smat* A,
                                              double drop_tol, double fill_factor, double small_pivot_tol,
                                              double pivot_2x2_tol, double kappa);
/* Cuts a Schur-mode factor down to its first nf positions. *V receives the rest of their columns, L21^T, and *S the
 * upper triangle of the Schur complement; both are new matrices. Returns F. */
VOSTREL_API ildlt_stpiv_info* precon_ildlt_stpiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S);
/* New matrices: L^T with its unit diagonal, and D as an upper triangle. */
VOSTREL_API smat* precon_ildlt_stpiv_get_L(ildlt_stpiv_info* F);
VOSTREL_API smat* precon_ildlt_stpiv_get_D(ildlt_stpiv_info* F);
/* Releases the record and what it owns. The phase is not read. */
VOSTREL_API void precon_ildlt_stpiv_fact_free(ildlt_stpiv_info* F, int phase);

/* Solves with a factor, where P moves entry i to p->p[i] and a NULL p is the identity. A NULL x is created. */
/* x := P^T (L D L^T)^-1 P b */
VOSTREL_API vec* ildlt_stpiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p);
/* y := L^-1 P b */
VOSTREL_API void ildlt_stpiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p);
/* x := P^T L^-T y */
VOSTREL_API vec* ildlt_stpiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p);

/* ILDLT_COLPIV: real matrices, tridiagonal or column pivoting. Only 1x1 pivots are tested against small_pivot_tol and
 * kappa, and the Schur complement is kept whole. The operations are those above. */

VOSTREL_API extern const struct precon ildlt_colpiv_class;
VOSTREL_API struct precon* precon_ildlt_colpiv_create(void);
VOSTREL_API struct precon* precon_ildlt_colpiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode,
                                                            int max_fill_strat, int compens_mode, vec* compens_target,
                                                            perm* p, double drop_tol, double small_pivot_tol,
                                                            double pivot_2x2_tol, double fill_factor);
VOSTREL_API int precon_ildlt_colpiv_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ildlt_colpiv_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ildlt_colpiv_free(struct precon* P);
VOSTREL_API perm* precon_ildlt_colpiv_get_perm(struct precon* P);
VOSTREL_API double precon_ildlt_colpiv_get_mem(struct precon* P);
VOSTREL_API void precon_ildlt_colpiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat,
                                               int small_pivot_mode, int pivot_2x2_mode, int compens_mode,
                                               double drop_tol, double fill_factor, double small_pivot_tol,
                                               double pivot_2x2_tol, double kappa, vec* compens_target, int schur_mode,
                                               smat* A);
VOSTREL_API ildlt_stpiv_info* precon_ildlt_colpiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S);
VOSTREL_API smat* precon_ildlt_colpiv_get_L(ildlt_stpiv_info* F);
VOSTREL_API smat* precon_ildlt_colpiv_get_D(ildlt_stpiv_info* F);
VOSTREL_API void precon_ildlt_colpiv_fact_free(ildlt_stpiv_info* F);
VOSTREL_API vec* ildlt_colpiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p);
VOSTREL_API void ildlt_colpiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p);
VOSTREL_API vec* ildlt_colpiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p);

/* ILDLT_WSPIV: real matrices and 1x1 pivots only, although the tridiagonal and dominance modes are accepted. Rows with
 * small pivots are skipped and come last, in the order they were met. It estimates nothing: kappa has no effect, and
 * inverse-based dropping leaves a diagonal factor. Every factorization prints its permutation on standard output, with
 * the matrices if the order is at most 40. The operations are those above. */

VOSTREL_API extern const struct precon ildlt_wspiv_class;
VOSTREL_API struct precon* precon_ildlt_wspiv_create(void);
VOSTREL_API struct precon* precon_ildlt_wspiv_create_param(int drop_style, int small_pivot_mode, int pivot_2x2_mode,
                                                           int max_fill_strat, int compens_mode, vec* compens_target,
                                                           perm* p, double drop_tol, double small_pivot_tol,
                                                           double pivot_2x2_tol, double fill_factor);
VOSTREL_API int precon_ildlt_wspiv_setup(struct precon* P, smat* A);
VOSTREL_API vec* precon_ildlt_wspiv_apply(vec* x, struct precon* P, vec* b);
VOSTREL_API void precon_ildlt_wspiv_free(struct precon* P);
VOSTREL_API perm* precon_ildlt_wspiv_get_perm(struct precon* P);
VOSTREL_API double precon_ildlt_wspiv_get_mem(struct precon* P);
VOSTREL_API void precon_ildlt_wspiv_factorize(ildlt_stpiv_info* F, int drop_style, int max_fill_strat,
                                              int small_pivot_mode, int pivot_2x2_mode, int compens_mode,
                                              double drop_tol, double fill_factor, double small_pivot_tol,
                                              double pivot_2x2_tol, double kappa, vec* compens_target, int schur_mode,
                                              smat* A);
VOSTREL_API ildlt_stpiv_info* precon_ildlt_wspiv_fc_split(ildlt_stpiv_info* F, unsigned nf, smat** V, smat** S);
VOSTREL_API smat* precon_ildlt_wspiv_get_L(ildlt_stpiv_info* F);
VOSTREL_API smat* precon_ildlt_wspiv_get_D(ildlt_stpiv_info* F);
VOSTREL_API void precon_ildlt_wspiv_fact_free(ildlt_stpiv_info* F);
VOSTREL_API vec* ildlt_wspiv_fw_bw_solve_ldlt(ildlt_stpiv_info* F, vec* x, vec* b, perm* p);
VOSTREL_API void ildlt_wspiv_fw_solve_l(ildlt_stpiv_info* F, vec* y, vec* b, perm* p);
VOSTREL_API vec* ildlt_wspiv_bw_solve_lt(ildlt_stpiv_info* F, vec* x, vec* y, perm* p);

VOSTREL_END_C

#endif
