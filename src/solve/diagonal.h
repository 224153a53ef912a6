// The arithmetic of a diagonal matrix whose rows may be permuted, row i holding its one entry a(i) in column ja(i):
// the quotients of a solve, the inverse on the pattern of A, and the inertia and the determinant. Whether a call may
// be answered so is for the front's shortcut to decide.
#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "records/matrix.h"

namespace vost {

// The value that the entry of row i stands for. The diagonal of a Hermitian matrix is real, and its factorization
// reads only the real part, so the diagonal solver does too.
template <class T>
T diagonal_entry(const CsrMatrix& matrix, MatrixType type, Index row) {
  const T entry = matrix.values<T>()[row];
  if constexpr (is_complex<T>) {
    if (is_hermitian(type)) return entry.real();
  }
  return entry;
}

// x := A^-1 b, or A^-T b, for as many columns as x has. b and x must not overlap.
template <class T>
void divide_by_diagonal(const CsrMatrix& matrix, MatrixType type, bool transposed, std::span<const T> b, std::span<T> x,
                        int threads);

// A(i, ja(i)) = a(i) gives A^-1(ja(i), i) = 1 / a(i). That position is on the pattern of A only if row ja(i) has its
// entry in column i; the rest of the pattern holds zeros of A^-1. One value for each entry of A.
template <class T>
std::vector<T> inverse_on_pattern(const CsrMatrix& matrix, MatrixType type);

// Whether the permutation that takes row i to column ja(i) is odd.
bool is_odd_permutation(const CsrMatrix& matrix);

// det A = sign(permutation) prod a(i), and the signs of the entries, taken an entry at a time as a check of the rows
// meets them.
template <class T>
struct DiagonalDeterminant {
  int positive = 0;
  int negative = 0;
  double log_modulus = 0;
  double argument = 0;  // a sum of arguments, not reduced to one turn, as a factorization leaves it

  void add(T entry) {
    log_modulus += log_magnitude(entry);
    if constexpr (is_complex<T>) argument += std::arg(entry);
    ++(std::real(entry) > 0 ? positive : negative);
  }

  // Once every entry is in: the sign of the permutation of the rows.
  void add_sign_of_rows(const CsrMatrix& matrix) {
    if (is_odd_permutation(matrix)) argument += std::numbers::pi;
  }
};

}  // namespace vost
