// Dense complex matrices, and the answers that LAPACK gives for them. Real problems have zero imaginary parts.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace vost::test {

using Complex = std::complex<double>;

// Column-major, counting from 0.
struct Dense {
  Dense() = default;
  Dense(int row_count, int column_count)
      : rows(row_count), cols(column_count), values(static_cast<std::size_t>(rows) * cols) {}

  Complex& operator()(int i, int j) { return values[i + static_cast<std::size_t>(j) * rows]; }
  Complex operator()(int i, int j) const { return values[i + static_cast<std::size_t>(j) * rows]; }
  Dense block(int i, int j, int block_rows, int block_cols) const;
  bool operator==(const Dense&) const = default;

  int rows = 0;
  int cols = 0;
  std::vector<Complex> values;
};

Dense identity(int n);
Dense transposed(const Dense& a);
Dense operator*(const Dense& a, const Dense& b);
Dense operator-(const Dense& a, const Dense& b);

// These four are NaN if any entry is, so that no bound on them holds.
// Every value times 2^exponent, exactly where it stays a normal number.
Dense times_power_of_two(Dense a, int exponent);

double two_norm(const Dense& x);
double max_abs(const Dense& a);
double max_abs_difference(const Dense& a, const Dense& b);
double relative_error(const Dense& computed, const Dense& expected);

Dense dense_solve(Dense a, Dense b);
Dense dense_inverse(const Dense& a);

// max |U| / max |A| of LAPACK's elimination with partial pivoting, by which its errors may exceed those of a backward
// stable method. Throws if A is singular.
double elimination_growth(Dense a);

// A^-1 by elimination with complete pivoting in long double, for matrices too ill-conditioned, or whose elimination
// with partial pivoting grows too much, for LAPACK's inverse to judge another; and the condition |A|_inf |A^-1|_inf
// of A. Its entries are off by about n condition 2^-64 of the largest; the condition is infinite if a pivot is zero,
// and the inverse is then empty.
struct PreciseInverse {
  Dense inverse;
  double condition = 0;
};
PreciseInverse precise_inverse(const Dense& a);

// A22 - A21 A11^-1 A12, for a trailing block of this order.
Dense dense_schur_complement(const Dense& a, int order);

// Of a Hermitian matrix, increasing.
std::vector<double> eigenvalues(Dense a);
int negative_eigenvalues(const Dense& a);

// The imaginary part lies in [-pi, pi].
Complex log_determinant(Dense a);

}  // namespace vost::test
