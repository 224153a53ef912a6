// Puts the entries of a complex matrix at the places that a map gives. The map counts from 1, and its negative
// entries are those that arrive mirrored.
#pragma once

#include <span>

#include "records/matrix.h"

namespace vost {

// out(|map(e)|) := a(e). An entry of an unsymmetric type is scaled on the way, by its column and by its row.
void scatter_complex_values(std::span<const Index> map, const CsrMatrix& matrix, MatrixType type,
                            const double* column_scaling, const double* row_scaling, Complex* out, int threads);

// out(|map(e)|) := values(e), conjugated where it is mirrored.
void scatter_complex_mirrored(std::span<const Index> map, const Complex* values, Complex* out, int threads);

}  // namespace vost
