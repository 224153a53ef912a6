/* Algebraic multilevel methods for real matrices that are stored in full, with every diagonal entry:
 *   AML     eliminates an independent set of unknowns on each level;
 *   AMG     is classical multigrid, with the coarsening of Ruge and Stueben;
 *   SMAGGR  is smoothed aggregation.
 *
 * Create a hierarchy, change its fields, set it up, run any number of cycles, and free it. The matrix stays the
 * caller's and must outlive it. The coarsest level is factorized through direct.h. A cycle improves the x it is given.
 */
#ifndef VOSTREL_MULTILEVEL_H
#define VOSTREL_MULTILEVEL_H

#include "vostrel/api.h"
#include "vostrel/direct.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* AML's choices, each with the table of their names. */
enum { PROJECTION_GALERKIN = 0, PROJECTION_LEFT_SCHUR = 1 };
VOSTREL_API extern const char* const projection_str[2];
enum { COARSENING_IS_GREEDY = 0, COARSENING_BLOCK_IS = 1 };
VOSTREL_API extern const char* const coarsening_str[2];
enum { AFF_INVERSION_DIAG = 0 };
VOSTREL_API extern const char* const aff_inversion_str[1];
enum { SMOOTHING_NONE = 0, SMOOTHING_ILUT = 1, SMOOTHING_GS = 2 };
VOSTREL_API extern const char* const smoothing_str[3];
/* The first adds a coarse correction to x. The second replaces x by a block LU solve, so only post-smoothing counts. */
enum { CORRECTION_AMG = 0, CORRECTION_ML_LU = 1 };
VOSTREL_API extern const char* const correction_str[2];

/* A threshold t calls a_ij weak when a_ij^2 < t |a_ii a_jj|. */
typedef struct aml_param {
  unsigned projection_method;    /* AML */
  double sparsify_fact;          /* AML: drops weak entries of coarse matrices; SMAGGR: the threshold of level 0 */
  double sparsify_base;          /* SMAGGR: multiplies the threshold from level to level */
  double omega;                  /* SMAGGR: damps the Jacobi step that smooths the prolongation */
  double strong_pos;             /* AMG: a positive or negative coupling is strong above this fraction */
  double strong_neg;             /*      of the row's largest negative entry */
  unsigned coarsening_method;    /* AML */
  unsigned coarsening_bis_bsize; /* AML: the largest block of COARSENING_BLOCK_IS */
  unsigned aff_inversion_method; /* AML */
  unsigned smoothing_method;     /* AML */
  unsigned pre_smooth;           /* AML and SMAGGR: the sweeps before */
  unsigned pst_smooth;           /* and after the coarse correction */
  double ilut_thresh;            /* AML: the drop tolerance */
  unsigned ilut_fill;            /* and the fill of SMOOTHING_ILUT */
  unsigned correction_method;    /* AML */
} aml_param;

/* F stands for the points that a level keeps to itself, C for those of the next. Unused members are NULL. */
typedef struct aml_level {
  smat* A;   /* AML stores it permuted */
  smat* R;   /* the restriction */
  smat* P;   /* the prolongation */
  smat* P_f; /* its F rows */
  struct precon* smoother;
  double threshold;
  unsigned coarse_size;
  struct perm* perm; /* numbers the F points first */
  smat *A_ff, *A_fc, *A_cf, *A_cc;
  smat* A_ff_inv;
  direct_factorization* factorization; /* on the coarsest level */
  aml_param* param;
} aml_level;

/* Only the three constructors below may make one. */
typedef struct aml_hierarchy {
  aml_level** levels; /* the finest first */
  unsigned num_levels;
  unsigned max_levels;
  unsigned coarse_size; /* a level of at most this many rows is the coarsest */
  aml_param* param;
} aml_hierarchy;

/* ---- AML ---- */

/* At most 5 levels down to 100 rows, with a greedy independent set, the Galerkin product, sparsify_fact 1e-4,
 * CORRECTION_ML_LU, and no sweeps of ILUT(30, 0.001). */
VOSTREL_API aml_hierarchy* aml_new(void);
/* Returns 1, or logs an error and returns 0 for an unknown coarsening, inversion or projection, or for a matrix without
 * values or with a row start or a column outside it. */
VOSTREL_API int aml_setup(aml_hierarchy* H, smat* A);
/* One cycle, from the finest level or from the given one. */
VOSTREL_API void aml_solve(aml_hierarchy* H, vec* x, vec* b);
VOSTREL_API void aml_solve_rec(aml_hierarchy* H, int level, vec* x, vec* b);
VOSTREL_API void aml_free(aml_hierarchy* H);
/* Logs the parameters. */
VOSTREL_API void aml_param_print(const aml_hierarchy* H);
/* Builds a hierarchy with Gauss-Seidel smoothing, runs a single cycle, and releases it. Returns 1. */
VOSTREL_API int solve_aml(smat* A, vec* x, vec* b);
/* Sweeps of one of SMOOTHING_* on the level's matrix. */
VOSTREL_API void smoothing(const aml_level* level, vec* x, const vec* b, unsigned method, unsigned sweeps);

/* ---- AMG and SMAGGR ----
 * bs is the number of unknowns of a point, which are consecutive and stay together. A cycle returns the norm of the
 * residual after its pre-smoothing, or 0 on the coarsest level. The solves run cycles until that norm is at most tol,
 * at least one and at most max_iters, and return their number. They return 0, with an error in the log, for a tol
 * that is not a number, and for a residual that is not finite, as a value of A or b that is not makes it: x is then as
 * it was given, or as the cycle that gave that residual left it. */

/* At most 4 levels down to 200 points, with strong_pos 0.5 and strong_neg 0.25. It smooths by five steps of GMRES, so a
 * cycle is not quite linear in b. The pattern of A must be symmetric. */
VOSTREL_API aml_hierarchy* amg_new(void);
VOSTREL_API void amg_setup_matrix(aml_hierarchy* H, smat* A, unsigned bs);
VOSTREL_API double amg_solve_rec(aml_hierarchy* H, int level, vec* x, vec* b);
VOSTREL_API int amg_solve(aml_hierarchy* H, vec* x, vec* b, int max_iters, double tol);
VOSTREL_API void amg_free(aml_hierarchy* H);

/* At most 5 levels down to 10000 rows, with sparsify_fact 0.08, sparsify_base 0.5, omega 2/3, and two symmetric
 * Gauss-Seidel sweeps before and after. All couplings of a Laplacian are weak at 0.08, so lower sparsify_fact for
 * one. The rate of a cycle worsens with each level: with many levels, use it as a preconditioner. */
VOSTREL_API aml_hierarchy* smaggr_new(void);
VOSTREL_API void smaggr_setup_matrix(aml_hierarchy* H, smat* A, unsigned bs);
VOSTREL_API double smaggr_solve_rec(aml_hierarchy* H, int level, vec* x, vec* b);
VOSTREL_API int smaggr_solve(aml_hierarchy* H, vec* x, vec* b, int max_iters, double tol);
VOSTREL_API void smaggr_free(aml_hierarchy* H);

/* A hook for dumps of the levels. It does nothing. */
VOSTREL_API void save_level_mat(const smat* A, const char* format, int level);

/* ---- Coarsening. All results are new. ---- */

enum { AML_UNDECIDED = -1, AML_F_POINT = -2, AML_C_POINT = -3 };

/* The state of each point after the first pass of Ruge and Stueben. Every entry is a connection, whatever theta. */
VOSTREL_API perm* aml_coarsen_rs(const smat* A, double theta);
/* Numbers the F points first, and counts the C points in *nc. The second form has bs unknowns to a point. */
VOSTREL_API perm* aml_get_coarsening_permutation(const perm* state, unsigned* nc);
VOSTREL_API perm* aml_get_block_coarsening_permutation(const perm* state, unsigned* nc, unsigned bs);
/* Lists the C points. */
VOSTREL_API perm* aml_get_coarse_set(const perm* state);
/* The largest modulus of a negative entry in each column, and in each row; 0 where there is none. */
VOSTREL_API vec* neg_col_inf_norms(const smat* A);
VOSTREL_API vec* neg_row_inf_norms(const smat* A);

/* ---- Interpolation: the F rows of a prolongation, from the C points that are strong relative to d ---- */

/* Spreads the sum of a row's negative entries over the strong ones, and adds the positive ones to the diagonal. If one
 * of these is strong, they are left out, and it has the weight 0. */
VOSTREL_API smat* rs_standard_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, double theta_neg,
                                            double theta_pos);
/* Weights in proportion to the strong negative entries, which add up to 1. */
VOSTREL_API smat* exact_constant_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, double theta);
/* The standard form for blocks of order bs, whose strength is their infinity norm; d has one entry a block row. A row
 * without a strong block uses all of them. */
VOSTREL_API smat* amg_block_interpolation(const smat* A_ff, const smat* A_fc, const vec* d, unsigned bs, double theta);

/* ---- Aggregation (Vanek, Mandel and Brezina) ---- */

/* The aggregate of each unknown, with the threshold eps. *count receives their number. */
VOSTREL_API perm* aml_aggregate_vmb(const smat* A, unsigned* count, double eps);
/* The matrix with a 1, or an identity of order bs, in column aggregates[i] of row i. */
VOSTREL_API smat* aml_build_tentative_prolong(unsigned n, unsigned count, const perm* aggregates);
VOSTREL_API smat* aml_build_tentative_block_prolong(unsigned n, unsigned count, const perm* aggregates, unsigned bs);
/* (I - omega D^-1 S) P0, where S is A without its weak entries and D is its diagonal. */
VOSTREL_API smat* aml_build_aggregate_vmb_prolong(const smat* A, const smat* P0, double eps, double omega);

VOSTREL_END_C

#endif
