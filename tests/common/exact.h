// Exact arithmetic for references that rounding must not touch: rationals of 128-bit integers, and the determinant of
// a small matrix by elimination in them; and where 128 bits do not suffice, the same in long double.
#pragma once

#include <stdexcept>

#include "common/dense.h"

namespace vost::test {

// Thrown where a numerator or a denominator would leave 128 bits: the caller draws smaller values.
struct ExactOverflow : std::overflow_error {
  ExactOverflow() : std::overflow_error("an exact value leaves 128 bits") {}
};

// numerator / denominator in lowest terms, with a positive denominator.
class Rational {
 public:
  Rational() = default;
  Rational(long long value) : numerator_(value) {}  // NOLINT: integers are rationals
  Rational(__int128 numerator, __int128 denominator);

  // The double's value exactly, or ExactOverflow if its exponent puts it beyond 128 bits.
  static Rational of(double value);

  bool is_zero() const { return numerator_ == 0; }
  Rational operator+(const Rational& other) const;
  Rational operator-(const Rational& other) const;
  Rational operator*(const Rational& other) const;
  Rational operator/(const Rational& other) const;
  Rational operator-() const { return {-numerator_, denominator_}; }
  bool operator==(const Rational&) const = default;

  // log2 |value| to long double precision, and the value itself; neither for zero.
  long double log2_magnitude() const;
  long double approximate() const;

 private:
  __int128 numerator_ = 0;
  __int128 denominator_ = 1;
};

struct ExactComplex {
  Rational re;
  Rational im;

  bool is_zero() const { return re.is_zero() && im.is_zero(); }
  ExactComplex operator-(const ExactComplex& other) const { return {re - other.re, im - other.im}; }
  ExactComplex operator*(const ExactComplex& other) const {
    return {re * other.re - im * other.im, re * other.im + im * other.re};
  }
  ExactComplex operator/(const ExactComplex& other) const;
};

// log |det A| and arg det A of a square matrix whose entries are exact rationals of 128 bits, by elimination with
// exact pivots; `singular` and no logarithm if det A = 0. Throws ExactOverflow where the elimination outgrows 128 bits.
struct ExactDeterminant {
  bool singular = false;
  long double log_modulus = 0;
  long double argument = 0;  // in (-pi, pi]
};
ExactDeterminant exact_determinant(const Dense& a);

// The same by elimination with complete pivoting in long double, off by about n condition 2^-64 in the logarithm;
// `singular` where a pivot is zero.
ExactDeterminant precise_determinant(const Dense& a);

}  // namespace vost::test
