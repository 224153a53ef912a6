// Work on long vectors, shared among at most `threads`. Short ones open no region, and no result depends on the team.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>

#include "support/scalar.h"
#include "support/simd.h"
#include "support/team.h"

namespace vost {

// Fewer values than this are not worth a thread.
inline constexpr Offset kVectorGrain = 1 << 14;

// Runs body(i) for i = 0 .. count - 1.
template <class Body>
void for_each_index(Offset count, int threads, Body&& body) {
  parallel_ranges(count, kVectorGrain, threads, [&](Offset begin, Offset end) {
    for (Offset i = begin; i < end; ++i) body(i);
  });
}

// The sum of term(i) for i = 0 .. count - 1. Its blocks depend on the count alone, and are added in order.
template <class Term>
auto ordered_sum(Offset count, int threads, Term&& term) {
  using Sum = decltype(term(Offset{}));
  constexpr int kMostBlocks = 64;
  const int blocks = static_cast<int>(std::clamp<Offset>(count / kVectorGrain, 1, kMostBlocks));
  std::array<Sum, kMostBlocks> sums;
  parallel_ranges(blocks, 1, threads, [&](Offset first, Offset last) {
    for (Offset block = first; block < last; ++block) {
      Sum sum{};
      for (Offset i = count * block / blocks, end = count * (block + 1) / blocks; i < end; ++i) sum += term(i);
      sums[block] = sum;
    }
  });
  return std::accumulate(sums.begin(), sums.begin() + blocks, Sum{});
}

// largest[k] := the larger of largest[k] and term[k], or NaN if either is NaN. In whatever order the terms come, the
// outcome is the same.
template <std::size_t Count>
void take_larger(std::array<double, Count>& largest, const std::array<double, Count>& term) {
  for (std::size_t k = 0; k < Count; ++k) {
    if (term[k] > largest[k] || std::isnan(term[k])) largest[k] = term[k];
  }
}

// For each k, the largest of terms(i)[k] for i = 0 .. count - 1, or NaN if one of them is NaN; 0 if there are none.
// One pass yields them all.
template <std::size_t Count, class Terms>
std::array<double, Count> largest_terms(Offset count, int threads, Terms&& terms) {
  constexpr int kMostBlocks = 64;
  using Largest = std::array<double, Count>;
  const auto larger = [](Largest a, const Largest& b) {
    take_larger(a, b);
    return a;
  };
  const int blocks = static_cast<int>(std::clamp<Offset>(count / kVectorGrain, 1, kMostBlocks));
  std::array<Largest, kMostBlocks> largest{};
  parallel_ranges(blocks, 1, threads, [&](Offset first, Offset last) {
    for (Offset block = first; block < last; ++block) {
      Largest mine{};
      for (Offset i = count * block / blocks, end = count * (block + 1) / blocks; i < end; ++i) {
        mine = larger(mine, terms(i));
      }
      largest[block] = mine;
    }
  });
  return std::accumulate(largest.begin(), largest.begin() + blocks, Largest{}, larger);
}

// The largest of term(i) for i = 0 .. count - 1, or NaN if one of them is NaN; 0 if there are none.
template <class Term>
double largest_term(Offset count, int threads, Term&& term) {
  return largest_terms<1>(count, threads, [&](Offset i) { return std::array{static_cast<double>(term(i))}; })[0];
}

// The largest |v| of `count` values, passing over a NaN, in one pass that runs in vectors: the lanes keep their
// maxima apart. A check that the caller's values are far from the ends of the range costs little this way.
inline double largest_magnitude(const double* values, Offset count) {
  return vectorized([&](auto) {
    constexpr Offset kLanes = 8;
    double largest[kLanes] = {};
    Offset k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      for (Offset lane = 0; lane < kLanes; ++lane) largest[lane] = std::max(largest[lane], std::abs(values[k + lane]));
    }
    for (; k < count; ++k) largest[0] = std::max(largest[0], std::abs(values[k]));
    return *std::max_element(largest, largest + kLanes);
  });
}

// The least and the largest of `count` values, none of them NaN, in one pass that runs in vectors.
inline std::pair<double, double> least_and_largest(const double* values, Offset count) {
  return vectorized([&](auto) {
    constexpr Offset kLanes = 8;
    double least[kLanes], largest[kLanes];
    std::fill_n(least, kLanes, INFINITY);
    std::fill_n(largest, kLanes, -INFINITY);
    Offset k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      for (Offset lane = 0; lane < kLanes; ++lane) {
        least[lane] = std::min(least[lane], values[k + lane]);
        largest[lane] = std::max(largest[lane], values[k + lane]);
      }
    }
    for (; k < count; ++k) {
      least[0] = std::min(least[0], values[k]);
      largest[0] = std::max(largest[0], values[k]);
    }
    return std::pair(*std::min_element(least, least + kLanes), *std::max_element(largest, largest + kLanes));
  });
}

// A vector that is only read, as a parameter that takes no part in deducing T.
template <class T>
using ConstVector = std::span<const std::type_identity_t<T>>;

// x := 0
template <class T>
void parallel_clear(std::span<T> x, int threads) {
  for_each_index(x.size(), threads, [&](Offset i) { x[i] = T{}; });
}

// y := x
template <class T>
void parallel_copy(ConstVector<T> x, std::span<T> y, int threads) {
  for_each_index(y.size(), threads, [&](Offset i) { y[i] = x[i]; });
}

// y := y + a x
template <class T>
void parallel_axpy(std::type_identity_t<T> a, ConstVector<T> x, std::span<T> y, int threads) {
  for_each_index(y.size(), threads, [&, a](Offset i) { y[i] += a * x[i]; });
}

// x := a x + y
template <class T>
void parallel_xpay(std::type_identity_t<T> a, std::span<T> x, ConstVector<T> y, int threads) {
  for_each_index(x.size(), threads, [&, a](Offset i) { x[i] = a * x[i] + y[i]; });
}

// y := y + x
template <class T>
void parallel_add(ConstVector<T> x, std::span<T> y, int threads) {
  for_each_index(y.size(), threads, [&](Offset i) { y[i] += x[i]; });
}

// y := y - x
template <class T>
void parallel_subtract(ConstVector<T> x, std::span<T> y, int threads) {
  for_each_index(y.size(), threads, [&](Offset i) { y[i] -= x[i]; });
}

// z := x + y
template <class T>
void parallel_sum(ConstVector<T> x, ConstVector<T> y, std::span<T> z, int threads) {
  for_each_index(z.size(), threads, [&](Offset i) { z[i] = x[i] + y[i]; });
}

// x^T y, without conjugation.
template <class T>
std::remove_const_t<T> parallel_dot(std::span<T> x, ConstVector<T> y, int threads) {
  return ordered_sum(x.size(), threads, [&](Offset i) { return x[i] * y[i]; });
}

// The square of the 2-norm, where no square may underflow or overflow; a measure takes parallel_norm2.
template <class T>
double parallel_norm2_squared(std::span<T> x, int threads) {
  return ordered_sum(x.size(), threads, [&](Offset i) { return abs_squared(x[i]); });
}

// Whether a sum of `count` squares lost no digit to a square that overflowed or fell below the normal numbers, where
// each keeps an absolute error of the smallest subnormal.
inline bool holds_every_square(double sum_of_squares, Offset count) {
  return sum_of_squares <= DBL_MAX && sum_of_squares >= DBL_MIN * static_cast<double>(std::max<Offset>(count, 1));
}

// The 2-norm of what was summed as `sum_of_squares`, or the same taken anew with x scaled by a power of two near its
// largest modulus, where a square lost its meaning. NaN if x holds one.
template <class T>
double norm2_from_squares(double sum_of_squares, std::span<T> x, int threads) {
  if (holds_every_square(sum_of_squares, std::ssize(x))) return std::sqrt(sum_of_squares);
  const double largest = largest_term(x.size(), threads, [&](Offset i) { return magnitude(x[i]); });
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const int exponent = std::ilogb(largest);
  const double scaled =
      ordered_sum(x.size(), threads, [&](Offset i) { return abs_squared(times_power_of_two(x[i], -exponent)); });
  return std::ldexp(std::sqrt(scaled), exponent);
}

// The 2-norm, from the smallest to the largest double.
template <class T>
double parallel_norm2(std::span<T> x, int threads) {
  return norm2_from_squares(parallel_norm2_squared(x, threads), x, threads);
}

}  // namespace vost
