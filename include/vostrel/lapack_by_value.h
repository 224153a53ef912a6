/* BLAS and LAPACK routines with their scalars passed by value, run on one thread. The arguments are those of the
 * routine of the same name, and an int result is its info. */
#ifndef VOSTREL_LAPACK_BY_VALUE_H
#define VOSTREL_LAPACK_BY_VALUE_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* Products and triangular solves. */
VOSTREL_API void c_dgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                         const double* b, int ldb, double beta, double* c, int ldc);
VOSTREL_API void c_dgemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x, int incx,
                         double beta, double* y, int incy);
VOSTREL_API void c_dtrmm(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* a,
                         int lda, double* b, int ldb);
VOSTREL_API void c_dtrsv(char uplo, char trans, char diag, int n, const double* a, int lda, double* x, int incx);

/* LU factorization and solve. */
VOSTREL_API void c_dgetrf(int m, int n, double* a, int lda, int* ipiv, int* info);
VOSTREL_API void c_dgetrs(char trans, int n, int nrhs, const double* a, int lda, const int* ipiv, double* b, int ldb,
                          int* info);

/* QR factorization, and the product with its Q. */
VOSTREL_API int c_dgeqrf(int m, int n, double* a, int lda, double* tau, double* work, int lwork);
VOSTREL_API int c_dormqr(char side, char trans, int m, int n, int k, double* a, int lda, const double* tau, double* c,
                         int ldc, double* work, int lwork);

/* Eigenvalues and eigenvectors of a general matrix. */
VOSTREL_API int c_dgeev(char jobvl, char jobvr, int n, double* a, int lda, double* wr, double* wi, double* vl, int ldvl,
                        double* vr, int ldvr, double* work, int lwork);

/* Make a plane rotation, and apply n of them. */
VOSTREL_API void c_dlartg(double f, double g, double* cs, double* sn, double* r);
VOSTREL_API void c_dlartv(int n, double* x, int incx, double* y, int incy, const double* c, const double* s, int incc);
/* sqrt(x^2 + y^2), without needless overflow. */
VOSTREL_API double c_dlapy2(double x, double y);

VOSTREL_END_C

#endif
