// The caller's matrix, as far as its values matter to the analysis.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>

#include "records/matrix.h"

namespace vost {

// A diagonal entry up to this size is no pivot by itself.
inline constexpr double kSmallDiagonal = 1e-8;

// How the moduli are read where they are measured against sizes such as kSmallDiagonal, or give a scaling: as given,
// or, of a matrix whose every entry is that small, or whose every entry but zeros is as large as its inverse, times
// the power of two that brings the largest into [1, 2): by those sizes all of it would be small, or a zero would weigh
// as 1 beside entries of 1e200, none of its entries could be told apart from another as they are at scale 1, and a
// scaling of A as given would round, or stop at its largest factor, where that of the multiple is the one at scale 1.
enum class Reading { kAsGiven, kNearOneAtTheEdges };

// The moduli as the factorization reads the values: of a Hermitian diagonal, only the real part.
class Moduli {
 public:
  Moduli(const CsrMatrix& matrix, MatrixType type, Reading reading = Reading::kAsGiven)
      : matrix_(matrix), complex_(has_complex_values(type)), real_diagonal_(is_hermitian(type)) {
    if (reading == Reading::kAsGiven) return;
    double largest = 0, least = INFINITY;
    for (Index i = 0; i < matrix.n; ++i) {
      for (Index p = matrix.row_begin(i); p < matrix.row_end(i); ++p) {
        const double modulus = of(i, p);
        largest = std::max(largest, modulus);
        if (modulus > 0) least = std::min(least, modulus);
      }
    }
    const bool at_an_edge = largest <= kSmallDiagonal || least >= 1 / kSmallDiagonal;
    if (largest > 0 && std::isfinite(largest) && at_an_edge) unit_ = std::ldexp(1.0, -std::ilogb(largest));
  }

  // Of the entry stored at `entry`, in `row`.
  double of(Index row, Index entry) const {
    if (!complex_) return std::abs(matrix_.values<double>()[entry]) * unit_;
    const Complex value = matrix_.values<Complex>()[entry];
    return (real_diagonal_ && matrix_.column(entry) == row ? std::abs(value.real()) : std::abs(value)) * unit_;
  }

  // The power of two by which they are read.
  double unit() const { return unit_; }

  double diagonal(Index row) const {
    for (Index p = matrix_.row_begin(row); p < matrix_.row_end(row); ++p) {
      if (matrix_.column(p) == row) return of(row, p);
    }
    return 0;
  }

  // Calls visit(row, column, modulus) for what is stored in the first rows and columns.
  template <class Visitor>
  void for_each(Index rows, Index columns, Visitor&& visit) const {
    for (Index i = 0; i < rows; ++i) {
      for (Index p = matrix_.row_begin(i), end = matrix_.row_end(i); p < end; ++p) {
        if (matrix_.column(p) < columns) visit(i, matrix_.column(p), of(i, p));
      }
    }
  }

 private:
  const CsrMatrix& matrix_;
  bool complex_;
  bool real_diagonal_;
  double unit_ = 1;  // a power of two
};

}  // namespace vost
