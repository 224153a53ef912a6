// What phase -22 measures of an inverse before it writes it. The caller of the inversion owns the measure and the
// verdict; the inversion hands it solves with A while the factor is still one, and then the entries it would write.
#pragma once

#include <span>
#include <vector>

#include "inverse/pivot_correction.h"
#include "records/workspace.h"

namespace vost {

// Lines of A^-1 along which its entries are checked: columns, by the rows of A, and rows, by its columns. The sweep of
// an L U factor goes wrong along both, through the multipliers of L and those of U; A^-1 of a triangle is symmetric,
// and its rows are its columns.
struct InverseLines {
  std::vector<Index> columns;
  std::vector<Index> rows;

  Index size() const { return static_cast<Index>(columns.size() + rows.size()); }
};

// Solves with a factor of M = A + U C V^T, each corrected by the formula of Sherman, Morrison and Woodbury: solves
// with A, but for the errors of the factor and of the correction.
template <class T>
class CorrectedSolve {
 public:
  CorrectedSolve(const Analysis& analysis, const Factor& factor, const PivotCorrection<T>& correction, int threads,
                 Ledger& ledger)
      : analysis_(analysis), factor_(factor), correction_(correction), threads_(threads), ledger_(ledger) {}

  Index n() const { return analysis_.n(); }

  // Of L and U, or of the fronts, which a block of vectors of n values should not outgrow.
  Offset values() const {
    return factor_.fronts ? factor_.fronts->entries : analysis_.structure.l_size() + analysis_.structure.u_size();
  }

  // Whether the factor kept pivots at which it grew: its solves may then be far from those with A, refined or not.
  bool grown() const { return factor_.counts.weak > 0; }

  // x := A^-1 b, or A^-T b, for `columns` vectors of n values in the caller's numbering.
  void operator()(const T* b, T* x, Index columns, bool transposed);

  // Lines of A^-1 near which the inverse is likeliest to be wrong: every one where a pivot was replaced, which cost a
  // few times what the correction's own solves did; then those of the `grown` supernodes where the sweep may make
  // errors grow most, of those where it may make them grow at all.
  InverseLines weak_lines(Index grown) const;

  // The lines of A^-1 of every pivot at which the factor grew though it kept it, and of its largest multiplier: the
  // sweep cancels at such a pivot, in the entries of both.
  InverseLines weak_pivot_lines() const;

  // Of one factorization, which the inversion costs about as much as.
  double factorization_flops() const { return analysis_.gflop * 1e9; }

 private:
  const Analysis& analysis_;
  const Factor& factor_;
  const PivotCorrection<T>& correction_;
  int threads_;
  Ledger& ledger_;
  Workspace workspace_;
};

// A refined solve costs some 12 operations a value of the factor.
inline constexpr double kSolveFlopsPerFactorValue = 12;

// The measure, to which the inversion hands every inverse that it computes.
template <class T>
class InverseCheck {
 public:
  // While the factor is one, before the sweep spends it.
  virtual void measure(CorrectedSolve<T>& solve) = 0;

  // Of a factor with no panels to sweep: measures every column of A^-1 by refined solves, and gives its entries in
  // the order of `a`, which judge() then judges.
  virtual void measure_every_column(CorrectedSolve<T>& solve, std::span<T> entries) = 0;

  // Returns if the entries, all that the call would write, in the order of `a`, pass; otherwise throws the Failure.
  virtual void judge(std::span<const T> entries) = 0;

 protected:
  ~InverseCheck() = default;
};

}  // namespace vost
