/* LU factorization of one dense block column, with complete pivoting inside its diagonal block.
 *
 *   m, n       the block column has m columns and n >= m rows
 *   a          n x m by columns: A11 on top of A21; returns the unit L11 with U11, and L21
 *   b          (n - m) x m by columns: the block row A12, transposed; returns U12, transposed
 *   info       returns 0
 *   ipiv, jpiv m entries each, counted from 1: step k exchanged rows k and ipiv(k), and columns k and jpiv(k)
 *   replaced   returns the number of pivots whose modulus was at most tol, and which became +tol or -tol
 *   tol        with 0, only exact zeros are replaced, by 1e-8; with a negative value, none
 *
 * Then P A11 Q = L11 U11, A21 Q = L21 U11 and P A12 = L11 U12, up to the replaced pivots. Each pivot is the largest
 * of the remaining entries as they were given, before any elimination. */
#ifndef VOSTREL_BLOCK_LU_H
#define VOSTREL_BLOCK_LU_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

VOSTREL_API void dblocklu(const int* m, const int* n, double* a, double* b, int* info, int* ipiv, int* jpiv,
                          int* replaced, const double* tol);

VOSTREL_API void sblocklu(const int* m, const int* n, float* a, float* b, int* info, int* ipiv, int* jpiv,
                          int* replaced, const float* tol);

/* Complex values are pairs of doubles, the real part first. */
VOSTREL_API void zblocklu(const int* m, const int* n, double* a, double* b, int* info, int* ipiv, int* jpiv,
                          int* replaced, const double* tol);

VOSTREL_END_C

#endif
