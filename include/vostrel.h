/* Vostrel solves large sparse linear systems A X = B. This header is the reference of the solver and its companions.
 *
 * Conventions
 *   Arguments are passed by address, so that Fortran and C call alike. Every index inside an array counts from 1, and
 *   so do iparam(k) and dparam(k) below: in C they are iparam[k - 1] and dparam[k - 1]. Values are doubles for the real
 *   matrix types, and pairs of doubles (real part first) for the complex ones.
 *
 *   Each entry is also exported in upper case and with a trailing underscore; vostrel, vostrelinit, vostrel_residual,
 *   vostrel_get_schur and vostrel_add_schur also with the suffixes _d and _z, which change nothing: a Fortran file
 *   that passes real arrays in one call and complex ones in another, which gfortran refuses as a type mismatch, calls
 *   the _d name with real values and the _z name with complex ones.
 *
 *   Calls on different handles are independent, and may come from the caller's own threads. One handle serves one call
 *   at a time.
 *
 * Matrix types (mtype)
 *      1  real, structurally symmetric             3  complex, structurally symmetric
 *      2  real symmetric positive definite         4  Hermitian positive definite
 *     -2  real symmetric indefinite               -4  Hermitian indefinite
 *     11  real unsymmetric                         6  complex symmetric
 *                                                 13  complex unsymmetric
 *
 * The matrix (neqns, a, ia, ja)
 *   Compressed rows: row i holds the entries ia(i) .. ia(i + 1) - 1 of `ja` and `a`, with ia(1) = 1 and strictly
 *   increasing columns. The types 2, -2, 4, -4 and 6 store the upper triangle only. All types but 11 and 13 must store
 *   every diagonal entry, even a zero.
 *
 * iparam: 64 integers. Entries that are not listed are unused; vostrelinit sets to 0 those that name no default.
 *   General
 *      1  0: each analysis overwrites iparam with built-in settings. Otherwise (default 1) the caller's are used.
 *      3  Threads. Below 1, the size of the OpenMP team is used and written back. vostrelinit does not set it. Later
 *         phases use no more threads than the analysis did.
 *     32  1: the iterative mode, for the types -2, 6 and 11. See dparam.
 *   Analysis (later phases keep to what these were then)
 *      2  Ordering: 0 multiple minimum degree, 1 constrained minimum degree, 2 (default) and 3 nested dissection,
 *         4 approximate minimum degree.
 *      5  Positive: `perm` gives the order of elimination. Negative: `perm` receives the order chosen.
 *     11  1: scale by the weights of the matching (default for -4, 6, 11, 13). 2: the same if iparam(30) >= 1.
 *     13  Matching, for the types -2, -4, 6, 11, 13: 1 maximum product (default for 11, 13), 3 constrained, for saddle
 *         points; 2 and 4 are those with the pairs of type -2 padded, so that each can become a 2x2 pivot.
 *     24  0: iparam(41) may keep any part of an L U factor. 1 (default): not the separators above the threads' domains.
 *     28  1: ordering 2 gives the plain dissection, without its tuning for fill and speed.
 *     30  Greatest width of a supernode; 0 chooses it.
 *     31  Partial solves: `perm` flags, by non-zero entries, the only rows that b fills and of which x is wanted.
 *         1: vectors have neqns entries. 2: they hold the flagged rows alone. A solve may set it back to 0.
 *     38  Order of the trailing block that is left unfactored as a Schur complement; above neqns it counts as 0.
 *     50  Positive: keep the factor in files of the working directory, in 2^iparam(50) domains (types -2 and 6; for
 *         the others, and with iparam(29), (31) or (38), the factorization answers -1).
 *     51  1 or 2: factor type -2 part by part, under a global separator tree. 1 is written back as 2.
 *     52  The number of those parts. Written back as 1 when iparam(51) is 0.
 *     53  Unknowns of a node: the matrix is made of dense blocks of this order, and is ordered by nodes.
 *     54  Number of dense trailing columns, which are set aside while ordering.
 *     55  Non-zero: iparam(56) .. iparam(62) steer the dissection: coarsening, initial partition, refinement, debug
 *         level, compression, pruning of dense rows, and separators tried for each bisection.
 *   Factorization
 *      4  10 d + K: iterate to a tolerance of 10^-d, with the kept factor as preconditioner, and factor again only
 *         when that is cheaper. K = 2 is CG (real types), any other digit CGS. Negative: always iterate.
 *     10  Pivots below about 10^-iparam(10) are perturbed (default 8 for -2, -4, 6; 12 for 11, 13, which the
 *         built-in settings of iparam(1) = 0 make 13). The types 1 and 3 get 13 and 2 and 4 get 0, but perturb none.
 *     21  Pivots of the types -2, -4, 6: 0 diagonal, otherwise Bunch-Kaufman (default for -4, 6). With 2 or 3, phases
 *         22 and 23 also compute the scaling afresh; for types other than -2 and 11 they answer -1 instead.
 *     29  1: a single-precision factor, for the types 1, -2 and 11.
 *     33  1: compute the logarithm of the determinant into dparam(33) and dparam(32).
 *     34  Non-zero, with iparam(24) = iparam(25) = 1 and iparam(2) above 1: the schedule by which a selective
 *         refactorization recomputes everything. It changes neither refinement nor the judgement of a solve.
 *     40  Positive: `perm` receives the order of elimination; with 1 and type -2, after the pivots' interchanges.
 *     41  Positive: refactor only what has changed. `ja` is followed by one flag for each entry, 1 for a changed
 *         value. L U factorizations honour and clear the flags, and so does L D L^T on one thread.
 *   Solve
 *      6  1: the solution overwrites b, and x is work. 0: b is kept.
 *      8  Steps of iterative refinement; every solve is measured by its backward error, and refined where it falls
 *         short. 0: automatic, two steps and more while they pay, up to 20, at once after perturbed pivots, growth
 *         or a single-precision factor. Positive: at most so many, at once. Negative: at most so many, accumulating.
 *         -99: none, and no measure: only a finite x is promised. Split, partial and Schur solves have none.
 *     12  Other than 0 and -1: solve A^T x = b, without a conjugate; the symmetric types ignore it, and for 4 and -4
 *         A^T is conj(A). -1 solves A x = b, as 0 does: the solver writes it into a 0 when it meets a matrix of one
 *         entry a row, and phases 0 and -1 on a handle that holds no analysis then write no memory figures and print
 *         no summary.
 *     25  0: one right-hand side is solved by one thread (default 1).
 *     26  Split solve; the vectors between the stages are in the factor's order. 1: forward. 2: the rest. For
 *         L D L^T also -1: L, -2: D, -3: L^T, -12: L D^(1/2), -23: D^(1/2) L^T.
 *   Selected inversion
 *     36  0: the inverse replaces the factor, and phases 33 and -22 are refused until it is factored again. 1: keep the
 *         factor, by a copy in memory, or as with 2 if there is no room. 2: keep it, by the scratch files
 *         vostrel_inverse*.dat, which stay in the working directory. Any other value is refused with -1.
 *     37  1: for the types -2 and 6, return both triangles; `ja` and `a` need room for 2 nnz - neqns entries.
 *   Iterative mode. It keeps one preconditioner for the process, and starts from `x`; see vostrel/iterative.h. For the
 *   types -2 and 6 a failed direct solve of its last level returns -4, and exhausted memory -2.
 *     42  Krylov method: 0 SQMR (BiCGSTAB for type 11), 1 BiCGSTAB, 2 GMRES. Type 6 has only SQMR.
 *     48  The expected number of negative eigenvalues. The incomplete factor's count in iparam(23) is reported as this
 *         if it lies within a thousandth below or half as much above.
 *   Results
 *      7  Refinement steps made.
 *      9  Input: if negative, iparam(17) keeps the analysis's prediction.
 *     14  Perturbed pivots. Set positive before phase 33, it asks for refinement as if there had been some; set to
 *         minus the count, it waives refinement and its measure for that factor until it is factored again.
 *     15  Peak memory of the analysis, in kilobytes.
 *     16  Memory that the analysis keeps, in kilobytes.
 *     17  Memory of the factorization and the solves, in kilobytes.
 *     18  If negative on entry (default -1): the entries of the factor. Beyond 2^31 - 1, minus their thousands.
 *     19  Operations of the factorization, in units of 10^9.
 *     20  CG/CGS: the iterations, or after a failure -10 iterations + c, with c = -1 divergence, -2 stagnation, -3 the
 *         iteration limit, 1 .. 4 a breakdown; -5 if factoring is cheaper. -34: automatic refinement made two steps.
 *     22  Positive eigenvalues, of type -2; 0 for the types 4, -4 and 6.
 *     23  Negative eigenvalues, of type -2; 0 for the types 4, -4 and 6.
 *     39  Entries of the Schur complement.
 *
 * dparam: 64 doubles.
 *   Inputs of the iterative mode, with the defaults of vostrelinit
 *      1  Greatest number of iterations (300).
 *      2  Relative residual to reach (1e-6).
 *      3  Order at which a level is factored exactly (5000).
 *      4  Greatest number of levels (10).
 *      5  Drop tolerance of the incomplete factor (0.01).
 *      6  Drop tolerance of the Schur complements (0.005).
 *      7  Greatest fill, as a multiple of the matrix's entries (10).
 *      8  Bound on the norm of the inverse factor (500).
 *      9  Iterations without improvement after which to give up (25).
 *   Results
 *     32  Imaginary part of the logarithm of the determinant, for the types 3 and 13.
 *     33  Logarithm of the determinant's absolute value; 0 for the types 4, -4 and 6.
 *     34  Iterative mode: the relative residual reached, of the worst right-hand side; NaN after a solve that was
 *         refused or stopped before a run.
 *     35  Iterative mode: the iterations made; 0 after such a solve.
 */
#ifndef VOSTREL_H
#define VOSTREL_H

#include <stdint.h>

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* Clears `handle`, an array of 64 pointers (integer(8) handle(64) in Fortran), and writes the defaults for `mtype`
 * into iparam, all but iparam(3). `solver` is 0 for the direct solver, or 1 for the iterative mode, which also sets
 * dparam and starts the log vostrel-ml.out; the iterative mode serves the types -2, 6 and 11 (2 too, with iparam(32)
 * and dparam set by hand), and for any other type solver 1 leaves the direct solver, with error_num 0. A handle that
 * is in use must be released first (phase -1). */
VOSTREL_API void vostrelinit(void* handle, const int* mtype, const int* solver, int* iparam, double* dparam,
                             int* error_num);

/* The solver.
 *
 *   handle         as vostrelinit or the previous call left it
 *   max_fac_store  how many factors, of matrices with one pattern, share the analysis; later calls may not raise it
 *   matrix_number  which of them this call works on, from 1
 *   phase          11 analyse           12 analyse, factor     13 analyse, factor, solve
 *                  22 factor            23 factor, solve       33 solve (and factor first, if there is no factor)
 *                   0 release the factor `matrix_number`       -1 release everything
 *                 -22 overwrite `a` with the entries of the inverse on its pattern (all types but 2, 4 and -4)
 *                  -2 answer 18 in error_num and 23 in iparam(1)
 *                  -3 answer the version in error_num: 720000 for 7.2.0
 *                  Any other phase is refused as an input error.
 *   perm           neqns integers, used only as iparam(5), (31) and (40) say; perm(k) is the variable eliminated k-th
 *   nb, b, x       nb right-hand sides and their solutions, column after column; used only by phases that solve.
 *                  An array that the call needs may not be null: docs/reference.md lists them by phase
 *   message_level  non-zero: statistics on standard output, and the reason for an error on standard error
 *   error_num       0 success
 *                  -1 inconsistent input (-7 at message level 0)
 *                  -2 not enough memory
 *                  -3 the ordering or the symbolic factorization failed
 *                  -4 a zero pivot, a matrix that is not positive definite, or refinement or CG/CGS that failed
 *                  -6 the matching failed
 *                  -7 see -1; also a failure of a matrix of one entry a row
 *                  -8 a count does not fit 32 bits
 *                  The iterative mode adds -100 iteration limit, -101 no improvement, -102 and -103 breakdown;
 *                  a run whose answer meets dparam(2) by its true relative residual answers 0, however it stopped.
 *
 * Phase -22 takes the analysed pattern with the values that were factored, against which it measures the inverse, and
 * a double-precision factor of type `mtype` that was made without iparam(38), (50) and (51); otherwise it answers -1 at
 * every message level. It answers 5014 if there is not enough memory, -7 if a scratch file fails, and -4 if the entries
 * fail their measure; a call that fails writes nothing. After a matching that moves rows (types 11, 13), it may take a
 * solve for each column.
 *
 * A matrix of one entry a row is solved by division, and leaves the handle as it is. If its row i has a zero or is
 * malformed, phases 12, 13, 22 and -22 answer -i or i.
 *
 * To reproduce a problem, set VOSTREL_WRITE_MAT (compressed rows and b), VOSTREL_WRITE_MTX (triples),
 * VOSTREL_WRITE_MAT_SCHUR (the block that precedes a Schur block) or VOSTREL_WRITE_SOL (the solution) in the
 * environment: each call then writes text files, whose names start with VOSTREL_WRITE_PREFIX if that is set. */
VOSTREL_API void vostrel(void* handle, const int* max_fac_store, const int* matrix_number, const int* mtype,
                         const int* phase, const int* neqns, void* a, int* ia, int* ja, int* perm, const int* nb,
                         int* iparam, const int* message_level, void* b, void* x, int* error_num, double* dparam);

/* Sets y = A x, and gives the 2-norms of b and of y - b. The types 111 and 131 stand for the transposes of matrices
 * of the types 11 and 13. With an unknown type, y is left alone and both norms are 0. */
VOSTREL_API void vostrel_residual(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                  const void* b, const void* x, void* y, double* normb, double* normr);

/* Checks of the input, which need no handle. Those with _z take complex values, the others real ones; they are also
 * exported with two trailing underscores. A fault is explained on standard error, and `error` is
 *     0  none                                   200  the columns of a row do not increase
 *    10  a wrong type, order or null array      201  a diagonal entry is missing
 *   100  bad row starts                         202  an entry lies below the diagonal of a triangle
 *   101  a column out of range                  300  a NaN, 301 an infinite value */
VOSTREL_API void vostrel_chkmatrix(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                   int* error);
VOSTREL_API void vostrel_chkmatrix_z(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                     int* error);
VOSTREL_API void vostrel_chkvec(const int* neqns, const int* nb, const void* b, int* error);
VOSTREL_API void vostrel_chkvec_z(const int* neqns, const int* nb, const void* b, int* error);

/* Both checks, and then the sizes and the ranges of the values on standard output. */
VOSTREL_API void vostrel_printstats(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                    const int* nb, const void* b, int* error);
VOSTREL_API void vostrel_printstats_z(const int* mtype, const int* neqns, const void* a, const int* ia, const int* ja,
                                      const int* nb, const void* b, int* error);

/* The same six, with their numbers by value. */
VOSTREL_API void vostrel_chkmatrixCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int* error);
VOSTREL_API void vostrel_chkmatrix_zCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int* error);
VOSTREL_API void vostrel_chkvecCC(int neqns, int nb, const void* b, int* error);
VOSTREL_API void vostrel_chkvec_zCC(int neqns, int nb, const void* b, int* error);
VOSTREL_API void vostrel_printstatsCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int nb,
                                      const void* b, int* error);
VOSTREL_API void vostrel_printstats_zCC(int mtype, int neqns, const void* a, const int* ia, const int* ja, int nb,
                                        const void* b, int* error);

/* The entries from here to vostrel_get_factor_plomb read the factor `matrix_number`, which must be in memory; without
 * one they write nothing. The type is the analysed one, whatever `mtype` says. */

/* The Schur complement A22 - A21 A11^-1 A12 of a factorization with iparam(38) > 0, as compressed rows in the block's
 * own numbering; of a triangle, the upper triangle. `is` needs iparam(38) + 1 entries, `js` and `s` iparam(39). From a
 * single-precision factor the values are floats. Also exported as vostrel_get_schurcomp_. */
VOSTREL_API void vostrel_get_schur(void* handle, const int* max_fac_store, const int* matrix_number, const int* mtype,
                                   void* s, int* is, int* js);

/* C := alpha C + beta S(first_row .. last_row, first_column .. last_column), for a Schur complement S that is dense.
 * C holds just that window, by columns `ldc` apart. Of a triangle, only entries on and below S's diagonal are touched.
 * alpha and beta are real; with a single-precision factor they and C are floats. error_num is 1 if S is not dense or
 * there is no factor. Also exported as vostrel_add_schurcomp_. */
VOSTREL_API void vostrel_add_schur(const int* first_row, const int* first_column, const int* last_row,
                                   const int* last_column, const void* alpha, const void* beta, void* c, const int* ldc,
                                   void* handle, const int* max_fac_store, const int* matrix_number, const int* mtype,
                                   int* error_num);

/* Copies out the lower factor, in the order `perm` (neqns entries). Values are never floats. A factor of 2^31 - 1
 * entries or more is not copied.
 *   l, colptr, rowind   L by compressed columns, with ones on its diagonal; iparam(18) entries are room enough
 *   d, dptr, dind       the stored diagonal, as a compressed matrix: D, or the diagonal of U or of a Cholesky factor
 *   pivots              neqns interchanges, each within its supernode; both of a 2x2 pivot are negative, and its
 *                       off-diagonal entry stands in L
 *   xsuper, nsuper      the first column of each supernode, then neqns + 1; and their number */
VOSTREL_API void vostrel_get_factor_csc(void* handle, void* l, int* colptr, int* rowind, void* d, int* dptr, int* dind,
                                        int* perm, int* pivots, int* xsuper, int* nsuper, int matrix_number);

/* After phase -22 with iparam(36) = 0: the inverse on the whole pattern of L, in the order `perm`. Here colptr counts
 * from 0, and rowind from 1. */
VOSTREL_API void vostrel_get_inverse_factor_csc(void* handle, void* values, int* colptr, int* rowind, int* perm,
                                                int matrix_number);

/* For the types 1 and 2 in double precision, the addresses of the factor's own arrays, valid until it is released.
 * Supernode s has the columns xsuper(s) .. xsuper(s + 1) - 1 and the rows lindx(xlindx(s) .. xlindx(s + 1) - 1); column
 * j has one value for each of those rows, from l(xlnz(j)) on. This entry has one spelling. */
VOSTREL_API void vostrel_get_factor_plomb(void* handle, int matrix_number, int* nsuper, double** l, int** xsuper,
                                          int64_t** xlnz, int64_t** xlindx, int** lindx, int** perm);

/* The value of OMP_NUM_THREADS, which is also printed; if it is not set, the team that a parallel region would get.
 * This entry has one spelling. */
VOSTREL_API void get_proc_vostrel(int* count);

/* These do nothing and return 0. Hosts look them up to learn what the library offers. */
VOSTREL_API int vostrel_exist_parallel(void);
VOSTREL_API int vostrel_ipopt_newinterface(void);

VOSTREL_END_C

#endif
