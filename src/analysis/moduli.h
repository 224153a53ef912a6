// The caller's matrix, as far as its values matter to the analysis.
#pragma once

#include <complex>

#include "records/matrix.h"

namespace vost {

// A diagonal entry up to this size is no pivot by itself.
inline constexpr double kSmallDiagonal = 1e-8;

// The moduli as the factorization reads the values: of a Hermitian diagonal, only the real part.
class Moduli {
 public:
  Moduli(const CsrMatrix& matrix, MatrixType type)
      : matrix_(matrix), complex_(has_complex_values(type)), real_diagonal_(is_hermitian(type)) {}

  // Of the entry stored at `entry`, in `row`.
  double of(Index row, Index entry) const {
    if (!complex_) return std::abs(matrix_.values<double>()[entry]);
    const Complex value = matrix_.values<Complex>()[entry];
    return real_diagonal_ && matrix_.column(entry) == row ? std::abs(value.real()) : std::abs(value);
  }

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
};

}  // namespace vost
