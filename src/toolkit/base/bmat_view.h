// A block matrix with signed sizes, and the ways to reach its blocks.
#pragma once

#include <ranges>

#include "toolkit/base/views.h"
#include "vostrel/bmat.h"

namespace vost::toolkit {

struct BlockRows {
  explicit BlockRows(const bmat* B)
      : matrix(B), m(static_cast<Index>(B->m)), n(static_cast<Index>(B->n)), bn(static_cast<Index>(B->bn)) {}

  auto positions(Index I) const { return std::views::iota(matrix->ia[I], matrix->ia[I + 1]); }
  double* values(Index k) const { return matrix->a + Offset{k} * matrix->bn2; }

  // The position of block (I, J), or kNotStored.
  Index find(Index I, Index J) const {
    for (const Index k : positions(I)) {
      if (matrix->ja[k] == J) return k;
    }
    return kNotStored;
  }

  // Calls visit(I, J, k) for every stored block.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (Index I = 0; I < m; ++I) {
      for (const Index k : positions(I)) visit(I, matrix->ja[k], k);
    }
  }

  const bmat* matrix;
  Index m;
  Index n;
  Index bn;
};

}  // namespace vost::toolkit
