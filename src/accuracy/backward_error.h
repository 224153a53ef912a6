// The measure by which every solve is judged before it may report success.
#pragma once

#include <optional>
#include <span>

#include "accuracy/products.h"

namespace vost {

// The figures of a quotient, |A|, x and the residual each times a power of two: they may lie beyond the doubles where
// the quotient does not, and a shift of what is tiny would lose it below them.
struct ShiftedFigures {
  ResidualFigures figures;
  int residual_shift = 0;  // the residual is figures.residual 2^residual_shift
  int matrix_shift = 0;
  int solution_shift = 0;
};

// omega = max over the right-hand sides k of |b_k - A x_k|_inf / (|A|_inf |x_k|_inf + |b_k|_inf), the normwise
// backward error: x_k solves a system (A + E) x_k = b_k + f with |E| <= omega |A| and |f| <= omega |b_k|. The verdict
// holds its bound. What is measured is a bound on the exact omega: the figures in working precision plus all that their
// rounding may hide, some (k + 1) eps / 2 for rows of k terms, and half of the smallest double for each product below
// the normal numbers, where x and b are not measured times a power of two that makes that negligible.
class BackwardError {
 public:
  BackwardError(const SparseOperator& a, Index columns) : a_(a), columns_(columns) {}

  // Of x, whose residual b - A x is r times 2^shift; NaN if x or r is not finite.
  template <class T>
  double of(std::span<const T> b, std::span<const T> x, std::span<const T> r, int shift = 0);

  // r := b - A x, as residual_and_norm forms it with `shift`, which goes with r to of(); where the terms of A x
  // leave the doubles though x and b do not, and no shift is set, with the one that keeps them in range. Returns the
  // 2-norm of r.
  template <class T>
  double residual(std::span<const T> b, std::span<const T> x, std::span<T> r, int& shift);

  // Of x, whose residuals are formed a column at a time in `work`, together with |A| 1.
  template <class T>
  double of_each_column(std::span<const T> b, std::span<const T> x, std::span<TermAndRowSum<T>> work);

  // The same of solutions that a solve left in `solved`, of a matrix whose rows have not been checked since the caller
  // passed them. The pass of the first column checks them, and that of the last makes the delivery, which therefore
  // happens even if a column is not finite. Nothing if a row breaks the rules: then nothing is delivered.
  template <class T>
  std::optional<double> of_solved(std::span<const T> b, std::span<const T> solved, std::span<TermAndRowSum<T>> work,
                                  const Delivery<T>& delivery);

  // The part of every measure that its own rounding may account for, known once one has been taken: an exact solution
  // measures about this much. A method that steers by the figures takes it off.
  double rounding_allowance() const;

 private:
  template <class T>
  double of_column(std::span<const T> b, std::span<const T> x, std::span<const T> r, int shift);
  // Where the residual of the pass left the doubles, though x and b did not, the figures of a second pass with A and
  // b divided by a power of two.
  template <class T>
  double of_pass(ResidualFigures figures, std::span<const T> b, std::span<const T> x, std::span<TermAndRowSum<T>> work);
  // The power of two by which A and b are divided for a residual of x whose terms would leave the doubles, as the
  // largest of |A|_inf |x|_inf and |b|_inf says; 0 where none would.
  template <class T>
  int shift_for(std::span<const T> b, std::span<const T> x);
  int shift_for(double solution, double rhs);
  double of_figures(ShiftedFigures shifted);
  // The lesser of omega, of these figures of x, and the measure of x and b times the power of two that brings their
  // weight near 1, where the floor that stands for products below the normal numbers is not negligible against it.
  template <class T>
  double at_normal_scale(double omega, const ResidualFigures& figures, std::span<const T> b, std::span<const T> x);
  void take_row_sums();

  const SparseOperator& a_;
  Index columns_;
  std::optional<double> norm_;          // |A|_inf, once it is needed
  std::optional<double> shifted_norm_;  // |A 2^-kNormShift|_inf, where |A|_inf is beyond the doubles
  double most_terms_ = 0;               // of a row of A x, known with norm_
};

// Whether every value is finite: the least that a solve promises.
template <class T>
bool all_finite(std::span<const T> x, int threads);

}  // namespace vost
