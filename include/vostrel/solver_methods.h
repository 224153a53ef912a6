/* The iterative methods for A x = b: the Krylov methods and Gauss-Seidel.
 *
 * Each has an entry of the type solver_fn, which the solver object calls. Most Krylov methods also have one that ends
 * in _param, with these arguments:
 *   x           the start vector on entry, the last iterate on return; a start whose residual is not finite is
 *               replaced by 0
 *   best        NULL, or receives the iterate with the smallest residual, once a step has been completed
 *   P           the preconditioner M, or NULL
 *   max_iters   the iteration limit
 *   no_improve  the run ends after more than this many steps in a row without a new smallest residual
 *   sc          the stopping criterion, one of QIRA_SC_*
 *   S           NULL, or the record: see below
 * The short entries use no best, no_improve = maxiter and QIRA_SC_RELATIVE.
 *
 * The result is the number of the step in which the run ended, whether it converged, stagnated or broke down: look at
 * S->relres to tell. A breakdown leaves x at the last sound iterate. Only SQMR takes complex values.
 *
 * The record. Every method given an S, solver_solve's among them, ends by measuring the x that it returns: S->relres is
 * |b - A x|_2 / |b|_2 (|b - A x|_2 if b = 0), computed once with A as given, with A x carried to about twice the
 * working precision, and free of the scale of A and b from the smallest to the largest double; it is not the figure
 * that the method steered by, which may have drifted from it, or be another one (GMRES's M^-1 r). S->iterations is the
 * result. Where a method claims to have met the relative criterion and the measure is above tol, it starts afresh from
 * x, asked for as much less as the measure was above, up to three times while its steps last, and keeps the better x;
 * S->iterations then counts every step. The claim stands if the measure ends at most 10 times tol. The measure costs
 * one product with A a run. Without an S a method runs as it is, with no measure. */
#ifndef VOSTREL_SOLVER_METHODS_H
#define VOSTREL_SOLVER_METHODS_H

#include "vostrel/api.h"
#include "vostrel/linop.h"
#include "vostrel/solver.h"

VOSTREL_BEGIN_C

enum {
  QIRA_SC_RELATIVE = 0, /* |r| / |b| < tol, where |b| = 0 counts as 1 */
  QIRA_SC_ABSOLUTE = 1, /* |r| < tol */
  QIRA_SC_REDUCTION = 2 /* |r| < tol |r0| */
};
/* The names of the three criteria. */
VOSTREL_API extern const char* const qira_sc_names[3];

/* ---- Symmetric positive definite A and M ---- */

/* Conjugate gradients. It takes at most max_iters - 1 steps, and then returns max_iters. */
VOSTREL_API int solve_pcg_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                int no_improve, int sc, solver* S, double tol);
VOSTREL_API solver_fn solve_pcg;
/* The same recurrences while |r| > eps |b|, for at most maxiter steps. Returns the steps taken, which may be 0. */
VOSTREL_API solver_fn solve_pcg2;

/* ---- Symmetric indefinite A ---- */

/* Symmetric QMR, for real or complex symmetric A and M. It first tries x = M^-1 b and returns 0 if that meets the
 * criterion, or if max_iters is 0. A start that is worse than 0 is replaced by 0. The run stagnates when no_improve of
 * the last 25 steps left the residual almost unchanged. best receives the final x.
 *
 * *status is 0 on convergence, -100 at the limit (the result is then max_iters + 1), -101 on stagnation, or where S is
 * given and the measure belies the convergence, -102 for a zero denominator or a residual that is not finite, and -103
 * when r^T M^-1 r = 0. */
VOSTREL_API int solve_sqmr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                 int no_improve, int* status, int sc, solver* S, double tol);
/* Runs it with no_improve = 5. */
VOSTREL_API solver_fn solve_sqmr;

/* A variant that replaces x by M^-1 (b - A x), unless it meets the criterion, and tests the residual of the underlying
 * conjugate-gradient iterate. It takes at most max_iters - 1 steps. *status is 0 on convergence, 2 when r^T M^-1 r = 0,
 * and 1 for any other failure. */
VOSTREL_API int solve_sqmr_param_drumo(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                       int no_improve, int* status, int sc, solver* S, double tol);
/* A real variant with M on the right. It tests the same residual, and returns max_iters + 1 at the limit. */
VOSTREL_API int solve_sqmr_right_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                       int no_improve, int sc, solver* S, double tol);
/* A variant for any operator, without a test for stagnation. It reads neither best nor limit. It multiplies by A once
 * before its steps, to bring the run near the scale of 1 where A is far from it. */
VOSTREL_API int solve_sqmr_lo_param(const linop* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                    int limit, int sc, solver* S, double tol);

/* SYMMLQ for (A - shift I) x = b, and MINRES, with a positive definite M. Both start from x = 0, and stop when the
 * residual is at most rtol times that of x = 0, in the norm that M^-1 induces, so that scaling A or b changes no step.
 * They return their iteration count, and log one of the texts of their table as the reason for stopping. Before the
 * first step MINRES tests A and M for symmetry, and both test M for definiteness: a refusal leaves x = 0, and S then
 * holds 0 steps and a relres of 1. A value that is not finite in b, or met in a step, ends a run as a breakdown, before
 * x takes it, with a line of its own in the log. MINRES takes no step with a maxiter of 0. */
VOSTREL_API int solve_symmlq_shift(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, solver* S,
                                   double rtol, double shift);
VOSTREL_API solver_fn solve_symmlq;
VOSTREL_API solver_fn solve_minres;
VOSTREL_API extern const char* const symmlq_msg[10];
VOSTREL_API extern const char* const minres_msg[10];

/* ---- General A ---- */

/* BiCGSTAB with M on the right, tested at each half step. It returns max_iters + 1 at the limit. */
VOSTREL_API int solve_bicgstab_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                     int no_improve, int sc, solver* S, double tol);
VOSTREL_API solver_fn solve_bicgstab;

/* QMR without look-ahead, with M on the left. P must have a transposed solve. It returns max_iters + 1 at the limit. */
VOSTREL_API int solve_qmr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                int no_improve, int sc, solver* S, double tol);
VOSTREL_API solver_fn solve_qmr;
/* Not available: it logs an error and ends the process with status 1. */
VOSTREL_API solver_fn solve_qmrpack;

/* Restarted GMRES with M on the left: it tests M^-1 r against M^-1 b. The run stagnates when no_improve of the last 5
 * steps left that residual almost unchanged. It returns max_iters at the limit. */
VOSTREL_API int solve_gmres_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                  int no_improve, int sc, int restart, solver* S, double tol);
/* Runs it with restart = 100. */
VOSTREL_API solver_fn solve_gmres;

/* GMRES with M on the right, which keeps 20 approximate eigenvectors at each restart; restart must be larger than
 * that. It has no test for stagnation, and returns the steps taken. Mind the order of the arguments. */
VOSTREL_API int do_gmresdr(const smat* A, struct precon* P, const vec* b, vec* x, vec* best, int max_iters,
                           int no_improve, int sc, int restart, solver* S, double tol);
/* Both run it with restart = 50 and QIRA_SC_RELATIVE; the first ignores its no_improve, sc and restart. */
VOSTREL_API int solve_gmresdr_param(const smat* A, vec* x, vec* best, const vec* b, struct precon* P, int max_iters,
                                    int no_improve, int sc, int restart, solver* S, double tol);
VOSTREL_API solver_fn solve_gmresdr;

/* ---- Gauss-Seidel, in place. Every row must store a nonzero diagonal entry. ---- */

/* One forward sweep over a general matrix: all rows, or the rows from .. to - 1. */
VOSTREL_API void gs_iter(const smat* A, vec* x, const vec* b);
VOSTREL_API void gs_iter_from_to(const smat* A, vec* x, const vec* b, int from, int to);
/* A forward and a backward sweep. A may be stored as symmetric. */
VOSTREL_API void sgs_iter(const smat* A, vec* x, const vec* b);
/* Forward sweeps until |b - A x| <= eps: at least one, at most maxiter. It prints a line for each on standard output,
 * returns their number, and does not use P. eps is absolute, so S holds the measure but starts nothing afresh. A row
 * without a nonzero diagonal entry is refused with an error in the log: no sweep is made, and the result is 0. A
 * residual that is not finite, from the start or after a sweep, ends the run and leaves the x before it. */
VOSTREL_API solver_fn solve_gs;

/* ---- The optimizer's callback ---- */

/* Decides in place of the criterion when solve_sqmr_param and BiCGSTAB stop: a nonzero result ends the run. It gets
 * |b|, |r|, the n entries of x and r, and the step, which is 0 for SQMR's first try. */
typedef int (*ipopt_callback)(double bnorm, double rnorm, int n, double* x, double* r, int iter);

/* The process-wide callback, at first NULL, and its setter. */
VOSTREL_API extern ipopt_callback IpoptFunction;
VOSTREL_API void SetIpoptCallbackFunction(ipopt_callback callback);
/* For other languages; both return 1. *flag := 1 when a callback is set, else 0. */
VOSTREL_API int ipopt_test_function_(int* flag);
/* *stop := the answer of the callback, which must be set. */
VOSTREL_API int ipopt_terminate_(const int* n, double* x, double* r, const int* iter, const double* bnorm,
                                 const double* rnorm, int* stop);

/* Writes v to a text file, one value a line; with complex_values, the real parts and then the imaginary parts.
 * Returns 1, or logs an error and returns 0. */
VOSTREL_API int vec_save_debug(const vec* v, int complex_values, const char* file_name);

VOSTREL_END_C

#endif
