/* A solver for real symmetric systems of the form
 *
 *     [ D  0  B^T ]    D is diagonal, without a zero, and B is sparse and regular; both have order (n - k) / 2.
 *     [ 0  H  C^T ]    H, of order k, and C are dense: every entry is stored.
 *     [ B  C  0   ]
 *
 * It factorizes B and B^T through direct.h, and the Schur complement H + C^T B^-T D B^-1 C as a dense matrix. */
#ifndef VOSTREL_HYPERSPIKE_H
#define VOSTREL_HYPERSPIKE_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* ia, ja and a hold the upper triangle in 1-based rows, as for vostrel(). The phases 12 and 22 factorize, 33 solves
 * A x = b, 13 and 23 do both, and -1 releases the factors; any other does nothing. The factors are kept for the whole
 * process, so calls must not overlap.
 *
 * Returns 1, or 0 for a solve without fitting factors. A matrix of another form, among them a B that the direct solver
 * can factor only by perturbing a pivot, a singular Schur complement, or arrays that are missing or whose row starts or
 * columns leave the matrix, ends the process with a message and status 9.
 */
VOSTREL_API int xxyurkxxhyperpspike_(const int* phase, const int* n, const int* k, int* ia, int* ja, double* a,
                                     double* b, double* x);

/* The same, with factors of its own, for a matrix in which H may stand anywhere among the rows of D but at the very
 * start. It finds H by its entries off the diagonal, so k must be at least 2. C need not be dense. */
VOSTREL_API int xxyurkxxhyperpspikebounds_(const int* phase, const int* n, const int* k, int* ia, int* ja, double* a,
                                           double* b, double* x);

VOSTREL_END_C

#endif
