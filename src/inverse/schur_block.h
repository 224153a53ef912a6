// How the panels of the trailing supernodes hold the Schur block, and how it is read from them.
#pragma once

#include "support/scalar.h"

namespace vost {

// A diagonal entry of a Hermitian block is the real part of what its panel holds. The assembly copies the caller's
// entry whole, and the factorization never reads the imaginary part of a diagonal entry, so the block does not.
template <class T>
T schur_diagonal(T stored, bool hermitian) {
  return hermitian ? T(std::real(stored)) : stored;
}

}  // namespace vost
