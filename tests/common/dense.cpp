// Dense references through LAPACK.
#include "common/dense.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace vost::test {

extern "C" {
void zgetrf_(const int& m, const int& n, Complex* a, const int& lda, int* pivots, int& info);
// Fortran takes every argument by address, hence the references; the unnamed std::size_t at the
// end is the hidden length of the character argument, 1 at each call.
void zgetrs_(const char& op, const int& n, const int& nrhs, const Complex* a, const int& lda, const int* pivots,
             Complex* b, const int& ldb, int& info, std::size_t);
void zheev_(const char& job, const char& triangle, const int& n, Complex* a, const int& lda, double* values,
            Complex* work, const int& work_size, double* real_work, int& info, std::size_t, std::size_t);
}

namespace {

// Some BLAS kernels read one stride past the end of a matrix.
void add_slack(Dense& a) { a.values.reserve(a.values.size() + 2 * a.rows + 8); }

using Wide = std::complex<long double>;

// The products written out, since the runtime's complex product also sorts out infinities, slowly.
Wide times(Wide x, Wide y) {
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// std::hypot forms no bare squares, so a very large or very small part neither overflows nor
// vanishes on the way.
long double modulus(Wide x) { return std::hypot(x.real(), x.imag()); }

// Of a column-major matrix of order n, the largest sum of the moduli of a row.
long double infinity_norm(const std::vector<Wide>& a, int n) {
  long double largest = 0;
  for (int i = 0; i < n; ++i) {
    long double sum = 0;
    for (int j = 0; j < n; ++j) sum += modulus(a[i + static_cast<std::size_t>(j) * n]);
    largest = std::max(largest, sum);
  }
  return largest;
}

// Overwrites the square `a` with U on and above the diagonal and the multipliers of L below it,
// whose unit diagonal is not stored. The pivots count from 1, as LAPACK gives them. A zero pivot
// in U sets info and so throws.
std::vector<int> factor(Dense& a) {
  // Reserving leaves size() at n * n but may move the storage, so it has to come before data() is
  // taken.
  add_slack(a);
  std::vector<int> pivots(a.rows);
  int info = 0;
  zgetrf_(a.rows, a.rows, a.values.data(), a.rows, pivots.data(), info);
  if (info != 0) throw std::runtime_error("the reference matrix is singular");
  return pivots;
}

}  // namespace

Dense Dense::block(int i, int j, int block_rows, int block_cols) const {
  Dense part(block_rows, block_cols);
  for (int c = 0; c < block_cols; ++c) {
    for (int r = 0; r < block_rows; ++r) part(r, c) = (*this)(i + r, j + c);
  }
  return part;
}

Dense identity(int n) {
  Dense unit(n, n);
  for (int i = 0; i < n; ++i) unit(i, i) = 1;
  return unit;
}

Dense transposed(const Dense& a) {
  Dense flipped(a.cols, a.rows);
  for (int j = 0; j < a.cols; ++j) {
    for (int i = 0; i < a.rows; ++i) flipped(j, i) = a(i, j);
  }
  return flipped;
}

// Needs a.cols == b.rows. Each column of the product gathers columns of `a`, so the inner loop
// runs along contiguous storage.
Dense operator*(const Dense& a, const Dense& b) {
  Dense product(a.rows, b.cols);
  for (int j = 0; j < b.cols; ++j) {
    for (int k = 0; k < a.cols; ++k) {
      const Complex weight = b(k, j);
      // A NaN weight compares unequal to zero and so still reaches the product.
      if (weight == 0.0) continue;
      for (int i = 0; i < a.rows; ++i) product(i, j) += a(i, k) * weight;
    }
  }
  return product;
}

Dense operator-(const Dense& a, const Dense& b) {
  if (a.rows != b.rows || a.cols != b.cols) throw std::invalid_argument("the shapes differ");
  Dense difference = a;
  for (std::size_t k = 0; k < a.values.size(); ++k) difference.values[k] -= b.values[k];
  return difference;
}

// std::ldexp adjusts the exponent directly, so 2^exponent itself need not be a double: 2^-1000
// with exponent 1100 gives 2^100.
Dense times_power_of_two(Dense a, int exponent) {
  for (Complex& value : a.values) value = {std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent)};
  return a;
}

// std::norm is the squared modulus, so entries 3 and 4i give 5. For a matrix this is the Frobenius
// norm.
double two_norm(const Dense& x) {
  double sum = 0;
  for (const Complex value : x.values) sum += std::norm(value);
  return std::sqrt(sum);
}

double max_abs(const Dense& a) {
  double largest = 0;
  for (const Complex value : a.values) {
    // std::max(largest, NaN) would keep `largest`, so a NaN has to be caught by hand.
    if (std::isnan(value.real()) || std::isnan(value.imag())) return NAN;
    largest = std::max(largest, std::abs(value));
  }
  return largest;
}

double max_abs_difference(const Dense& a, const Dense& b) { return max_abs(a - b); }

double relative_error(const Dense& computed, const Dense& expected) {
  return max_abs_difference(computed, expected) / max_abs(expected);
}

// Both arguments are copies because LAPACK works in place: `a` becomes its factors and `b` the
// solution.
Dense dense_solve(Dense a, Dense b) {
  const std::vector<int> pivots = factor(a);
  add_slack(b);
  int info = 0;
  zgetrs_('N', a.rows, b.cols, a.values.data(), a.rows, pivots.data(), b.values.data(), b.rows, info, 1);
  return b;
}

Dense dense_inverse(const Dense& a) { return dense_solve(a, identity(a.rows)); }

double elimination_growth(Dense a) {
  const double largest = max_abs(a);
  factor(a);
  double grown = 0;
  for (int j = 0; j < a.rows; ++j) {
    // Only the upper triangle is U; the multipliers below it do not count. For rows (1, 1) and
    // (-1, 1), U has the diagonal 1, 2 and the growth is 2.
    for (int i = 0; i <= j; ++i) grown = std::max(grown, std::abs(a(i, j)));
  }
  return largest > 0 ? grown / largest : 1;
}

PreciseInverse precise_inverse(const Dense& a) {
  const int n = a.rows;
  const auto at = [n](std::vector<Wide>& m, int i, int j) -> Wide& { return m[i + static_cast<std::size_t>(j) * n]; };
  std::vector<Wide> lu(a.values.begin(), a.values.end()), inverse(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) at(inverse, i, i) = 1;
  // [A | I] is brought to [U | L^-1 P] with the columns of A interchanged too, so that no entry grows much; then to
  // [I | (A Q)^-1] by back substitution, whose rows are those of A^-1 in the order Q gave the unknowns.
  std::vector<int> unknown(n);
  for (int k = 0; k < n; ++k) unknown[k] = k;
  for (int k = 0; k < n; ++k) {
    int pivot_row = k, pivot_column = k;
    for (int j = k; j < n; ++j) {
      for (int i = k; i < n; ++i) {
        if (modulus(at(lu, i, j)) > modulus(at(lu, pivot_row, pivot_column)))
          std::tie(pivot_row, pivot_column) = {i, j};
      }
    }
    // The pivot is the largest entry left, so a zero here means that the whole remaining block is
    // zero.
    if (at(lu, pivot_row, pivot_column) == Wide(0)) return {Dense(), INFINITY};
    for (int j = 0; j < n; ++j) {
      std::swap(at(lu, k, j), at(lu, pivot_row, j));
      std::swap(at(inverse, k, j), at(inverse, pivot_row, j));
    }
    // The whole column moves, including the finished rows of U above k, which must keep the same
    // order of unknowns. `inverse` is left alone, and `unknown` records the interchange instead.
    for (int i = 0; i < n; ++i) std::swap(at(lu, i, k), at(lu, i, pivot_column));
    std::swap(unknown[k], unknown[pivot_column]);
    const Wide reciprocal = Wide(1) / at(lu, k, k);
    for (int i = k + 1; i < n; ++i) {
      const Wide multiplier = times(at(lu, i, k), reciprocal);
      if (multiplier == Wide(0)) continue;
      // Column k below the pivot is not cleared, since neither the later pivot searches nor the
      // back substitution read it.
      for (int j = k + 1; j < n; ++j) at(lu, i, j) -= times(multiplier, at(lu, k, j));
      for (int j = 0; j < n; ++j) at(inverse, i, j) -= times(multiplier, at(inverse, k, j));
    }
  }
  // Runs upwards because row k needs the rows l > k of the inverse already solved.
  for (int k = n - 1; k >= 0; --k) {
    const Wide reciprocal = Wide(1) / at(lu, k, k);
    for (int j = 0; j < n; ++j) {
      Wide sum = at(inverse, k, j);
      for (int l = k + 1; l < n; ++l) sum -= times(at(lu, k, l), at(inverse, l, j));
      at(inverse, k, j) = times(sum, reciprocal);
    }
  }
  std::vector<Wide> unpermuted(inverse.size());
  for (int k = 0; k < n; ++k) {
    // If the only interchange swapped columns 0 and 1, `unknown` is {1, 0} and the solved row 0
    // goes to row 1.
    for (int j = 0; j < n; ++j) at(unpermuted, unknown[k], j) = at(inverse, k, j);
  }
  PreciseInverse result{Dense(n, n), 0};
  std::vector<Wide> original(a.values.begin(), a.values.end());
  const long double condition = infinity_norm(original, n) * infinity_norm(unpermuted, n);
  // A NaN condition is reported as infinite too.
  result.condition = std::isfinite(condition) ? static_cast<double>(condition) : INFINITY;
  for (std::size_t k = 0; k < unpermuted.size(); ++k) result.inverse.values[k] = Complex(unpermuted[k]);
  return result;
}

// A11^-1 A12 comes from a solve with A12 as right-hand sides, which throws if A11 is singular. For
// rows (2, 4) and (1, 5) and order 1 the result is 5 - 1 * 2 = 3.
Dense dense_schur_complement(const Dense& a, int order) {
  const int m = a.rows - order;
  if (m == 0) return a;
  return a.block(m, m, order, order) -
         a.block(m, 0, order, m) * dense_solve(a.block(0, 0, m, m), a.block(0, m, m, order));
}

std::vector<double> eigenvalues(Dense a) {
  add_slack(a);
  const int n = a.rows;
  const int work_size = 64 * n;
  std::vector<double> values(n);
  std::vector<double> real_work(3 * n);
  std::vector<Complex> work(2 * work_size);
  int info = 0;
  // 'N' asks for values without vectors, and 'L' has only the lower triangle read, so an upper
  // triangle that does not match goes unnoticed.
  zheev_('N', 'L', n, a.values.data(), n, values.data(), work.data(), work_size, real_work.data(), info, 1, 1);
  if (info != 0) throw std::runtime_error("the reference eigenvalues did not converge");
  return values;
}

int negative_eigenvalues(const Dense& a) {
  return static_cast<int>(std::ranges::count_if(eigenvalues(a), [](double value) { return value < 0; }));
}

Complex log_determinant(Dense a) {
  const std::vector<int> pivots = factor(a);
  Complex sum = 0;
  // Summing logarithms avoids the overflow of a long product of pivots. pivots[k] == k + 1 means
  // that step k swapped nothing; any other value is one interchange, which flips the determinant's
  // sign. Pivots {2, 2} hold one flip, from the first step.
  for (int k = 0; k < a.rows; ++k) sum += std::log(pivots[k] == k + 1 ? a(k, k) : -a(k, k));
  // The summed angles can leave the principal range, and the remainder brings them back: three
  // pivots of i add up to 3 pi / 2 and return -pi / 2.
  return {sum.real(), std::remainder(sum.imag(), 2 * std::numbers::pi)};
}

}  // namespace vost::test
