// The storage of an incomplete L D L^T with 1x1 and 2x2 pivots: how columns are written, read and solved with.
//
// Row k of the matrix L holds column k below the diagonal. The two columns of a 2x2 pivot share row k, as slot pairs
// (i, l_ik), (kSecondSlot, l_i,k+1), and row k + 1 is empty.
#pragma once

#include <array>
#include <limits>

#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/sparse_column.h"

namespace vost::toolkit {

inline constexpr Index kSecondSlot = std::numeric_limits<Index>::max();

// The slots that one row takes in a stretch of a stored column.
inline Index slots_per_row(std::span<const Index> rows) { return rows.size() > 1 && rows[1] == kSecondSlot ? 2 : 1; }

// The symmetric block [d11 d21; d21 d22] of a 2x2 pivot, where d21 is not 0.
template <class T>
struct PivotBlock {
  T d11;
  T d21;
  T d22;

  T determinant() const { return d11 * d22 - d21 * d21; }
  double largest_modulus() const { return std::max({modulus(d11), modulus(d21), modulus(d22)}); }

  // Up to rounding: the update of two zero diagonal entries by one column leaves such a block.
  bool is_singular() const {
    constexpr double kRounding = 16 * std::numeric_limits<double>::epsilon();
    return modulus((d22 / d21) * (d11 / d21) - T{1}) <= kRounding;
  }

  // The smaller one comes from the determinant, since the difference of mean and radius cancels.
  std::array<double, 2> eigenvalues() const requires(!is_complex<T>) {
    const double mean = (d11 + d22) / 2;
    const double larger = mean + std::copysign(std::hypot((d11 - d22) / 2, d21), mean);
    return {larger, determinant() / larger};
  }

  // A function from (r1, r2) to the block's inverse times them. Scaling by d21 keeps the determinant in range.
  auto inverse() const {
    const T a = d22 / d21;
    const T b = d11 / d21;
    const T g = T{1} / (a * b - T{1}) / d21;
    return [=](T r1, T r2) { return std::array{(a * r1 - r2) * g, (b * r2 - r1) * g}; };
  }
};

// Ends a row of L with the given entries of w, times a factor, in the rows i + shift. It sorts the rows.
template <class T>
void append_column(MatrixBuilder<T>& L, std::span<Index> rows, const SparseColumn<T>& w, T factor, Index shift = 0) {
  std::ranges::sort(rows);
  for (const Index i : rows) L.append(i + shift, w[i] * factor);
  L.end_row();
}

// Ends two rows of L with [w1 w2] times the inverse of their pivot.
template <class T>
void append_columns(MatrixBuilder<T>& L, std::span<Index> rows, const SparseColumn<T>& w1, const SparseColumn<T>& w2,
                    const PivotBlock<T>& block, Index shift = 0) {
  std::ranges::sort(rows);
  const auto divide = block.inverse();
  for (const Index i : rows) {
    const auto [l1, l2] = divide(w1[i], w2[i]);
    L.append(i + shift, l1);
    L.append(kSecondSlot, l2);
  }
  L.end_row();
  L.end_row();
}

// w -= L_j D_j l^T, where L_j is the rest of a stored column or column pair and l its first row. The pointers
// are to its pivot in D and E.
template <class T>
void subtract_update(SparseColumn<T>& w, SparseRow<const T> rest, const T* d, const T* e, Index shift = 0) {
  const T* const l = rest.vals;
  if (slots_per_row(rest.cols) == 1) return w.subtract(l[0] * d[0], rest, shift);
  const T c1 = d[0] * l[0] + *e * l[1];
  const T c2 = *e * l[0] + d[1] * l[1];
  w.template subtract<2>(rest.cols, shift, [=](std::size_t s) { return l[s] * c1 + l[s + 1] * c2; });
}

// A finished factor, real or complex. The solves work in place on the leading entries of x.
struct LdltFactor {
  const smat* L;
  const vec* D;
  const vec* E = nullptr;
  const bitvec* in_pair = nullptr;  // both positions of each 2x2 pivot; null if there are none

  void solve_lower(vec* x) const;
  void solve_diagonal(vec* x) const;
  void solve_upper(vec* x) const;

  // x := P^T (L D L^T)^-1 P b. A null x is created; the work vector is needed only with a permutation.
  vec* solve(vec* x, const vec* b, const perm* p = nullptr, vec* work = nullptr) const;

  // New matrices: L^T with each row opened by a diagonal entry of the given value, and the upper triangle of D.
  smat* explicit_lower(double diagonal = 1.0) const;
  smat* explicit_diagonal() const;

  // The order of the pivot that starts at k.
  Index pivot_order(Index k) const { return in_pair && bitvec_is_set(in_pair, k) ? 2 : 1; }
};

// P b and P^T y, where a null p is the identity. A null destination is created.
vec* permuted(vec* y, const vec* b, const perm* p);
vec* unpermuted(vec* x, const vec* y, const perm* p);

}  // namespace vost::toolkit
