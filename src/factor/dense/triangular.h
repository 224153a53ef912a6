// The triangular solve that finishes a panel below its diagonal block.
#pragma once

#include "factor/dense/product.h"
#include "support/blas.h"

namespace vost {

// X := X U^-1. Only the upper triangle of `u` is read, and its diagonal only if that is not the unit one.
template <class T>
void divide_by_upper(MatrixView<T> x, const Operand<T>& u, blas::Diagonal diagonal, PackingSpace& space);

}  // namespace vost
