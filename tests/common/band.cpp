// Banded LU through LAPACK, in real or complex arithmetic as the type asks.
#include "common/band.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace vost::test {

extern "C" {
void dgbtrf_(const int& m, const int& n, const int& kl, const int& ku, double* ab, const int& ldab, int* pivots,
             int& info);
void zgbtrf_(const int& m, const int& n, const int& kl, const int& ku, Complex* ab, const int& ldab, int* pivots,
             int& info);
void dgbtrs_(const char& op, const int& n, const int& kl, const int& ku, const int& nrhs, const double* ab,
             const int& ldab, const int* pivots, double* b, const int& ldb, int& info, std::size_t);
void zgbtrs_(const char& op, const int& n, const int& kl, const int& ku, const int& nrhs, const Complex* ab,
             const int& ldab, const int* pivots, Complex* b, const int& ldb, int& info, std::size_t);
void dgbcon_(const char& norm, const int& n, const int& kl, const int& ku, const double* ab, const int& ldab,
             const int* pivots, const double& anorm, double& rcond, double* work, int* iwork, int& info, std::size_t);
void zgbcon_(const char& norm, const int& n, const int& kl, const int& ku, const Complex* ab, const int& ldab,
             const int* pivots, const double& anorm, double& rcond, Complex* work, double* rwork, int& info,
             std::size_t);
}

namespace {

void band_factor(int n, int kl, int ku, double* ab, int ldab, int* pivots, int& info) {
  dgbtrf_(n, n, kl, ku, ab, ldab, pivots, info);
}
void band_factor(int n, int kl, int ku, Complex* ab, int ldab, int* pivots, int& info) {
  zgbtrf_(n, n, kl, ku, ab, ldab, pivots, info);
}
void band_substitute(int n, int kl, int ku, int nrhs, const double* ab, int ldab, const int* pivots, double* b) {
  int info = 0;
  dgbtrs_('N', n, kl, ku, nrhs, ab, ldab, pivots, b, n, info, 1);
}
void band_substitute(int n, int kl, int ku, int nrhs, const Complex* ab, int ldab, const int* pivots, Complex* b) {
  int info = 0;
  zgbtrs_('N', n, kl, ku, nrhs, ab, ldab, pivots, b, n, info, 1);
}
double reciprocal_condition(int n, int kl, int ku, const double* ab, int ldab, const int* pivots, double norm) {
  std::vector<double> work(3 * static_cast<std::size_t>(n));
  std::vector<int> integers(n);
  double rcond = 0;
  int info = 0;
  dgbcon_('I', n, kl, ku, ab, ldab, pivots, norm, rcond, work.data(), integers.data(), info, 1);
  return rcond;
}
double reciprocal_condition(int n, int kl, int ku, const Complex* ab, int ldab, const int* pivots, double norm) {
  std::vector<Complex> work(2 * static_cast<std::size_t>(n));
  std::vector<double> reals(n);
  double rcond = 0;
  int info = 0;
  zgbcon_('I', n, kl, ku, ab, ldab, pivots, norm, rcond, work.data(), reals.data(), info, 1);
  return rcond;
}

// The right-hand sides in the arithmetic of T: a real one takes the real and then the imaginary parts of b as columns.
template <class T>
std::vector<T> columns_of(const Dense& b) {
  if constexpr (std::is_same_v<T, Complex>) {
    return b.values;
  } else {
    std::vector<double> parts(2 * b.values.size());
    for (std::size_t k = 0; k < b.values.size(); ++k) {
      parts[k] = b.values[k].real();
      parts[k + b.values.size()] = b.values[k].imag();
    }
    return parts;
  }
}

template <class T>
Dense dense_of(const std::vector<T>& columns, int rows, int cols) {
  Dense x(rows, cols);
  for (std::size_t k = 0; k < x.values.size(); ++k) {
    if constexpr (std::is_same_v<T, Complex>) {
      x.values[k] = columns[k];
    } else {
      x.values[k] = {columns[k], columns[k + x.values.size()]};
    }
  }
  return x;
}

template <class T>
BandAnswer eliminate(const TestMatrix& a, const Dense& b) {
  const int n = a.n();
  int kl = 0, ku = 0;
  double norm = 0;
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (const auto& [j, value] : a.row(i)) {
      kl = std::max(kl, i - j);
      ku = std::max(ku, j - i);
      sum += std::abs(value);
    }
    norm = std::max(norm, sum);
  }
  // LAPACK's layout: A(i, j) in row kl + ku + i - j of column j, with kl rows above for the fill of the interchanges,
  // and one column's slack behind, since some kernels read a stride past the end.
  const int ldab = 2 * kl + ku + 1;
  std::vector<T> band(static_cast<std::size_t>(ldab) * (n + 1));
  for (int i = 0; i < n; ++i) {
    for (const auto& [j, value] : a.row(i)) {
      const std::size_t place = kl + ku + i - j + static_cast<std::size_t>(j) * ldab;
      if constexpr (std::is_same_v<T, Complex>) {
        band[place] = value;
      } else {
        band[place] = value.real();
      }
    }
  }
  std::vector<int> pivots(n);
  int info = 0;
  band_factor(n, kl, ku, band.data(), ldab, pivots.data(), info);
  BandAnswer answer;
  if (info != 0) {
    answer.condition = INFINITY;
    answer.log_abs_determinant = -INFINITY;
    return answer;
  }
  for (int j = 0; j < n; ++j)
    answer.log_abs_determinant += std::log(std::abs(band[kl + ku + static_cast<std::size_t>(j) * ldab]));
  const double rcond = reciprocal_condition(n, kl, ku, band.data(), ldab, pivots.data(), norm);
  answer.condition = rcond > 0 ? 1 / rcond : INFINITY;
  std::vector<T> x = columns_of<T>(b);
  const int rhs_count = static_cast<int>(x.size() / std::max<std::size_t>(n, 1));
  band_substitute(n, kl, ku, rhs_count, band.data(), ldab, pivots.data(), x.data());
  answer.solution = dense_of(x, b.rows, b.cols);
  return answer;
}

}  // namespace

BandAnswer band_solve(const TestMatrix& a, const Dense& b) {
  if (b.rows != a.n()) throw std::invalid_argument("b has not as many rows as A");
  // OpenBLAS's OpenMP flavour starts a team of every core for each kernel, and on a band of a few hundred columns
  // that team took three times as long as one thread.
  const int host_threads = omp_get_max_threads();
  omp_set_num_threads(1);
  BandAnswer answer = is_complex_type(a.mtype()) ? eliminate<Complex>(a, b) : eliminate<double>(a, b);
  omp_set_num_threads(host_threads);
  return answer;
}

}  // namespace vost::test
