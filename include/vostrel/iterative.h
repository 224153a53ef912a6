/* The iterative mode, which the solver entry runs when iparam(32) is 1, and which can also be called directly.
 *
 * It keeps one preconditioner for the whole process: phases 11, 12 and 13 build it, 22 and 23 renew it for new values,
 * 13, 23 and 33 solve with it, and -1 releases it. A kept preconditioner that was built for another order, value type
 * or kind is built anew; phase 33 without any runs unpreconditioned. Calls must not overlap.
 *
 * MILDLT hands its last level to the direct solver, on OMP_NUM_THREADS threads, or on the team that a parallel
 * region would get if that is not set. If that solver fails, or memory runs out, the call returns -4 or -2 and the
 * kept preconditioner is released; the caller's arrays keep what they held, and x an iterate.
 */
#ifndef VOSTREL_ITERATIVE_H
#define VOSTREL_ITERATIVE_H

#include <stdint.h>

#include "vostrel/api.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* The methods. Only SQMR takes complex values; it and PCG expect a symmetric matrix. */
enum {
  QIRA_SOLVER_PCG = 0,
  QIRA_SOLVER_BICGSTAB = 1,
  QIRA_SOLVER_GMRES = 2,
  QIRA_SOLVER_GMRESDR = 3,
  QIRA_SOLVER_QMR = 4,
  QIRA_SOLVER_SQMR = 5
};

/* The preconditioners. Only DIAG, MILDLT and MPS_DIAG take complex values. */
enum {
  QIRA_PRECON_NONE = 0,
  QIRA_PRECON_DIAG = 1,
  QIRA_PRECON_ILDLT_BK = 2,
  QIRA_PRECON_ILDLT_PM = 3,
  QIRA_PRECON_MILDLT = 5,
  QIRA_PRECON_AUGBLOCK = 6,
  QIRA_PRECON_ILUT = 8,
  QIRA_PRECON_ILUC = 9,
  QIRA_PRECON_MPS_DIAG = 11
};

/* The settings. The values in brackets are those of InitQiraPars. */
typedef struct qira_pars {
  int solver_type;              /* a QIRA_SOLVER_ value (SQMR) */
  int max_iters;                /* (190) */
  int max_iters_no_improvement; /* (25); a solve with BiCGSTAB sets it to 20000 */
  int restart;                  /* of GMRES (100) */
  double tolerance;             /* (1e-6) */
  int stopping_criterion;       /* an index into qira_sc_names (0) */
  int reserved_option_1;
  int reserved_option_2;
  int precon_type;           /* a QIRA_PRECON_ value (MILDLT) */
  double drop_tol;           /* of every incomplete factorization (0.01) */
  int condest_strategy;      /* MILDLT: an index into qira_condest_strat_names (3) */
  double bk_pivot_2x2;       /* ILDLT_BK: 1 allows 2x2 pivots (1) */
  double kappa;              /* MILDLT: the bound on the norm of L^-1 (50) */
  int max_levels;            /* MILDLT (10) */
  int min_level_size;        /* MILDLT: a level of at most this order is solved directly (5000) */
  double fill_factor;        /* of every incomplete factorization (4) */
  double schur_sparsify_tol; /* MILDLT (0.01) */
  double small_pivot_tol;    /* MILDLT (1e-8) */
  double pivot_2x2_tol;      /* MILDLT (0.616) */
  int fill_max_mode;         /* must be 0 */
  int verbosity;             /* above 0, the log receives every message; otherwise none (2) */
  struct perm* perm;         /* owned, and released by FreeQiraPars (NULL) */
  void* buffer;              /* likewise */
  int* iparam;               /* MILDLT: the caller's arrays for the direct solver, or NULL (not written) */
  double* dparam;
  int level_preorder; /* MILDLT: an index into qira_preorder_style_names (3) */
} qira_pars;

/* What a solve reports. With a verbosity of 0 or less only memory_kb is written. */
typedef struct qira_info {
  int iterations;
  double relative_residual;
  int64_t reserved_1;
  int64_t factor_nnz; /* ILDLT_PM only */
  int64_t reserved_2;
  double memory_kb; /* an estimate of the working memory */
} qira_info;

/* The records that the solver entry fills and passes, and the kept preconditioner, or NULL. */
VOSTREL_API extern qira_pars qiraPars;
VOSTREL_API extern qira_info qiraInfo;
VOSTREL_API extern struct precon* precon;

/* Writes the defaults. A mode other than 0 asks for the tolerance 1e-11 and no dropping, and leaves the choice of a
 * preconditioner and of condest_strategy to the caller. Returns 1. */
VOSTREL_API int InitQiraPars(int mode, qira_pars* pars);

/* Stores each argument in the field of its name, and fill in fill_factor. Returns 1. */
VOSTREL_API int SetQiraPars(qira_pars* pars, int solver_type, int max_iters, int max_iters_no_improvement, int restart,
                            int stopping_criterion, int reserved_option_1, int reserved_option_2, int precon_type,
                            int fill, int fill_max_mode, int verbosity, double tolerance, double drop_tol);

/* Releases and clears perm and buffer. Returns 1. */
VOSTREL_API int FreeQiraPars(qira_pars* pars);

/* Runs one phase for a matrix in the solver entry's 1-based compressed rows: all of it for mtype 11, the upper triangle
 * for 2, -2 and 6. The selector is not read.
 *
 * A solve starts from x, or from 0 if x is of no use. It leaves the best iterate there, and with solution_to_b = 1
 * also in b. It writes the step count into *iterations, and into *residual the relative residual of that iterate,
 * ||b - A x||_2 / ||b||_2 with the caller's matrix (||b - A x||_2 if b = 0), computed with a scaling that no factor on
 * A and b changes; and *info unless that is NULL. With the relative criterion, where a method claims to have converged
 * and that residual is above the tolerance, the method starts afresh from the best iterate, up to three times while
 * steps are left, asked for as much less as the residual was above; the claim is taken only if the residual then is
 * at most 10 times the tolerance. A callback set with SetIpoptCallbackFunction, a max_iters of 0 and the other
 * criteria leave the judgement to the method.
 *
 * Building MILDLT writes *perturbed, *positives, *negatives, *log_det and *factor_nnz. If n exceeds min_level_size,
 * these are estimates, and a count of negatives between 0.999 and 1.0005 times *expected_negatives is reported as that.
 *
 * Returns 0, or
 *     -1  refused, with a line on standard output: an inconsistent matrix, or a setting that is unknown or does not
 *         suit the matrix
 *     -2  memory ran out, or a factor outgrew 32-bit positions
 *     -4  the preconditioner's setup failed, or the direct solver on its last level did
 *     -7  another stop of the toolkit
 *   -100  the iteration limit was reached
 *   -101  the residual stopped improving, or only the method's own measure of it met a relative tolerance: the true
 *         one exceeds ten times that
 *   -102  a zero denominator, or a residual that is not finite
 *   -103  rho, the product on which the recurrence rests, became zero
 */
VOSTREL_API int IterativeQiraScalar(int selector, qira_pars* pars, int n, int is_complex, int mtype, int* ia, int* ja,
                                    double* a, double* b, int phase, int solution_to_b, double* x, qira_info* info,
                                    int* expected_negatives, int* perturbed, int* positives, int* negatives,
                                    double* log_det, int* factor_nnz, double* residual, int* iterations);

VOSTREL_END_C

#endif
