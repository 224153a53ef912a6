/* The bridge from the toolkit to the direct solver: exact factorizations of toolkit matrices.
 *
 * A record is analysed, factorized (again for each new set of values), solved with, and freed. It refers to its
 * matrix, which must live as long as the record is used. Rows may be unsorted and diagonal entries may be missing.
 *
 * iparam(k) and dparam(k) are the solver's 1-based parameter numbers. Where an operation takes the caller's iparam and
 * dparam (64 entries each), they are used if iparam(1) is 1; otherwise, and if they are NULL, vostrel_set_default's
 * values are. The thread count always comes from OMP_NUM_THREADS, or is the team that a parallel region would get if
 * that is not set, and the solver always runs its direct method on the whole system: iparam(4), (5), (6), (26), (31),
 * (32), (38) and (41) are taken as 0. Arrays that were used receive the solver's outputs, and keep their inputs.
 *
 * The process ends with status 9 if the solver reports an error, except within the iterative mode, which returns -4
 * then (-2 if the error is -2).
 */
#ifndef VOSTREL_DIRECT_H
#define VOSTREL_DIRECT_H

#include "vostrel/api.h"
#include "vostrel/precon.h"

VOSTREL_BEGIN_C

/* The arguments of the solver's entry that last from phase to phase. Only the bridge can make one for a record. */
typedef struct vostrel_block {
  void* pt[64]; /* the handle */
  int iparam[64];
  double dparam[64];
  int mtype;
  int msglvl;
} vostrel_block;

typedef struct direct_factorization {
  char kind[8];         /* "VOST_LU" */
  char name[8];         /* "VOSTREL" */
  smat* A;              /* the caller's */
  vostrel_block* block; /* owned */
  struct perm* perm;    /* a fill-reducing order for the solver, 1-based, or NULL; owned */
  int (*solve)(struct direct_factorization* record, vec* x, vec* b);
  int (*solve_multiple_rhs)(struct direct_factorization* record, int nrhs, double* x, double* b);
  void (*free)(struct direct_factorization* record);
} direct_factorization;

/* Parameters */

/* Writes the bridge's defaults for A, and its matrix type: -2 or 6 for symmetric storage, else 11 or 13. */
VOSTREL_API void vostrel_set_default(smat* A, int* iparam, double* dparam, int* mtype);

/* Stores the pairs of a text such as "9:12,7:1", each a 0-based index into iparam and a value. A malformed pair or an
 * index outside 0..63 ends the text with a warning; the pairs before it stay. */
VOSTREL_API void vostrel_set_custom_iparam(int* iparam, const char* text);

/* Analysis */

/* A new record with the analysis of A. The text, which may be NULL, goes through vostrel_set_custom_iparam and holds
 * for the analysis only. msglvl is the solver's message level. */
VOSTREL_API direct_factorization* qira_vostrel_analyse_iparam(smat* A, const char* text, int msglvl, int* iparam,
                                                              double* dparam);

/* The same without a text, at message level 0. */
VOSTREL_API direct_factorization* qira_vostrel_analyse(smat* A, int* iparam, double* dparam);

/* These two store the new record and its block instead of returning it. The second returns 0. */
VOSTREL_API void qira_vostrel_analyse_iparam_2(direct_factorization** record, vostrel_block** block, smat* A,
                                               const char* text, int msglvl, int* iparam, double* dparam);
VOSTREL_API int qira_vostrel_analyse_2(direct_factorization** record, vostrel_block** block, smat* A, int* iparam,
                                       double* dparam);

/* A new record with the defaults, not yet analysed and without solve_multiple_rhs. If p is given, the solver receives
 * its inverse in place of an ordering of its own. */
VOSTREL_API direct_factorization* qira_vostrel_setup(smat* A, perm* p);

/* Analyses A with such a record. Returns 1. */
VOSTREL_API int qira_vostrel_analyse_fct(direct_factorization* record, smat* A);

/* Factorization */

/* Factorizes A, after analysing it again if its pattern is not the analysed one. A real symmetric A receives its
 * inertia and the number of perturbed pivots. If A is diagonal, its zeros are replaced, in A, by 10^-iparam(10).
 * Returns 0. */
VOSTREL_API int qira_vostrel_factorize(direct_factorization* record, smat* A, int* iparam, double* dparam);

/* The same, listing iparam in the log before and afterwards. */
VOSTREL_API void qira_vostrel_factorize_2(direct_factorization** record, vostrel_block** block, smat* A, int* iparam,
                                          double* dparam);

/* Solves */

/* x := A^-1 b without refinement; x may be b. Returns 0. */
VOSTREL_API int qira_vostrel_solve(direct_factorization* record, vec* x, vec* b);

/* Solves for nrhs right-hand sides, stored one after the other. Returns 0. */
VOSTREL_API int qira_vostrel_solve_multiple_rhs(direct_factorization* record, int nrhs, double* x, double* b);

/* Solves with the matrix's present values by the solver's CGS iteration, which the factor preconditions. Returns the
 * solver's error code; an error does not end the process. */
VOSTREL_API int qira_vostrel_solve_iterative(direct_factorization* record, vec* x, vec* b);

/* x := A^-1 x by a factorization that is released at once. Returns 0. */
VOSTREL_API int qira_vostrel_fact_solve(smat* A, vec* x, int* iparam, double* dparam);

/* Logs the refinement steps of the last solve, if there were any. Returns 0. */
VOSTREL_API int vostrel_print_solv_stats(vostrel_block* block);

/* Releases the solver's memory and the record, but not the matrix. */
VOSTREL_API void qira_vostrel_free(direct_factorization* record);

/* Operations that do not name the solver */

/* A record filled with zeros. */
VOSTREL_API direct_factorization* direct_factorization_new(void);

/* The analysis if P's phase (PRECON_SLOT_PHASE) is 11, 12 or 13, and the factorization if it is 12, 13, 22 or 23; in
 * other phases nothing. The record lives in P->direct, and its block always holds the log-determinant. */
VOSTREL_API void direct_analyze_vostrel(struct precon* P, smat* A, int* iparam, double* dparam);
VOSTREL_API void direct_factorize_vostrel(struct precon* P, smat* A, int* iparam, double* dparam);

/* The record's own operation, or -1 if the record is NULL or has none. */
VOSTREL_API int direct_solve(direct_factorization* record, vec* x, vec* b);
VOSTREL_API int direct_solve_multiple_rhs(direct_factorization* record, int nrhs, double* x, double* b);

/* Releases a record of any origin; NULL is ignored. */
VOSTREL_API void direct_free(direct_factorization* record);

/* Not available: these print a line and end the process with status 9. Use the qira_vostrel_ operations. */
VOSTREL_API direct_factorization* direct_factorize(smat* A);
VOSTREL_API int direct_fact_solve(smat* A, vec* x, vec* b);

/* As the two above for the name "VOSTREL", in any letter case. Any other name gives an error, and NULL or -1. */
VOSTREL_API direct_factorization* direct_factorize_using(smat* A, const char* name);
VOSTREL_API int direct_fact_solve_using(smat* A, vec* x, vec* b, const char* name);

VOSTREL_END_C

#endif
