// The determinant and the inertia of a factor that grew at pivots that it kept, which may be far from A's.
#pragma once

#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"

namespace vost {

// Where the caller asks for the determinant and the factor's figures do not stand (see figures_stand), a second factor
// with the most stable pivoting that the type allows gives it, and the inertia with it, if the verdict lets its
// figures stand in, an L U factor's determinant corrected for the pivots that it replaced; if it cannot be made, the
// factor's own stand. The inertia alone, which the real symmetric type always reports, does not pay for a second
// analysis and factorization.
void refigure_if_grown(const Analysis& analysis, const Settings& settings, const CsrMatrix& matrix, Factor& factor);

}  // namespace vost
