// LAPACK's elimination with partial pivoting of a matrix of small bandwidth, in the order in which it is given: the
// answer that a plain dense solver gives to a sparse system too large to be stored full, with a condition estimate
// and the determinant's modulus.
#pragma once

#include "common/test_matrix.h"

namespace vost::test {

struct BandAnswer {
  Dense solution;
  double condition = 0;            // LAPACK's estimate of |A|_inf |A^-1|_inf; infinite if a pivot of U is zero
  double log_abs_determinant = 0;  // log |det A|, from the diagonal of U
};

// Of a real type in real arithmetic, of a complex one in complex. Costs some 8 n l (l + u) operations, for l and u
// the widths of A below and above its diagonal; `b` may be an identity, which gives A^-1.
BandAnswer band_solve(const TestMatrix& a, const Dense& b);

}  // namespace vost::test
