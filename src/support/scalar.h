// The integer and value types of the library, and what templates ask of a value.
#pragma once

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

namespace vost {

using Index = std::int32_t;   // a row, a column, a supernode
using Offset = std::int64_t;  // a size, or a position in an array that can outgrow 32 bits

using Complex = std::complex<double>;

template <class T>
inline constexpr bool is_complex = std::is_same_v<std::remove_cv_t<T>, Complex>;

// The type of a value's magnitude.
template <class T>
using Real = std::conditional_t<is_complex<T>, double, std::remove_cv_t<T>>;

// The type in which the caller holds values that a factor stores as T.
template <class T>
using Wide = std::conditional_t<is_complex<T>, Complex, double>;

// Unlike std::conj, this leaves a real value real.
template <class T>
T conjugate(T x) {
  if constexpr (is_complex<T>) return std::conj(x);
  return x;
}

template <bool Conjugated, class T>
T conjugate_if(T x) {
  return Conjugated ? conjugate(x) : x;
}

// |re| + |im|, the cheap magnitude by which BLAS and LAPACK compare.
template <class T>
Real<T> abs1(T x) {
  return std::abs(std::real(x)) + std::abs(std::imag(x));
}

// |x|, for every value type and from the smallest to the largest double. A complex modulus is taken from its square
// where that neither overflows nor loses digits below the normal numbers, which is most often and much cheaper than
// the careful hypot that serves elsewhere.
template <class T>
double magnitude(T x) {
  if constexpr (is_complex<T>) {
    const double squared = x.real() * x.real() + x.imag() * x.imag();
    if (squared >= DBL_MIN && squared <= DBL_MAX) return std::sqrt(squared);
    if (x == T{}) return 0;
  }
  return std::abs(x);
}

// x 2^exponent, exact unless it falls below the normal numbers.
template <class T>
T times_power_of_two(T x, int exponent) {
  if constexpr (is_complex<T>) {
    return {std::ldexp(x.real(), exponent), std::ldexp(x.imag(), exponent)};
  } else {
    return std::ldexp(x, exponent);
  }
}

// ln |x|, to the rounding of a normal number also where |x| falls below them: a complex modulus there keeps only the
// bits that a subnormal number holds, which a logarithm near -700 turns into an error of 1e-12. Below the normal
// numbers, x 2^kUpTheRange, which is exact, gives the logarithm.
template <class T>
double log_magnitude(T x) {
  if constexpr (is_complex<T>) {
    constexpr int kUpTheRange = 1000;
    if (std::abs(x.real()) < DBL_MIN && std::abs(x.imag()) < DBL_MIN && x != T{}) {
      return std::log(std::abs(times_power_of_two(x, kUpTheRange))) - kUpTheRange * std::log(2.0);
    }
  }
  return std::log(std::abs(x));
}

// |x|^2, for values whose square is known to stay in range; a measure takes magnitude or parallel_norm2.
template <class T>
Real<T> abs_squared(T x) {
  if constexpr (is_complex<T>) {
    return x.real() * x.real() + x.imag() * x.imag();
  } else {
    return x * x;
  }
}

template <class Integer>
constexpr Integer ceil_div(Integer count, std::type_identity_t<Integer> size) {
  return (count + size - 1) / size;
}

}  // namespace vost
