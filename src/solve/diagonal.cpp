// The solve and the inverse of a diagonal matrix, in quotients that are divided out one by one.
#include "solve/diagonal.h"

#include <algorithm>
#include <cmath>

#include "support/vector_kernels.h"

namespace vost {
namespace {

double quotient(double b, double a) { return b / a; }

// Smith's method, which does not form |a|^2. Its terms reach twice the largest part of a and of b.
Complex smith_quotient(Complex b, Complex a) {
  if (std::abs(a.imag()) > std::abs(a.real())) {
    const double r = a.real() / a.imag();
    return Complex(b.real() * r + b.imag(), b.imag() * r - b.real()) / (a.real() * r + a.imag());
  }
  const double r = a.imag() / a.real();
  return Complex(b.real() + b.imag() * r, b.imag() - b.real() * r) / (a.imag() * r + a.real());
}

double largest_part(Complex z) { return std::max(std::abs(z.real()), std::abs(z.imag())); }

// Within this of 1, Smith's terms and the quotient stay far from both ends of the range.
constexpr double kPlainRange = 0x1p500;

bool is_plain(double part) { return part <= kPlainRange && part >= 1 / kPlainRange; }

// Near either end of the range, a and b are first brought near 1 by powers of two, which the quotient then gets back,
// so that it is right wherever it is a double: (1e308 + 1e308 i) / (1e308 + 1e308 i) is 1, not NaN.
Complex quotient(Complex b, Complex a) {
  const double a_part = largest_part(a);
  const double b_part = largest_part(b);
  if (is_plain(a_part) && (is_plain(b_part) || b_part == 0)) return smith_quotient(b, a);
  int a_exponent = 0;
  int b_exponent = 0;
  std::frexp(a_part, &a_exponent);
  std::frexp(b_part, &b_exponent);
  const Complex near_one = smith_quotient(times_power_of_two(b, -b_exponent), times_power_of_two(a, -a_exponent));
  return times_power_of_two(near_one, b_exponent - a_exponent);
}

// Where row i of the matrix takes its right-hand side from and puts its solution: A x = b has
// a(i) x(ja(i)) = b(i), and A^T x = b has a(i) x(i) = b(ja(i)).
struct Route {
  Offset from;
  Offset to;
};

Route route(const CsrMatrix& matrix, bool transposed, Index row) {
  const Offset column = matrix.column(row);
  return transposed ? Route{column, row} : Route{row, column};
}

}  // namespace

// Every quotient is divided out: a reciprocal overflows for an entry below 1 / DBL_MAX where a quotient need not.
template <class T>
void divide_by_diagonal(const CsrMatrix& matrix, MatrixType type, bool transposed, std::span<const T> b, std::span<T> x,
                        int threads) {
  for_each_index(matrix.n, threads, [&](Offset row) {
    const Route at = route(matrix, transposed, static_cast<Index>(row));
    const T entry = diagonal_entry<T>(matrix, type, static_cast<Index>(row));
    for (Offset start = 0; start < std::ssize(x); start += matrix.n) {
      x[start + at.to] = quotient(b[start + at.from], entry);
    }
  });
}

template <class T>
std::vector<T> inverse_on_pattern(const CsrMatrix& matrix, MatrixType type) {
  std::vector<T> inverse(matrix.n, T{});
  for (Index i = 0; i < matrix.n; ++i) {
    const Index j = matrix.column(i);
    if (matrix.column(j) == i) inverse[j] = quotient(T{1}, diagonal_entry<T>(matrix, type, i));
  }
  return inverse;
}

// n less its number of cycles is.
bool is_odd_permutation(const CsrMatrix& matrix) {
  std::vector<bool> seen(matrix.n, false);
  Index cycles = 0;
  for (Index start = 0; start < matrix.n; ++start) {
    if (seen[start]) continue;
    ++cycles;
    for (Index i = start; !seen[i]; i = matrix.column(i)) seen[i] = true;
  }
  return (matrix.n - cycles) % 2 != 0;
}

template void divide_by_diagonal(const CsrMatrix&, MatrixType, bool, std::span<const double>, std::span<double>, int);
template void divide_by_diagonal(const CsrMatrix&, MatrixType, bool, std::span<const Complex>, std::span<Complex>, int);
template std::vector<double> inverse_on_pattern(const CsrMatrix&, MatrixType);
template std::vector<Complex> inverse_on_pattern(const CsrMatrix&, MatrixType);

}  // namespace vost
