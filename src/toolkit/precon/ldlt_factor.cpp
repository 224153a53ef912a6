// Solves with an incomplete L D L^T, and its parts as plain matrices.
#include "toolkit/precon/ldlt_factor.h"

#include "toolkit/base/diagnostics.h"

namespace vost::toolkit {
namespace {

// Solves with L, D and L^T in place, and unpacks the shared rows of 2x2 pivots into ordinary
// matrices. The forward sweep takes each finished x[k] out of the rows below, and the backward
// sweep collects from those rows. A pair is handled whole at its first position, and its empty
// second row makes the sweeps do nothing there. The coupling inside a pair belongs to D, so
// neither sweep touches it. A full solve runs forward, pivots, backward, with a permutation around
// them.
template <class T>
void forward(const smat* L, T* x) {
  for (Index k = 0; k < L->m; ++k) {
    const auto [rows, l] = row<T>(L, k);
    const T x1 = x[k];
    if (slots_per_row(rows) == 1) {
      for (std::size_t s = 0; s < rows.size(); ++s) x[rows[s]] -= l[s] * x1;
    } else {
      const T x2 = x[k + 1];
      for (std::size_t s = 0; s < rows.size(); s += 2) x[rows[s]] -= l[s] * x1 + l[s + 1] * x2;
    }
  }
}

// Going down from the last row, all x[i] that column k refers to are final. For a pair, the stored
// rows lie below k + 1, so both sums are complete before either position is written.
template <class T>
void backward(const smat* L, T* x) {
  for (Index k = L->m - 1; k >= 0; --k) {
    const auto column = row<T>(L, k);
    if (slots_per_row(column.cols) == 1) {
      x[k] -= dot_from_end(column, x);
      continue;
    }
    T sum1{};
    T sum2{};
    for (Index s = column.size() - 2; s >= 0; s -= 2) {
      sum1 += column.vals[s] * x[column.cols[s]];
      sum2 += column.vals[s + 1] * x[column.cols[s]];
    }
    x[k] -= sum1;
    x[k + 1] -= sum2;
  }
}

template <class T>
void divide_by_pivots(const LdltFactor& factor, T* x) {
  const auto d = values<T>(factor.D);
  for (Index k = 0; k < factor.L->m; ++k) {
    if (factor.pivot_order(k) == 1) {
      x[k] /= d[k];
    } else {
      // For the block [1 2; 2 1] and the right-hand side (5, 4), a = b = 0.5 and g = -2/3, which
      // gives (1, 2).
      const PivotBlock<T> block{d[k], values<T>(factor.E)[k], d[k + 1]};
      std::ranges::copy(block.inverse()(x[k], x[k + 1]), x + k);
      // The second position has its bit set too, and without this step it would be taken for the
      // start of another pair.
      ++k;
    }
  }
}

// Calls solve with the typed values of x.
template <class Solve>
void in_place(const smat* L, vec* x, Solve solve) {
  // The data are read as the scalar type of L, so x has to be of the same kind. It may be longer,
  // and its tail stays as it is.
  TOOLKIT_ASSERT(L->m <= x->n && L->is_complex == x->is_complex);
  with_scalar(L->is_complex, [&]<class T>(T) { solve(as<T>(x->v)); });
}

}  // namespace

void LdltFactor::solve_lower(vec* x) const {
  in_place(L, x, [&](auto* values) { forward(L, values); });
}

void LdltFactor::solve_diagonal(vec* x) const {
  in_place(L, x, [&](auto* values) { divide_by_pivots(*this, values); });
}

void LdltFactor::solve_upper(vec* x) const {
  in_place(L, x, [&](auto* values) { backward(L, values); });
}

vec* LdltFactor::solve(vec* x, const vec* b, const perm* p, vec* work) const {
  TOOLKIT_ASSERT_AS(L && L->m == b->n, "info->L->m == x->n");
  // With a permutation the sweeps run in the work vector and x is written only at the end. Without
  // one they run in x itself, which may be b.
  vec* const y = permuted(p ? work : x, b, p);
  solve_lower(y);
  solve_diagonal(y);
  solve_upper(y);
  return p ? vec_copy_permute_inverse(x, y, p) : y;
}

smat* LdltFactor::explicit_lower(double diagonal) const {
  return with_scalar(L->is_complex, [&]<class T>(T) {
    MatrixBuilder<T> result(L->m, L->n, L->nnz);
    for (Index k = 0; k < L->m; k += pivot_order(k)) {
      const auto stored = row<T>(L, k);
      // Asks the bit vector and not the slots, since a pair without entries below it has an empty
      // row and would look like a single pivot.
      const Index order = pivot_order(k);
      for (Index column = 0; column < order; ++column) {
        result.append(k + column, diagonal);
        for (Index s = 0; s < stored.size(); s += order) result.append(stored.cols[s], stored.vals[s + column]);
        result.end_row();
      }
    }
    return result.finish();
  });
}

// A pair at k gives row k the entries d_k and e_k, and row k + 1 only its own d, because the
// symmetric storage implies the other triangle.
smat* LdltFactor::explicit_diagonal() const {
  return with_scalar(L->is_complex, [&]<class T>(T) {
    MatrixBuilder<T> result(L->m, L->m, L->m, Storage::kSymmetric);
    for (Index k = 0; k < L->m; k += pivot_order(k)) {
      result.append(k, values<T>(D)[k]);
      if (pivot_order(k) == 2) {
        result.append(k + 1, values<T>(E)[k]);
        result.end_row();
        result.append(k + 1, values<T>(D)[k + 1]);
      }
      result.end_row();
    }
    return result.finish();
  });
}

vec* permuted(vec* y, const vec* b, const perm* p) {
  if (y == b) return p ? vec_permute(y, p) : y;
  return p ? vec_copy_permute(y, b, p) : vec_copy(y, b);
}

vec* unpermuted(vec* x, const vec* y, const perm* p) { return p ? vec_copy_permute_inverse(x, y, p) : vec_copy(x, y); }

}  // namespace vost::toolkit
