// The nine matrix types, and the caller's matrix as the library sees it.
#pragma once

#include <array>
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

// What a type is, and which roads take it. Every question about a type is a look-up in this table.
struct TypeRow {
  MatrixType type;
  bool triangle;  // only the upper triangle is stored, and the factor has no U
  bool complex_values;
  bool hermitian;
  bool positive_definite;       // factored by Cholesky, without pivoting
  bool structurally_symmetric;  // the pattern is symmetric and the values are not, stored in full
  bool perturbs_pivots;         // replaces a pivot too small to divide by; the others stop at it
  bool rescales;                // computes its scaling afresh for a factorization, with iparam(11) = 2 or 3
  bool factor_in_files;         // has an out-of-core factorization
  bool by_parts;                // has a factorization by parts, on two levels of domains
  bool hands_out_addresses;     // a factor in doubles whose arrays a caller may be given
  bool invertible;              // by phase -22
  bool has_determinant;         // a complex triangle's determinant is not reported
  bool inertia;                 // the counts of positive and negative pivots are A's inertia, which is reported
  bool iterative;               // served by the iterative mode: the upper triangle of a real or complex symmetric
                                // matrix, or all of a real one
  bool iterative_defaults;      // vostrelinit writes the iterative mode's parameters for it, with solver 1 or 11
  MatrixType stable_type;       // the type of the second factor, which pivots across the whole matrix
};

namespace type_rows {
using enum MatrixType;
// clang-format off
//  type                           tri    cplx   herm   pd     ssym   pert   resc   files  parts  addr   inv    det    inert  iter   idef   stable
constexpr TypeRow kRows[] = {
  {kRealStructurallySymmetric,     false, false, false, false, true,  false, false, false, false, true,  true,  true,  false, false, false, kRealUnsymmetric},
  {kRealPositiveDefinite,          true,  false, false, true,  false, false, false, false, false, true,  false, true,  false, true,  false, kRealPositiveDefinite},
  {kRealIndefinite,                true,  false, false, false, false, true,  true,  true,  true,  false, true,  true,  true,  true,  true,  kRealIndefinite},
  {kComplexStructurallySymmetric,  false, true,  false, false, true,  false, false, false, false, false, true,  true,  false, false, false, kComplexUnsymmetric},
  {kHermitianPositiveDefinite,     true,  true,  true,  true,  false, false, false, false, false, false, false, false, false, false, false, kHermitianPositiveDefinite},
  {kHermitianIndefinite,           true,  true,  true,  false, false, true,  false, false, false, false, false, false, false, false, false, kHermitianIndefinite},
  {kComplexSymmetric,              true,  true,  false, false, false, true,  false, true,  false, false, true,  false, false, true,  true,  kComplexSymmetric},
  {kRealUnsymmetric,               false, false, false, false, false, true,  true,  false, false, false, true,  true,  false, true,  true,  kRealUnsymmetric},
  {kComplexUnsymmetric,            false, true,  false, false, false, true,  false, false, false, false, true,  true,  false, false, false, kComplexUnsymmetric},
};
// clang-format on
}  // namespace type_rows

// A code that names no type has every property false, so that no road takes it.
constexpr TypeRow kNoType{};

namespace type_rows {
// The codes run from -4 to 13. The rows are laid out by code, so that a look-up costs one comparison and a load, and
// the codes between them get kNoType's.
constexpr int kLowest = -4;
constexpr int kCodes = 18;

constexpr std::array<TypeRow, kCodes> by_code() {
  std::array<TypeRow, kCodes> table{};
  for (TypeRow& row : table) row = kNoType;
  for (const TypeRow& row : kRows) table[static_cast<int>(row.type) - kLowest] = row;
  return table;
}

constexpr std::array<TypeRow, kCodes> kByCode = by_code();
}  // namespace type_rows

// The row of a type; one with every property false for a code that names none.
constexpr const TypeRow& type_row(MatrixType type) {
  // In unsigned arithmetic, which wraps: any int is a caller's code.
  const unsigned slot = static_cast<unsigned>(type) - static_cast<unsigned>(type_rows::kLowest);
  return slot < type_rows::kCodes ? type_rows::kByCode[slot] : kNoType;
}

constexpr bool is_matrix_type(int mtype) {
  for (const TypeRow& row : type_rows::kRows) {
    if (static_cast<int>(row.type) == mtype) return true;
  }
  return false;
}

// What the columns say of one another: a Hermitian type is a complex triangle, a positive definite one a triangle
// that replaces no pivot, the structurally symmetric types are stored in full, a second factor keeps the value type,
// vostrelinit chooses the iterative mode only where it serves the type, and the inertia is told of a real symmetric
// indefinite type alone.
constexpr bool rows_agree() {
  for (const TypeRow& row : type_rows::kRows) {
    const TypeRow& stable = type_row(row.stable_type);
    if (type_row(row.type).type != row.type) return false;  // each code has a slot of its own
    if (row.hermitian && !(row.complex_values && row.triangle)) return false;
    if (row.positive_definite && (!row.triangle || row.perturbs_pivots)) return false;
    if (row.structurally_symmetric && row.triangle) return false;
    if (stable.structurally_symmetric || stable.complex_values != row.complex_values) return false;
    if (row.iterative_defaults && !row.iterative) return false;
    if (row.inertia && (!row.triangle || row.complex_values || row.positive_definite)) return false;
  }
  return true;
}
static_assert(rows_agree());

constexpr bool is_triangle(MatrixType type) { return type_row(type).triangle; }

constexpr bool is_structurally_symmetric(MatrixType type) { return type_row(type).structurally_symmetric; }

// All of the matrix is stored, and its pattern too may be unsymmetric.
constexpr bool is_unsymmetric(MatrixType type) { return !is_triangle(type) && !is_structurally_symmetric(type); }

constexpr bool is_hermitian(MatrixType type) { return type_row(type).hermitian; }

constexpr bool is_positive_definite(MatrixType type) { return type_row(type).positive_definite; }

constexpr bool perturbs_pivots(MatrixType type) { return type_row(type).perturbs_pivots; }

// Factored as L D L^T or L D L^H.
constexpr bool is_indefinite(MatrixType type) { return is_triangle(type) && !is_positive_definite(type); }

constexpr bool has_complex_values(MatrixType type) { return type_row(type).complex_values; }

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
