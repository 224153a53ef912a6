// The residual by which the iterative mode judges a solution, carried to about twice the working precision.
#pragma once

#include "vostrel/smat.h"
#include "vostrel/vec.h"

namespace vost::toolkit {

// r := b - A x, of A as smat_gemv reads it. In working precision the rounding of A x alone is about eps |A| |x|, which
// for a nearly singular A and a large x exceeds the residual that is sought; here it is about eps^2 |A| |x|, and r is
// right to nearly all of its digits, but where the terms of a row cancel by more than eps^2, as 1e38 beside 1 do:
// `error_norm`, if given, receives a bound on the 2-norm of r's error. Returns r, or a new vector if r is null.
vec* accurate_residual(vec* r, const smat* A, const vec* x, const vec* b, double* error_norm = nullptr);

}  // namespace vost::toolkit
