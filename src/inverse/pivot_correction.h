// Corrects an inverse of the factored matrix for the pivots that the factorization replaced.
//
// The factor is one of M = A + U C V^T, with a column e(row) of U, a column e(column) of V and a change on the diagonal
// of C for each of the m replaced pivots. By the formula of Sherman, Morrison and Woodbury
//   A^-1 = Z + X K^-1 Y^T,   Z = M^-1,  X = Z U,  Y = Z^T V,  K = C^-1 - V^T Z U,
// so an entry costs a product of two rows of m values once G = Y K^-T is formed. X and Y are m solves each with the
// factor, and one set for a symmetric M, where Y = X.
#pragma once

#include <vector>

#include "records/analysis.h"
#include "records/factor.h"
#include "records/inverse_bound.h"

namespace vost {

// Beyond these, phase -22 refuses a factor with replaced pivots: the correction keeps 3 m n values, and does m solves
// with the factor and m products for each entry of A.
inline constexpr Index kMostCorrectedPivots = 1024;
inline constexpr Offset kCorrectionValuesPerFactorValue = 16;  // of m (n + nnz(A)), beyond a floor
inline constexpr Offset kCorrectionValuesAnyway = Offset{1} << 24;

// Whether the correction of this factor costs too much to be made.
bool costs_too_much(const Analysis& analysis, const Factor& factor);

// Whether its perturbed pivots are so small that no correction of this factor can be trusted, whatever A^-1 is.
bool too_small_to_correct_for(const Factor& factor);

template <class T>
class PivotCorrection {
 public:
  // Solves with the factor, which must still be one. A capacitance matrix that is singular leaves the correction
  // with values that are not finite, and untrusted.
  PivotCorrection(const Analysis& analysis, const Factor& factor, int threads, Ledger& ledger);

  bool empty() const { return count_ == 0; }

  // Whether the estimate of its error is within kInverseErrorBound. Whether the entries pass is measured apart.
  bool trusted() const { return trusted_; }

  // The rows and the columns of A where pivots were replaced.
  const std::vector<Index>& replaced_rows() const { return replaced_rows_; }
  const std::vector<Index>& replaced_columns() const { return replaced_columns_; }

  // What A^-1 differs by from Z at (p, q), in the numbering of the factor.
  T at(Index p, Index q) const {
    const T* const x = &x_[Offset{p} * count_];
    const T* const g = &g_[Offset{q} * count_];
    T sum{0};
    for (Index a = 0; a < count_; ++a) sum += x[a] * g[a];
    return sum;
  }

  // What the replaced pivots change in the determinant, by det A = det M det C det K: ln det A - ln det M, for the
  // types whose factor is L U. K is factored once more, with complete pivoting.
  Complex log_determinant_change() const;

  // Adds the correction to every value of an inverse in the factor's layout.
  void apply(const FactorPanels<T>& inverse) const;

  // Adds (A^-1 - M_c^-1) b, or the same of the transposes, to x, for `columns` vectors of n values in the caller's
  // numbering, so that a solve with the factor becomes one with A.
  void add_to_solution(const T* b, T* x, Index columns, bool transposed) const;

 private:
  // Where a replaced pivot was taken, in the numbering of the factor, and its change.
  struct Place {
    Index row;
    Index column;
    T change;
  };

  std::vector<Place> places(const Factor& factor) const;
  void note_replaced(const std::vector<Place>& places);
  double row_scaling(Index j) const { return scaling_.applies() ? scaling_.of_row(j) : 1.0; }
  double column_scaling(Index i) const { return scaling_.applies() ? scaling_.of_column(i) : 1.0; }
  void solve_for(const Factor& factor, bool transposed, T* b) const;
  void form_capacitance(MatrixView<T> block) const;
  Array<T> capacitance_inverse();
  bool is_trustworthy(const std::vector<Place>& places, const Array<T>& inverse, double largest_entry) const;

  const Analysis& analysis_;
  const Scaling& scaling_;
  int threads_;
  Ledger& ledger_;
  Index count_ = 0;
  bool trusted_ = true;
  std::vector<Place> places_;
  std::vector<Index> replaced_rows_, replaced_columns_;
  Array<T> x_;  // n rows of m: X(p, a)
  Array<T> g_;  // n rows of m: G(q, a)
};

}  // namespace vost
