// A sparse matrix of any of the nine types, as a test thinks of it and as the library wants it stored.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "common/dense.h"

namespace vost::test {

inline constexpr std::array kAllTypes = {1, 2, -2, 3, 4, -4, 6, 11, 13};

constexpr bool is_complex_type(int mtype) { return mtype != 1 && mtype != 2 && mtype != -2 && mtype != 11; }
constexpr bool is_triangle_type(int mtype) { return mtype % 2 == 0; }
constexpr bool is_hermitian_type(int mtype) { return mtype == 4 || mtype == -4; }
constexpr bool is_definite_type(int mtype) { return mtype == 2 || mtype == 4; }
constexpr bool is_unsymmetric_type(int mtype) { return mtype > 10; }

// The arrays of a call: they count from 1, and a complex value takes two doubles.
struct StoredMatrix {
  int mtype = 0;
  int n = 0;
  std::vector<int> ia;
  std::vector<int> ja;
  std::vector<double> a;

  int nnz() const { return ia[n] - 1; }
  // Of the entry with this number, counted from 0.
  Complex value(int entry) const { return is_complex_type(mtype) ? Complex(a[2 * entry], a[2 * entry + 1]) : a[entry]; }
};

// Both triangles, counting from 0. It always is what its type says: see set().
class TestMatrix {
 public:
  using Row = std::map<int, Complex>;

  // Types that must store their diagonal start with zeros there.
  TestMatrix(int mtype, int n);

  int mtype() const { return mtype_; }
  int n() const { return static_cast<int>(rows_.size()); }
  const Row& row(int i) const { return rows_[i]; }
  Complex at(int i, int j) const;

  // Also sets (j, i) of a symmetric or Hermitian type, and stores a zero there if a structurally symmetric type has
  // nothing yet. An imaginary part that the type does not allow is dropped.
  void set(int i, int j, Complex value);
  void add_to_diagonal(double shift);

  StoredMatrix stored() const;
  Dense dense() const;
  TestMatrix transposed() const;
  Dense operator*(const Dense& x) const;

 private:
  int mtype_;
  std::vector<Row> rows_;
};

// Vectors as a call of this type takes and returns them.
std::vector<double> pack(const Dense& vectors, int mtype);
Dense unpack(const std::vector<double>& values, int rows, int mtype);

// Every stored value times 2^exponent, exactly where it stays a normal number.
TestMatrix times_power_of_two(const TestMatrix& a, int exponent);

// |b - A x| / (|A| |x| + |b|) in the maximum norm, of the worst column; NaN if x has one.
double backward_error(const TestMatrix& a, const Dense& x, const Dense& b);

// The same in long double, whose range also holds every product and sum of doubles here, so that the measure is as
// exact at 1e-300 as at 1e300, and whose rounding is far below any bound that a test sets on it. NaN if anything is
// not finite.
double precise_backward_error(const TestMatrix& a, const Dense& x, const Dense& b);

}  // namespace vost::test
