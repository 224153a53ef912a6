// The measure of the entries of A^-1 that phase -22 computes: the condition of A, estimated from a few solves, and a
// few columns of A^-1 by solves refined against A, and rows by solves refined against A^T, with which the entries are
// compared before any is written.
#pragma once

#include <vector>

#include "accuracy/products.h"
#include "accuracy/verdict.h"
#include "inverse/inverse_check.h"

namespace vost {

template <class T>
class InverseMeasurement final : public InverseCheck<T> {
 public:
  // `a` is the caller's matrix, which holds the values that were factored.
  InverseMeasurement(const SparseOperator& a, Ledger& ledger) : a_(a), ledger_(ledger) {}

  // Throws the Failure of a matrix that is singular to working precision, or whose columns cannot be refined.
  void measure(CorrectedSolve<T>& solve) override;
  void measure_every_column(CorrectedSolve<T>& solve, std::span<T> entries) override;
  void judge(std::span<const T> entries) override;

 private:
  // An entry that is compared with a refined line: its index in `a`, and its place in the line checked.
  struct Check {
    Index entry;
    Index place;
    Index slot;  // of the line: a column's in lines_.columns, or a row's after them
    T expected{};
  };

  InverseLines lines_to_check(const CorrectedSolve<T>& solve, Index estimated);
  void find_checks();
  void refine_lines(CorrectedSolve<T>& solve);

  const SparseOperator& a_;
  Ledger& ledger_;
  double norm_ = 0;  // |A|_1: solves are of right-hand sides times it, so that they stay near the condition
  // Near the end of the doubles |A|_1 is norm_ 2^norm_shift_, and so is the condition until it is judged.
  int norm_shift_ = 0;
  bool every_column_ = false;  // whatever it costs
  InverseLines lines_;         // of A^-1 that are checked
  std::vector<Check> checks_;
  double largest_ = 0;      // modulus in the refined lines, |A|_1 times the largest entry of A^-1 that is known
  double uncertainty_ = 0;  // of the refined lines, in their units
  InverseMeasure measure_;
};

}  // namespace vost
