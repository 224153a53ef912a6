// Products and residuals with the caller's matrix. Their bits do not depend on the number of threads. Their rows keep
// the rules of RowRules, as a check of the call has found, unless a pass is to check them itself.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "records/matrix.h"
#include "records/row_rules.h"
#include "support/vector_kernels.h"

namespace vost {

// A or A^T. Of a triangle, both are the whole matrix as its type defines it, and as the factorization reads it: the
// diagonal of a Hermitian matrix is the real part of what is stored.
struct SparseOperator {
  CsrMatrix matrix;
  MatrixType type;
  bool transposed = false;
  int threads = 1;
  bool as_stored = false;  // a Hermitian diagonal with its imaginary parts, as the public residual entry reads it
};

// y := A x, for as many columns as y has.
template <class T>
void multiply_by_matrix(const SparseOperator& a, ConstVector<T> x, std::span<T> y);

// r := b - A x; returns its 2-norm. With a shift, r := 2^-shift (b - A x), from A and b times 2^-shift, whose terms
// stay within the doubles where those of A x would not.
template <class T>
double residual_and_norm(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b, std::span<T> r, int shift = 0);

// max_i sum_j |b_ij| 2^exponent of the operator B, A or A^T; NaN if a value is not finite. A negative exponent takes
// the norm of a matrix whose values are finite but whose sums are not.
double infinity_norm(const SparseOperator& a, int exponent = 0);

// The same norm, with the most terms that a row of B x sums: the rounding of a residual grows with them.
struct RowSums {
  double norm;
  double most_terms;
};
RowSums row_sums(const SparseOperator& a, int exponent = 0);

// A row of fewer than 2^31 finite moduli sums to less than 2^1056: 2^-kNormShift brings any such norm into range.
inline constexpr int kNormShift = 64;

// A row of A x together with the same row of |A| 1, and the number of terms that it sums.
template <class T>
struct TermAndRowSum {
  T term{};
  double row_sum = 0;
  double terms = 0;

  TermAndRowSum& operator+=(const TermAndRowSum& other) {
    term += other.term;
    row_sum += other.row_sum;
    terms += other.terms;
    return *this;
  }
};

// The maximum norms of r = b - A x, of A, of x and of b, each NaN if a value in it is not finite, and the most terms
// that a row of A x sums.
struct ResidualFigures {
  double residual;
  double matrix;
  double solution;
  double rhs;
  double most_terms = 0;
};

// Copies of blocks of vectors that wait for a pass over A: each row of every column goes from `from` to `to`, in the
// order of the copies, once the pass has taken the figures of that row.
template <class T>
struct Delivery {
  struct Copy {
    std::span<const T> from;
    std::span<T> to;
  };
  std::array<Copy, 2> copies{};  // an empty one is none
};

// What a pass over A does besides its figures. With `rules` the team checks the rows before it reads any column, and
// if a row breaks them it stops there and delivers nothing.
template <class T>
struct PassDuties {
  const RowRules* rules = nullptr;
  const Delivery<T>* delivery = nullptr;
};

// Of one column x, in one pass of one team over A and the vectors, with n terms of work.
template <class T>
ResidualFigures residual_figures(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b,
                                 std::span<TermAndRowSum<T>> work);

// The same, with duties; nothing if the rules were to be checked and a row breaks them. With a shift, they are the
// figures of A and b times 2^-shift, whose residual, |A| and b are those times 2^-shift.
template <class T>
std::optional<ResidualFigures> residual_figures(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b,
                                                std::span<TermAndRowSum<T>> work, PassDuties<T> duties, int shift = 0);

// The largest modulus off the diagonal, or 0.
template <class T>
double maxnorm_a(const CsrMatrix& matrix) {
  double largest = 0;
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      if (matrix.column(k) != i) largest = std::max(largest, std::abs(matrix.values<T>()[k]));
    }
  }
  return largest;
}

}  // namespace vost
