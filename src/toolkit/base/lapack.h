// The Fortran interfaces of the BLAS and LAPACK routines that only the toolkit calls. Hold a SerialBlas around them.
#pragma once

#include <cstddef>

#include "support/blas.h"
#include "support/blas_threads.h"

namespace vost::toolkit::lapack {

using Flag = const char&;
using Int = const int&;
using Double = const double&;
using Length = std::size_t;  // of a Flag; these follow all other arguments

extern "C" {
void dtrmm_(Flag side, Flag uplo, Flag trans, Flag diag, Int m, Int n, Double alpha, const double* a, Int lda,
            double* b, Int ldb, Length, Length, Length, Length);
// Works in place and does not test for a zero on the diagonal, so the caller must rule that out.
void dtrsv_(Flag uplo, Flag trans, Flag diag, Int n, const double* a, Int lda, double* x, Int incx, Length, Length,
            Length);

// Pivots count from 1. A positive info names a zero pivot, with which a solve would divide by
// zero.
void dgetrf_(Int m, Int n, double* a, Int lda, int* ipiv, int& info);
void dgetrs_(Flag trans, Int n, Int nrhs, const double* a, Int lda, const int* ipiv, double* b, Int ldb, int& info,
             Length);
// Takes a and ipiv as dgetrf_ left them, not the matrix itself.
void dgetri_(Int n, double* a, Int lda, const int* ipiv, double* work, Int lwork, int& info);
// Touches just the triangle that uplo names; dsytri_ must get the same uplo, and leaves the other
// triangle for the caller to fill.
void dsytrf_(Flag uplo, Int n, double* a, Int lda, int* ipiv, double* work, Int lwork, int& info, Length);
void dsytri_(Flag uplo, Int n, double* a, Int lda, const int* ipiv, double* work, int& info, Length);

void dgeqrf_(Int m, Int n, double* a, Int lda, double* tau, double* work, Int lwork, int& info);
// Applies the Q that dgeqrf_ left in a and tau, without forming it. The array a is not const
// because the routine may change it while it works, restoring it before it returns.
void dormqr_(Flag side, Flag trans, Int m, Int n, Int k, double* a, Int lda, const double* tau, double* c, Int ldc,
             double* work, Int lwork, int& info, Length, Length);
void dgels_(Flag trans, Int m, Int n, Int nrhs, double* a, Int lda, double* b, Int ldb, double* work, Int lwork,
            int& info, Length);

// A complex pair takes two neighbouring places in wr and wi, positive imaginary part first.
void dgeev_(Flag jobvl, Flag jobvr, Int n, double* a, Int lda, double* wr, double* wi, double* vl, Int ldvl, double* vr,
            Int ldvr, double* work, Int lwork, int& info, Length, Length);
void dggev_(Flag jobvl, Flag jobvr, Int n, double* a, Int lda, double* b, Int ldb, double* alphar, double* alphai,
            double* beta, double* vl, Int ldvl, double* vr, Int ldvr, double* work, Int lwork, int& info, Length,
            Length);
void dsyevr_(Flag jobz, Flag range, Flag uplo, Int n, double* a, Int lda, Double vl, Double vu, Int il, Int iu,
             Double abstol, int& found, double* w, double* z, Int ldz, int* isuppz, double* work, Int lwork, int* iwork,
             Int liwork, int& info, Length, Length, Length);

// Finds the rotation that turns (f, g) into (r, 0): for (3, 4), cs = 0.6, sn = 0.8 and r = 5.
void dlartg_(Double f, Double g, double* cs, double* sn, double* r);
void dlartv_(Int n, double* x, Int incx, double* y, Int incy, const double* c, const double* s, Int incc);
// Computes sqrt(x^2 + y^2) without overflow in the squares.
double dlapy2_(Double x, Double y);
}

}  // namespace vost::toolkit::lapack
