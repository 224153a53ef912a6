// Searches for pivots. None of them ever chooses a NaN over its starting position.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/matrix_view.h"

namespace vost {

template <class T>
struct Largest {
  Index index;
  Real<T> magnitude;
};

// The first of the largest x[i * stride], begin <= i < end, by |re| + |im| as in BLAS.
template <class T>
Largest<T> first_largest(const T* x, Offset stride, Index begin, Index end) {
  Largest<T> best{begin, 0};
  for (Index i = begin; i < end; ++i) {
    if (const Real<T> magnitude = abs1(x[i * stride]); magnitude > best.magnitude) best = {i, magnitude};
  }
  return best;
}

// The largest |re| + |im| of x[0..count), NaNs passed over. Four running maxima take turns, so that each comparison
// need not wait for the one before; the result does not depend on the order.
template <class T>
Real<T> largest_magnitude(const T* x, Index count) {
  Real<T> m0 = 0, m1 = 0, m2 = 0, m3 = 0;
  Index i = 0;
  for (; i + 4 <= count; i += 4) {
    m0 = std::max(m0, magnitude(x[i]));
    m1 = std::max(m1, magnitude(x[i + 1]));
    m2 = std::max(m2, magnitude(x[i + 2]));
    m3 = std::max(m3, magnitude(x[i + 3]));
  }
  for (; i < count; ++i) m0 = std::max(m0, magnitude(x[i]));
  return std::max(std::max(m0, m1), std::max(m2, m3));
}

// Tells which values may have a modulus of at least `bound`, without the square root.
template <class T>
class ModulusFilter {
 public:
  explicit ModulusFilter(Real<T> bound) : limit_(bound) {
    if constexpr (is_complex<T>) {
      // Where squares overflow or lose digits, every value passes.
      constexpr double kSafe = 1e150, kRounding = 8 * std::numeric_limits<double>::epsilon();
      limit_ = bound > 1 / kSafe && bound < kSafe ? bound * bound * (1 - kRounding) : 0;
    }
  }

  bool passes(T x) const {
    if constexpr (is_complex<T>) {
      return abs_squared(x) >= limit_;
    } else {
      return std::abs(x) >= limit_;
    }
  }

  bool passes_any(const T* x, Index count) const {
    Index passed = 0;
    for (Index i = 0; i < count; ++i) passed += passes(x[i]);
    return passed > 0;
  }

 private:
  Real<T> limit_;
};

struct Position {
  Index row;
  Index column;
};

// The entry of largest modulus in the rows and columns from k on. Of equal ones it is the last when the block is read
// by rows. The diagonal goes first, since it usually rules out nearly all columns in one vector pass each.
template <class T>
Position largest_entry(MatrixView<T> a, Index k) {
  Position best{k, k};
  Real<T> largest = 0;
  ModulusFilter<T> filter(largest);
  const auto consider = [&](Index i, Index j) {
    if (!filter.passes(a(i, j))) return;
    const Real<T> modulus = std::abs(a(i, j));
    const bool later = i > best.row || (i == best.row && j > best.column);
    if (modulus > largest || (modulus == largest && later)) {
      best = {i, j};
      filter = ModulusFilter<T>(largest = modulus);
    }
  };
  for (Index j = k; j < a.cols; ++j) consider(j, j);
  for (Index j = k; j < a.cols; ++j) {
    if (!filter.passes_any(&a(k, j), a.cols - k)) continue;
    for (Index i = k; i < a.cols; ++i) consider(i, j);
  }
  return best;
}

}  // namespace vost
