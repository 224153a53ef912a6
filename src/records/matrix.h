// The nine matrix types, and the caller's matrix as the library sees it.
#pragma once

#include <type_traits>

#include "support/finite_values.h"
#include "support/scalar.h"

namespace vost {

enum class MatrixType : int {
  kRealStructurallySymmetric = 1,
  kRealPositiveDefinite = 2,
  kRealIndefinite = -2,
  kComplexStructurallySymmetric = 3,
  kHermitianPositiveDefinite = 4,
  kHermitianIndefinite = -4,
  kComplexSymmetric = 6,
  kRealUnsymmetric = 11,
  kComplexUnsymmetric = 13,
};

constexpr bool is_matrix_type(int mtype) {
  constexpr int kCodes[] = {1, 2, -2, 3, 4, -4, 6, 11, 13};
  for (const int code : kCodes) {
    if (code == mtype) return true;
  }
  return false;
}

// Only the upper triangle is stored, and the factor has no U.
constexpr bool is_triangle(MatrixType type) { return static_cast<int>(type) % 2 == 0; }

constexpr bool is_unsymmetric(MatrixType type) {
  return type == MatrixType::kRealUnsymmetric || type == MatrixType::kComplexUnsymmetric;
}

constexpr bool is_hermitian(MatrixType type) {
  return type == MatrixType::kHermitianPositiveDefinite || type == MatrixType::kHermitianIndefinite;
}

constexpr bool is_positive_definite(MatrixType type) {
  return type == MatrixType::kRealPositiveDefinite || type == MatrixType::kHermitianPositiveDefinite;
}

// The types whose factors replace a pivot too small to divide by; the others stop at it.
constexpr bool perturbs_pivots(MatrixType type) {
  return !is_positive_definite(type) && type != MatrixType::kRealStructurallySymmetric &&
         type != MatrixType::kComplexStructurallySymmetric;
}

// Factored as L D L^T or L D L^H.
constexpr bool is_indefinite(MatrixType type) { return is_triangle(type) && !is_positive_definite(type); }

constexpr bool has_complex_values(MatrixType type) {
  return is_hermitian(type) || type == MatrixType::kComplexStructurallySymmetric ||
         type == MatrixType::kComplexSymmetric || type == MatrixType::kComplexUnsymmetric;
}

// Calls visit(std::type_identity<T>) with the type of the caller's values.
template <class Visitor>
decltype(auto) visit_caller_type(MatrixType type, Visitor&& visit) {
  if (has_complex_values(type)) return visit(std::type_identity<Complex>{});
  return visit(std::type_identity<double>{});
}

// The caller's compressed rows. The arrays count from 1 and are never changed; the accessors count from 0.
struct CsrMatrix {
  Index n = 0;
  const Index* ia = nullptr;
  const Index* ja = nullptr;
  const void* a = nullptr;

  Index nnz() const { return ia[n] - 1; }
  Index row_begin(Index row) const { return ia[row] - 1; }
  Index row_end(Index row) const { return ia[row + 1] - 1; }
  Index column(Index entry) const { return ja[entry] - 1; }

  template <class T>
  const T* values() const {
    return static_cast<const T*>(a);
  }
};

// The first row, counting from 1, with a value that is not finite; 0 if there is none. A complex value is finite when
// both its parts are, so both kinds of values are read as doubles.
inline Index first_non_finite_row(const CsrMatrix& matrix, MatrixType type, int threads) {
  return first_non_finite_row(matrix.n, matrix.ia, matrix.values<double>(), has_complex_values(type) ? 2 : 1, threads);
}

}  // namespace vost
