// The caller's matrix, as far as its values matter to the analysis.
#pragma once

#include <complex>

#include "records/matrix.h"

namespace vost {

// A diagonal entry up to this size is no pivot by itself.
inline constexpr double kSmallDiagonal = 1e-8;

class Moduli {
 public:
  Moduli(const CsrMatrix& matrix, MatrixType type) : matrix_(matrix), complex_(has_complex_values(type)) {}

  double operator[](Index entry) const {
    return complex_ ? std::abs(matrix_.values<Complex>()[entry]) : std::abs(matrix_.values<double>()[entry]);
  }

  double diagonal(Index row) const {
    for (Index p = matrix_.row_begin(row); p < matrix_.row_end(row); ++p) {
      if (matrix_.column(p) == row) return (*this)[p];
    }
    return 0;
  }

  // Calls visit(row, column, modulus) for what is stored in the first rows and columns.
  template <class Visitor>
  void for_each(Index rows, Index columns, Visitor&& visit) const {
    for (Index i = 0; i < rows; ++i) {
      for (Index p = matrix_.row_begin(i), end = matrix_.row_end(i); p < end; ++p) {
        if (matrix_.column(p) < columns) visit(i, matrix_.column(p), (*this)[p]);
      }
    }
  }

 private:
  const CsrMatrix& matrix_;
  bool complex_;
};

}  // namespace vost
