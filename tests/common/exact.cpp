// Rationals of 128-bit integers, every operation checked, and the exact determinant that they give; and the
// determinant in long double.
#include "common/exact.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace vost::test {
namespace {

// Finds log |det| and arg det of a complex matrix by Gaussian elimination, once in exact rationals
// and once in long double. On the exact path Rational::of turns each double into a fraction, and
// the operators build their results through the two-argument constructor, which reduces them to
// lowest terms. Products and sums of numerators and denominators go through the checked helpers,
// so a value too large throws ExactOverflow instead of wrapping. Both determinants add up
// logarithms and angles of the pivots rather than multiply them, and reduce the angle at the end.
__int128 checked_product(__int128 x, __int128 y) {
  __int128 result;
  if (__builtin_mul_overflow(x, y, &result)) throw ExactOverflow();
  return result;
}

__int128 checked_sum(__int128 x, __int128 y) {
  __int128 result;
  if (__builtin_add_overflow(x, y, &result)) throw ExactOverflow();
  return result;
}

// Euclid's algorithm on absolute values: -12 and 18 go through (18, 12) and (12, 6) to (6, 0),
// which gives 6. With one argument zero it returns the other's absolute value. Neither argument
// may be the lowest 128-bit value, whose negation overflows.
__int128 greatest_common_divisor(__int128 x, __int128 y) {
  if (x < 0) x = -x;
  if (y < 0) y = -y;
  while (y != 0) x = std::exchange(y, x % y);
  return x;
}

}  // namespace

Rational::Rational(__int128 numerator, __int128 denominator) {
  if (denominator == 0) throw std::domain_error("a rational with a zero denominator");
  // The most negative value has no negation.
  constexpr __int128 kLowest = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  // This must precede the sign change and the divisor, since both negate.
  if (numerator == kLowest || denominator == kLowest) throw ExactOverflow();
  // The sign lives in the numerator alone: 6 / -4 becomes -6 / 4 and then -3 / 2. The defaulted
  // operator== compares members, so it relies on this single form.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  // A zero numerator makes the divisor equal to the denominator, so zero is stored as 0 / 1.
  const __int128 common = greatest_common_divisor(numerator, denominator);
  numerator_ = common == 0 ? 0 : numerator / common;
  denominator_ = common == 0 ? 1 : denominator / common;
}

Rational Rational::of(double value) {
  if (!std::isfinite(value)) throw std::domain_error("a value that is not finite has no rational");
  int exponent = 0;
  // value = mantissa 2^(exponent - 53), with an integer mantissa of at most 53 bits.
  const auto mantissa = static_cast<long long>(std::ldexp(std::frexp(value, &exponent), 53));
  const int shift = exponent - 53;
  if (shift >= 0) {
    // The mantissa stays below 2^53 in modulus, so a shift of 70 gives at most 2^123, which fits.
    if (shift > 70) throw ExactOverflow();
    return {checked_product(mantissa, static_cast<__int128>(1) << shift), 1};
  }
  // The limit applies before reduction: 2^-73 has shift -125 and passes, while 2^-74 throws.
  if (shift < -125) throw ExactOverflow();
  return {mantissa, static_cast<__int128>(1) << -shift};
}

Rational Rational::operator+(const Rational& other) const {
  // Works over the least common denominator, to keep the products small. For 1/6 + 1/4 the divisor
  // is 2, left is 2 and right is 3, which gives (2 + 3) / 12.
  const __int128 common = greatest_common_divisor(denominator_, other.denominator_);
  const __int128 left = other.denominator_ / common, right = denominator_ / common;
  return {checked_sum(checked_product(numerator_, left), checked_product(other.numerator_, right)),
          checked_product(denominator_, left)};
}

Rational Rational::operator-(const Rational& other) const { return *this + -other; }

// Cross-cancelling first keeps the products as small as the result allows.
Rational Rational::operator*(const Rational& other) const {
  // For 2/3 times 9/4, first is 2 and second is 3, so the products are 1 * 3 and 1 * 2, giving
  // 3/2.
  const __int128 first = greatest_common_divisor(numerator_, other.denominator_);
  const __int128 second = greatest_common_divisor(other.numerator_, denominator_);
  if (first == 0 || second == 0) return {};
  return {checked_product(numerator_ / first, other.numerator_ / second),
          checked_product(denominator_ / second, other.denominator_ / first)};
}

Rational Rational::operator/(const Rational& other) const {
  if (other.is_zero()) throw std::domain_error("a division by an exact zero");
  // The reciprocal goes through the constructor, which moves the sign back up: dividing by -2/3
  // multiplies by 3 / -2, stored as -3 / 2.
  return *this * Rational(other.denominator_, other.numerator_);
}

long double Rational::log2_magnitude() const {
  const long double magnitude = numerator_ < 0 ? -static_cast<long double>(numerator_) : numerator_;
  return std::log2(magnitude) - std::log2(static_cast<long double>(denominator_));
}

long double Rational::approximate() const {
  return static_cast<long double>(numerator_) / static_cast<long double>(denominator_);
}

// Multiplies by the conjugate and divides by the squared modulus: 1 / (1 + i) has size 2 and
// product 1 - i. A zero divisor has size zero, so the rational division throws.
ExactComplex ExactComplex::operator/(const ExactComplex& other) const {
  const Rational size = other.re * other.re + other.im * other.im;
  const ExactComplex product = *this * ExactComplex{other.re, -other.im};
  return {product.re / size, product.im / size};
}

ExactDeterminant exact_determinant(const Dense& a) {
  const int n = a.rows;
  std::vector<ExactComplex> m(static_cast<std::size_t>(n) * n);
  const auto at = [&](int i, int j) -> ExactComplex& { return m[i + static_cast<std::size_t>(j) * n]; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) at(i, j) = {Rational::of(a(i, j).real()), Rational::of(a(i, j).imag())};
  }
  // det A is the product of the pivots, with a sign for each interchange: its log2 and its argument add up.
  ExactDeterminant result;
  long double log2_modulus = 0;
  for (int k = 0; k < n; ++k) {
    // Any nonzero pivot will do, because exact arithmetic has no rounding error to amplify. A
    // column with none left means a zero determinant.
    int pivot = k;
    while (pivot < n && at(pivot, k).is_zero()) ++pivot;
    if (pivot == n) return {.singular = true};
    if (pivot != k) {
      // Columns before k are not read again, so they need no swap.
      for (int j = k; j < n; ++j) std::swap(at(k, j), at(pivot, j));
      result.argument += std::numbers::pi_v<long double>;
    }
    const ExactComplex diagonal = at(k, k);
    const long double re = diagonal.re.approximate(), im = diagonal.im.approximate();
    // A pivot on an axis takes its logarithm from the exact numerator and denominator; only a
    // pivot with both parts nonzero goes through the rounded hypot.
    log2_modulus += im == 0   ? diagonal.re.log2_magnitude()
                    : re == 0 ? diagonal.im.log2_magnitude()
                              : std::log2(std::hypot(re, im));
    result.argument += std::atan2(im, re);
    for (int i = k + 1; i < n; ++i) {
      if (at(i, k).is_zero()) continue;
      const ExactComplex multiplier = at(i, k) / diagonal;
      // Column k below the pivot keeps its old values, as no later step reads it.
      for (int j = k + 1; j < n; ++j) at(i, j) = at(i, j) - multiplier * at(k, j);
    }
  }
  // For diag(2, -8) the sum is 1 + 3 = 4, so this gives 4 ln 2 = ln 16, with argument pi from the
  // negative pivot.
  result.log_modulus = log2_modulus * std::numbers::ln2_v<long double>;
  result.argument = std::remainder(result.argument, 2 * std::numbers::pi_v<long double>);
  return result;
}

ExactDeterminant precise_determinant(const Dense& a) {
  using Wide = std::complex<long double>;
  const int n = a.rows;
  std::vector<Wide> m(a.values.begin(), a.values.end());
  const auto at = [&](int i, int j) -> Wide& { return m[i + static_cast<std::size_t>(j) * n]; };
  ExactDeterminant result;
  for (int k = 0; k < n; ++k) {
    int pivot_row = k, pivot_column = k;
    for (int j = k; j < n; ++j) {
      for (int i = k; i < n; ++i) {
        // Searches the whole remaining block for the largest modulus; of equal ones the first
        // found stays.
        if (std::abs(at(i, j)) > std::abs(at(pivot_row, pivot_column))) std::tie(pivot_row, pivot_column) = {i, j};
      }
    }
    // If the largest entry is zero, so is the whole remaining block.
    if (at(pivot_row, pivot_column) == Wide(0)) return {.singular = true};
    // Each interchange of rows or of columns changes the sign.
    if (pivot_row != k) {
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(pivot_row, j));
      result.argument += std::numbers::pi_v<long double>;
    }
    if (pivot_column != k) {
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, pivot_column));
      result.argument += std::numbers::pi_v<long double>;
    }
    const Wide pivot = at(k, k);
    result.log_modulus += std::log(std::abs(pivot));
    result.argument += std::arg(pivot);
    // No multiplier exceeds modulus 1 beyond rounding, as the pivot is the largest entry left;
    // this limits the growth of errors.
    for (int i = k + 1; i < n; ++i) {
      const Wide multiplier = at(i, k) / pivot;
      for (int j = k + 1; j < n; ++j) at(i, j) -= multiplier * at(k, j);
    }
  }
  result.argument = std::remainder(result.argument, 2 * std::numbers::pi_v<long double>);
  return result;
}

}  // namespace vost::test
