// The interchanges of a pivot vector. Its entries count from 1, and both of a 2x2 pivot are negative.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/matrix_view.h"

namespace vost {

template <class T>
void swap_rows(MatrixView<T> a, Index i, Index k) {
  if (i == k) return;
  for (Index j = 0; j < a.cols; ++j) std::swap(a(i, j), a(k, j));
}

template <class T>
void swap_columns(MatrixView<T> a, Index j, Index k) {
  if (j != k) std::swap_ranges(a.column(j), a.column(j) + a.rows, a.column(k));
}

// Calls swap(k, p) for every interchange, in the order it was made. That of a 2x2 pivot moves its second row.
template <class Swap>
void for_each_interchange(const Index* pivots, Index count, Swap&& swap) {
  for (Index k = 0; k < count; ++k) {
    if (pivots[k] < 0) ++k;
    if (const Index p = std::abs(pivots[k]) - 1; p != k) swap(k, p);
  }
}

// The same from the last to the first, which undoes them.
template <class Swap>
void for_each_interchange_backwards(const Index* pivots, Index count, Swap&& swap) {
  for (Index k = count - 1; k >= 0; --k) {
    if (const Index p = std::abs(pivots[k]) - 1; p != k) swap(k, p);
    if (pivots[k] < 0) --k;
  }
}

// x := P x, for the rows of one diagonal block.
template <class Row>
void interchange_rows(Row* x, const Index* pivots, Index count) {
  if (count > 1) for_each_interchange(pivots, count, [&](Index k, Index p) { std::swap(x[k], x[p]); });
}

// x := P^T x, which undoes that.
template <class Row>
void interchange_rows_back(Row* x, const Index* pivots, Index count) {
  if (count > 1) for_each_interchange_backwards(pivots, count, [&](Index k, Index p) { std::swap(x[k], x[p]); });
}

// Exchanges the columns of `a` as the rows or columns of a diagonal block were exchanged.
template <class T>
void interchange_columns(MatrixView<T> a, const Index* pivots) {
  for_each_interchange(pivots, a.cols, [&](Index k, Index p) { swap_columns(a, k, p); });
}

}  // namespace vost
