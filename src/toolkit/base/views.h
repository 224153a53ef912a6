// Typed views of the C records, so that one template serves real and complex values.
//
//   with_scalar(A->is_complex, [&]<class T>(T) {
//     const auto x = values<T>(v);
//     for (const auto [j, a] : row<T>(A, i)) sum += a * x[j];
//   });
#pragma once

#include <cstddef>
#include <ranges>
#include <span>
#include <type_traits>

#include "support/scalar.h"
#include "vostrel/jdxlist.h"
#include "vostrel/perm.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

namespace vost::toolkit {

// Returns body(T{}), where T is Complex or double.
template <class Body>
decltype(auto) with_scalar(bool is_complex, Body&& body) {
  if (is_complex) return body(Complex{});
  return body(double{});
}

// The interface passes complex values as pairs of doubles.
template <class T>
T* as(double* doubles) {
  return reinterpret_cast<T*>(doubles);
}
template <class T>
const T* as(const double* doubles) {
  return reinterpret_cast<const T*>(doubles);
}
template <class T>
auto* as_doubles(T* values) {
  return reinterpret_cast<std::conditional_t<std::is_const_v<T>, const double, double>*>(values);
}

constexpr std::size_t doubles_per_value(bool is_complex) { return is_complex ? 2 : 1; }

// |x|. A complex modulus is not scaled against overflow, which makes it much cheaper than std::abs.
inline double modulus(double x) { return std::abs(x); }
inline double modulus(Complex x) { return std::sqrt(abs_squared(x)); }

template <class T>
std::span<T> span_of(T* first, Offset count) {
  return {first, static_cast<std::size_t>(count)};
}

// ---- Vectors and index arrays. A view of a const record is read-only; one of an Owned record is writable. ----

inline Index length(const vec* v) { return static_cast<Index>(v->n); }
inline Index length(const perm* p) { return static_cast<Index>(p->n); }

template <class T = double>
std::span<T> values(vec* v) {
  return {as<T>(v->v), v->n};
}
template <class T = double>
std::span<const T> values(const vec* v) {
  return {as<T>(v->v), v->n};
}

// The real and imaginary parts as one sequence.
inline std::span<double> doubles(vec* v) { return {v->v, v->n * doubles_per_value(v->is_complex)}; }
inline std::span<const double> doubles(const vec* v) { return {v->v, v->n * doubles_per_value(v->is_complex)}; }

inline std::span<Index> entries(perm* p) { return {p->p, p->n}; }
inline std::span<const Index> entries(const perm* p) { return {p->p, p->n}; }
inline std::span<const Index> entries(const jdxlist* list) { return span_of(list->items, list->count); }

// Records for the stack, over memory that is someone else's. They must not be resized or released.
template <class T>
vec vec_over(T* first, Index n) {
  return {static_cast<unsigned>(n), as_doubles(first), static_cast<unsigned>(n), is_complex<T>};
}
inline vec segment(const vec* v, Index first, Index count) {
  return {static_cast<unsigned>(count), v->v + first * doubles_per_value(v->is_complex), static_cast<unsigned>(count),
          v->is_complex};
}
inline perm perm_over(Index* first, Index n) { return {static_cast<unsigned>(n), first}; }

// A new vector of zeros, of another's length and kind.
inline vec* new_vec_like(const vec* v) { return vec_new_zero(v->n, static_cast<int>(v->is_complex)); }

// The destination of a preconditioner's apply: x, or a new vector of zeros like b.
inline vec* result_vector(vec* x, const vec* b) { return x ? x : new_vec_like(b); }

// ---- Sparse matrices ----

constexpr int type_code(bool symmetric, bool is_complex) {
  return (symmetric ? SMAT_SYMMETRIC : SMAT_GENERAL) + (is_complex ? SMAT_COMPLEX_GENERAL : SMAT_GENERAL);
}
inline int type_code(const smat* A) { return type_code(A->sym, A->is_complex); }

template <class T = double>
std::span<T> values(smat* A) {
  return span_of(as<T>(A->a), A->nnz);
}
template <class T = double>
std::span<const T> values(const smat* A) {
  return span_of<const T>(as<T>(A->a), A->nnz);
}

inline Index row_length(const smat* A, Index i) { return A->ia[i + 1] - A->ia[i]; }

// The positions of row i in ja and a.
inline auto positions(const smat* A, Index i) { return std::views::iota(A->ia[i], A->ia[i + 1]); }

inline std::span<Index> columns(smat* A, Index i) { return span_of(A->ja + A->ia[i], row_length(A, i)); }
inline std::span<const Index> columns(const smat* A, Index i) { return span_of(A->ja + A->ia[i], row_length(A, i)); }

template <class T>
struct Entry {
  Index col;
  T& value;
};

// A stretch of columns with their values. A loop over it yields entries, whose value is a reference.
template <class T>
struct SparseRow {
  std::span<const Index> cols;
  T* vals;

  struct Iterator {
    const Index* col;
    T* value;

    Entry<T> operator*() const { return {*col, *value}; }
    void operator++() { ++col, ++value; }
    bool operator==(const Index* end) const { return col == end; }
  };

  Iterator begin() const { return {cols.data(), vals}; }
  const Index* end() const { return cols.data() + cols.size(); }
  Index size() const { return static_cast<Index>(cols.size()); }
  bool empty() const { return cols.empty(); }
  Entry<T> operator[](Index k) const { return {cols[k], vals[k]}; }
  // Without the first k entries.
  SparseRow from(Index k) const { return {cols.subspan(k), vals + k}; }
};

template <class T = double>
SparseRow<T> row(smat* A, Index i) {
  return {columns(A, i), as<T>(A->a) + A->ia[i]};
}
template <class T = double>
SparseRow<const T> row(const smat* A, Index i) {
  return {columns(A, i), as<T>(A->a) + A->ia[i]};
}

// Stops with an assertion unless matrix_in_bounds(A), below.
void assert_matrix_in_bounds(const smat* A);

// Calls visit(i, j, k) for every stored entry, in order, where k is its position. A may be a pattern.
template <class Visit>
void for_each_position(const smat* A, Visit&& visit) {
  for (Index i = 0; i < A->m; ++i) {
    for (const Index k : positions(A, i)) visit(i, A->ja[k], k);
  }
}

// Calls visit(i, j, value) for every stored entry, in order. The value is a reference to a double or a Complex. The
// operations that visit a caller's entries so index by the rows and the columns, which are checked first.
template <class Matrix, class Visit>
void for_each_entry(const Matrix& A, Visit&& visit) {
  assert_matrix_in_bounds(A);
  with_scalar(A->is_complex, [&]<class T>(T) {
    for (Index i = 0; i < A->m; ++i) {
      for (const auto [j, value] : row<T>(A, i)) visit(i, j, value);
    }
  });
}

// The modulus of the value at position k.
inline double modulus_at(const smat* A, Index k) {
  return A->is_complex ? modulus(as<Complex>(A->a)[k]) : modulus(A->a[k]);
}

// The product of a row with x, for a backward solve. It starts at the row's end: memory then passes in one direction,
// and the entry of x that was computed last is needed last.
template <class T>
std::remove_const_t<T> dot_from_end(SparseRow<T> entries, const std::type_identity_t<T>* x) {
  std::remove_const_t<T> sum{};
  for (Index k = entries.size() - 1; k >= 0; --k) sum += entries.vals[k] * x[entries.cols[k]];
  return sum;
}

inline constexpr Index kNotStored = -1;

// Whether every row of A lies within its nnz stored entries and every column within its n columns, which is what an
// operation needs before it indexes by them; sorted rows are not. Otherwise it logs the first fault and returns false.
// A NULL A is not. Every entry that indexes by a caller's pattern asks this once, before it reads a row.
bool pattern_in_bounds(const smat* A);
// The same, and values for every entry: what an operation on the values of A needs.
bool matrix_in_bounds(const smat* A);

// The position of row i's first entry in column j, or kNotStored. The row need not be sorted.
inline Index find_entry(const smat* A, Index i, Index j) {
  for (const Index k : positions(A, i)) {
    if (A->ja[k] == j) return k;
  }
  return kNotStored;
}

// |a_ii|, which is 0 when it is not stored.
inline double diagonal_modulus(const smat* A, Index i) {
  const Index k = find_entry(A, i, i);
  return k == kNotStored ? 0.0 : modulus_at(A, k);
}

// The position of the first entry of row i that is not left of the diagonal, or the row's end.
inline Index upper_start(const smat* A, Index i) {
  Index k = A->ia[i];
  while (k < A->ia[i + 1] && A->ja[k] < i) ++k;
  return k;
}

}  // namespace vost::toolkit
