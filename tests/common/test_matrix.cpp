// The test matrix's storage, products and backward error.
#include "common/test_matrix.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vost::test {
namespace {

// Keeps a sparse square matrix as one map from column to value for each row, and converts,
// multiplies and measures it. Triangle types hold both halves in these maps, so products, dense
// copies and norms simply run over whole rows, and stored() alone leaves the lower half out. set
// keeps the halves consistent, which code that writes to rows_ directly must do for itself. pack
// and unpack translate between Dense and flat arrays of doubles, and the two error functions
// relate b - A x to the sizes of A, x and b.
void append(std::vector<double>& values, Complex value, int mtype) {
  values.push_back(value.real());
  if (is_complex_type(mtype)) values.push_back(value.imag());
}

using LongComplex = std::complex<long double>;

// |z| in long double, whose range holds the square of every double: no modulus of the measure underflows or overflows.
long double modulus(LongComplex z) { return std::sqrt(std::norm(z)); }

}  // namespace

TestMatrix::TestMatrix(int mtype, int n) : mtype_(mtype), rows_(n) {
  // Other types store every diagonal entry, even a zero one; an unsymmetric type has only the
  // entries it is given.
  if (is_unsymmetric_type(mtype)) return;
  for (int i = 0; i < n; ++i) rows_[i][i] = 0;
}

Complex TestMatrix::at(int i, int j) const {
  // Uses find, because operator[] would insert the missing entry and so change the pattern.
  const auto entry = rows_[i].find(j);
  return entry == rows_[i].end() ? 0 : entry->second;
}

void TestMatrix::set(int i, int j, Complex value) {
  // Drops what the type cannot hold: the imaginary part of a real type, and that of a Hermitian
  // diagonal.
  if (!is_complex_type(mtype_) || (is_hermitian_type(mtype_) && i == j)) value = value.real();
  if (is_triangle_type(mtype_)) {
    // Setting (0, 1) to 2 + 3i in a Hermitian matrix stores 2 - 3i at (1, 0).
    rows_[j][i] = is_hermitian_type(mtype_) ? std::conj(value) : value;
  } else if (!is_unsymmetric_type(mtype_)) {
    // Keeps the pattern symmetric though the values need not be: a missing partner is stored as
    // zero, and an existing one keeps its value.
    rows_[j].try_emplace(i, 0);
  }
  rows_[i][j] = value;
}

void TestMatrix::add_to_diagonal(double shift) {
  // Here operator[] is wanted: an unsymmetric type may lack the entry, which then starts from
  // zero.
  for (int i = 0; i < n(); ++i) rows_[i][i] += shift;
}

StoredMatrix TestMatrix::stored() const {
  StoredMatrix csr{mtype_, n(), {1}, {}, {}};
  for (int i = 0; i < n(); ++i) {
    for (const auto& [j, value] : rows_[i]) {
      if (j < i && is_triangle_type(mtype_)) continue;
      csr.ja.push_back(j + 1);
      append(csr.a, value, mtype_);
    }
    // Indices count from 1, and each row ends where the next begins. The triangle of [[4, 1], [1,
    // 5]] gives ia = 1, 3, 4 and ja = 1, 2, 2.
    csr.ia.push_back(static_cast<int>(csr.ja.size()) + 1);
  }
  // With no spare capacity, the address sanitizer sees every overrun.
  csr.ia.shrink_to_fit();
  csr.ja.shrink_to_fit();
  csr.a.shrink_to_fit();
  return csr;
}

Dense TestMatrix::dense() const {
  Dense full(n(), n());
  for (int i = 0; i < n(); ++i) {
    for (const auto& [j, value] : rows_[i]) full(i, j) = value;
  }
  return full;
}

TestMatrix TestMatrix::transposed() const {
  TestMatrix flipped(mtype_, n());
  for (int i = 0; i < n(); ++i) {
    // Writes to rows_ directly, since set would mirror or conjugate the value. A Hermitian matrix
    // becomes its conjugate.
    for (const auto& [j, value] : rows_[i]) flipped.rows_[j][i] = value;
  }
  return flipped;
}

Dense TestMatrix::operator*(const Dense& x) const {
  Dense y(n(), x.cols);
  for (int i = 0; i < n(); ++i) {
    for (const auto& [j, value] : rows_[i]) {
      for (int c = 0; c < x.cols; ++c) y(i, c) += value * x(j, c);
    }
  }
  return y;
}

std::vector<double> pack(const Dense& vectors, int mtype) {
  std::vector<double> values;
  values.reserve(vectors.values.size() * (is_complex_type(mtype) ? 2 : 1));
  for (const Complex value : vectors.values) append(values, value, mtype);
  return values;
}

Dense unpack(const std::vector<double>& values, int rows, int mtype) {
  const int width = is_complex_type(mtype) ? 2 : 1;
  // 12 doubles of a complex type in 3 rows make 2 columns. rows must not be zero.
  Dense vectors(rows, static_cast<int>(values.size()) / width / rows);
  for (std::size_t k = 0; k < vectors.values.size(); ++k) {
    vectors.values[k] = {values[width * k], width == 2 ? values[2 * k + 1] : 0};
  }
  return vectors;
}

TestMatrix times_power_of_two(const TestMatrix& a, int exponent) {
  TestMatrix result = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) {
      // Changes only the exponent, so nothing is rounded unless a value leaves the range of normal
      // doubles.
      result.set(i, j, {std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent)});
    }
  }
  return result;
}

double backward_error(const TestMatrix& a, const Dense& x, const Dense& b) {
  double norm = 0;
  for (int i = 0; i < a.n(); ++i) {
    double sum = 0;
    for (const auto& entry : a.row(i)) sum += std::abs(entry.second);
    // The largest row sum of moduli, the infinity norm.
    norm = std::max(norm, sum);
  }
  const Dense residual = b - a * x;
  double worst = 0;
  for (int c = 0; c < b.cols; ++c) {
    const auto size = [&](const Dense& vectors) { return max_abs(vectors.block(0, c, a.n(), 1)); };
    // The test for zero avoids 0 / 0 when x and b are both zero. With norm 2, x of size 1, b of
    // size 2 and a residual of 4e-16 the error is 1e-16.
    const double error = size(residual) == 0 ? 0 : size(residual) / (norm * size(x) + size(b));
    // std::max(worst, error) would keep worst and hide a NaN.
    if (std::isnan(error)) return error;
    worst = std::max(worst, error);
  }
  return worst;
}

double precise_backward_error(const TestMatrix& a, const Dense& x, const Dense& b) {
  long double norm = 0;
  for (int i = 0; i < a.n(); ++i) {
    long double sum = 0;
    for (const auto& [j, value] : a.row(i)) sum += modulus(value);
    norm = std::max(norm, sum);
  }
  double worst = 0;
  for (int k = 0; k < b.cols; ++k) {
    long double residual = 0, solution = 0, rhs = 0;
    bool finite = std::isfinite(norm);  // std::max passes over a NaN, so each value is asked
    for (int i = 0; i < a.n(); ++i) {
      LongComplex r = b(i, k);
      // Both factors are widened before the product, so that it is formed in long double.
      for (const auto& [j, value] : a.row(i)) r -= LongComplex(value) * LongComplex(x(j, k));
      finite =
          finite && std::isfinite(modulus(r)) && std::isfinite(modulus(x(i, k))) && std::isfinite(modulus(b(i, k)));
      residual = std::max(residual, modulus(r));
      solution = std::max(solution, modulus(x(i, k)));
      rhs = std::max(rhs, modulus(b(i, k)));
    }
    // An infinite or NaN entry in any row makes the whole result NaN, even if other columns are
    // accurate.
    if (!finite) return NAN;
    const long double denominator = norm * solution + rhs;
    const double omega = residual == 0 ? 0 : static_cast<double>(residual / denominator);
    worst = std::max(worst, omega);
  }
  return worst;
}

}  // namespace vost::test
