// Expands the upper triangle of a symmetric matrix to both triangles, in the caller's arrays.
#pragma once

#include <algorithm>
#include <numeric>
#include <span>

#include "records/matrix.h"

namespace vost {

// Every row starts with its diagonal entry, and `ja` and `a` have room for 2 nnz - n entries. A row gets its mirrored
// entries, which are not conjugated, in front of its own. `next` is work of n + 1 integers.
template <class T>
void symcsr_to_fullcsr(Index n, Index* ia, Index* ja, T* a, std::span<Index> next) {
  const CsrMatrix upper{n, ia, ja, a};
  std::ranges::fill(next, 0);
  for (Index i = 0; i < n; ++i) {
    next[i + 1] += upper.row_end(i) - upper.row_begin(i);
    for (Index k = upper.row_begin(i) + 1; k < upper.row_end(i); ++k) ++next[upper.column(k) + 1];
  }
  std::partial_sum(next.begin(), next.end(), next.begin());

  // Rows only move towards the end, so the last goes first. Each is then mirrored into later rows, back to front.
  for (Index i = n - 1; i >= 0; --i) {
    const Index begin = upper.row_begin(i), end = upper.row_end(i);
    ia[i + 1] = next[i + 1] + 1;
    Index& diagonal = next[i + 1];
    for (Index k = end - 1; k >= begin; --k) {
      const Index j = upper.column(k);
      ja[--diagonal] = j + 1;
      a[diagonal] = a[k];
      if (j == i) continue;
      ja[--next[j + 1]] = i + 1;
      a[next[j + 1]] = a[diagonal];
    }
  }
}

}  // namespace vost
