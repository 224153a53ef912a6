/* The solver object: an iterative method chosen by name, with its tolerance, its limit and its preconditioner.
 *
 *   solver* S = solver_new("GMRES");
 *   solver_set_precon(S, P);
 *   solver_solve(S, A, x, b);
 *   printf("%d steps, residual %e\n", S->iterations, S->relres);
 *   solver_free(S);
 *
 * The residual is that of the x returned, measured once at the end of the run. The methods themselves are in
 * solver_methods.h. */
#ifndef VOSTREL_SOLVER_H
#define VOSTREL_SOLVER_H

#include "vostrel/api.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

struct precon;
struct solver;

/* The form that all methods share. x is the start vector on entry and the solution on return. P and S may be NULL.
 * The result is the method's step count. */
typedef int solver_fn(const smat* A, vec* x, const vec* b, struct precon* P, int maxiter, struct solver* S, double eps);

typedef struct solver_method {
  char name[32];
  solver_fn* solve;
} solver_method;

/* GS, BICGSTAB, QMR, SQMR, QMRPACK, PCG, PCG2, GMRES, GMRESDR, SYMMLQ and MINRES, in this order. */
VOSTREL_API extern const solver_method methods[11];

typedef struct solver {
  solver_fn* solve;
  void* param; /* the caller's; no method reads it */
  const solver_method* method;
  struct precon* precon; /* the caller's, or NULL */
  double epsilon;        /* the tolerance, at first 1e-8 */
  int maxiter;           /* the iteration limit, at first 100 */
  double relres;         /* the last run's |b - A x| / |b|, measured with A at the end (see solver_methods.h) */
  int iterations;        /* and its step count */
  vec* history;          /* NULL, or owned by the object */
} solver;

/* A solver for the method of that name, in any letter case. An unknown name, or NULL, logs an error and selects
 * BICGSTAB. */
VOSTREL_API solver* solver_new(const char* name);
/* Releases the object and its history, but not the preconditioner. */
VOSTREL_API void solver_free(solver* S);

/* Returns the method's index in methods plus 1, or 0 for an unknown name or NULL, which changes nothing. */
VOSTREL_API int solver_set_method_by_name(solver* S, const char* name);
/* Each sets the field of its name. */
VOSTREL_API void solver_set_maxiter(solver* S, int maxiter);
VOSTREL_API void solver_set_epsilon(solver* S, double epsilon);
VOSTREL_API void solver_set_precon(solver* S, struct precon* P);
VOSTREL_API void solver_set_param(solver* S, void* param);
/* Replaces the history by maxiter zeros, and returns it. A run sets its length to the step count; no method records
 * anything in it. */
VOSTREL_API vec* solver_set_residual_history(solver* S);

/* Runs the method on A x = b from the given x, and returns its step count. S then holds it, and the true relative
 * residual of x; a claim to have converged that this belies gets fresh starts (see solver_methods.h). */
VOSTREL_API int solver_solve(solver* S, const smat* A, vec* x, const vec* b);

VOSTREL_END_C

#endif
