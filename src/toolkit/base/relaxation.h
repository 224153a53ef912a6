// One row of a relaxation sweep, for Gauss-Seidel and SOR.
#pragma once

#include "toolkit/base/views.h"

namespace vost::toolkit {

struct SplitRow {
  double off_diagonal_product = 0;   // the sum of a_ij x_j over j != i
  const double* diagonal = nullptr;  // null when the row stores none
};

inline SplitRow split_row(const smat* A, Index i, const double* x) {
  SplitRow split;
  for (const auto [j, a] : row(A, i)) {
    if (j == i) {
      split.diagonal = &a;
    } else {
      split.off_diagonal_product += a * x[j];
    }
  }
  return split;
}

}  // namespace vost::toolkit
