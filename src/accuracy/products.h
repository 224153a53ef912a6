// Products and residuals with the caller's matrix. Their bits do not depend on the number of threads. Their rows keep
// the rules of RowRules, as a check of the call has found, unless a pass is to check them itself.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

// The same, with the terms of each row summed in runs, as a pass of TermAndRowSum sums them: for a matrix whose rows
// are too long for a plain sum's rounding.
template <class T>
double residual_and_norm_in_runs(const SparseOperator& a, ConstVector<T> x, ConstVector<T> b, std::span<T> r,
                                 int shift = 0);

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

// A row of more terms than this sums them in runs of this many, and the runs' sums one after the other: a term then
// passes through at most roundings_of_row(k) additions of a row of k terms, in place of k - 1, which for a row of
// millions would hide more than the bound of the measure. A row of no more sums as a plain loop does, to the bit.
inline constexpr Offset kTermsARun = 1024;

// The additions that a term of a row of `terms` terms passes through, in a pass of TermAndRowSum: those of its run,
// the run's into the sum of the runs before it and the later runs', the joining of two parts of the row (a triangle's
// mirrored terms and its own) and the run that this may end, and the runs' sum to the last run's.
inline double roundings_of_row(double terms) {
  constexpr double kRun = kTermsARun;
  return terms <= kRun ? std::max(terms - 1, 0.0) : kRun + std::ceil(terms / kRun) + 3;
}

// One term of a row of A x, with the modulus of its entry.
template <class T>
struct OneTerm {
  T value;
  double modulus;
};

// A row of A x together with the same row of |A| 1, and the number of terms that it sums; its terms in runs, as
// kTermsARun says.
template <class T>
struct TermAndRowSum {
  T term{};  // of the run under way
  double row_sum = 0;
  Offset terms = 0;
  T earlier_runs{};

  TermAndRowSum() = default;
  TermAndRowSum(OneTerm<T> one) : term(one.value), row_sum(one.modulus), terms(1) {}  // NOLINT: a sum of one term

  TermAndRowSum& operator+=(OneTerm<T> one) {
    term += one.value;
    row_sum += one.modulus;
    if ((++terms & (kTermsARun - 1)) == 0) end_run();
    return *this;
  }

  // Joins two parts of a row.
  TermAndRowSum& operator+=(const TermAndRowSum& other) {
    const Offset before = terms;
    term += other.term;
    earlier_runs += other.earlier_runs;
    row_sum += other.row_sum;
    terms += other.terms;
    if ((before ^ terms) >= kTermsARun) end_run();
    return *this;
  }

  // Adding a zero changes no bits but the sign of a zero, of which only the modulus is read.
  T sum() const { return earlier_runs + term; }

 private:
  void end_run() {
    earlier_runs += term;
    term = T{};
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
