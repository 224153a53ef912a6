// Cutting a sparse matrix into blocks, and joining blocks.
#include <algorithm>
#include <numeric>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// The indices first .. end - 1.
struct Interval {
  Index first;
  // Not part of the interval, so {0, k} and {k, m} meet without sharing k, and equal bounds hold
  // nothing.
  Index end;

  Index size() const { return end - first; }
  bool contains(Index i) const { return first <= i && i < end; }
};

// The test is on the column before the shift. With cols {3, 6} and shift -3, column 4 lands in
// column 1 and column 6 is left out.
template <class T>
void append_within(MatrixBuilder<T>& result, SparseRow<const T> entries, Interval cols, Index shift) {
  for (const auto [j, a] : entries) {
    if (cols.contains(j)) result.append(j + shift, a);
  }
}

smat* extract_block(const smat* A, Interval rows, Interval cols, Storage storage = Storage::kGeneral) {
  return with_scalar(A->is_complex, [&]<class T>(T) {
    // The entries stored in the chosen rows are the most that the block can receive.
    MatrixBuilder<T> block(rows.size(), cols.size(), A->ia[rows.end] - A->ia[rows.first], storage);
    for (Index i = rows.first; i < rows.end; ++i) {
      append_within(block, row<T>(A, i), cols, -cols.first);
      block.end_row();
    }
    return block.finish();
  });
}

// Cuts some rows at the column starts, in one pass over their entries.
template <class T>
void split_block_row(const smat* A, Interval rows, std::span<const Index> starts, smat** blocks) {
  Array<MatrixBuilder<T>> builders;
  for (std::size_t J = 0; J + 1 < starts.size(); ++J) builders.emplace_back(rows.size(), starts[J + 1] - starts[J], 0);
  for (Index i = rows.first; i < rows.end; ++i) {
    for (const auto [j, a] : row<T>(A, i)) {
      // The last start not beyond j names the block. With starts {0, 3, 3, 7}, column 3 goes to
      // block 2, past the empty block 1.
      const auto J = std::ranges::upper_bound(starts, j) - starts.begin() - 1;
      // A column at or beyond the last start would give an index one past the last builder.
      TOOLKIT_ASSERT(J < std::ssize(builders));
      builders[J].append(j - starts[J], a);
    }
    for (auto& builder : builders) builder.end_row();
  }
  // A block without entries comes back as a null pointer, not as an empty matrix, so callers must
  // test for it.
  for (auto& builder : builders) *blocks++ = builder.count() > 0 ? builder.finish() : nullptr;
}

// Rebuilds A as m x n, where fill(builder, i) appends row i. It may draw on B.
template <class Fill>
void join(smat* A, const smat* B, Index m, Index n, Fill fill) {
  TOOLKIT_ASSERT(A->is_complex == B->is_complex);
  with_scalar(A->is_complex, [&]<class T>(T) {
    MatrixBuilder<T> joined(m, n, A->nnz + B->nnz, storage_of(A));
    for (Index i = 0; i < m; ++i) {
      fill(joined, i);
      joined.end_row();
    }
    // A is replaced only after the last row, since fill still reads its old rows.
    replace_contents(A, joined.finish());
  });
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_fc_split(const smat* A, int k, smat** A11, smat** A12, smat** A21, smat** A22) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_ASSERT(0 <= k && k <= A->m);
  const Interval fine{0, k};
  const Interval coarse{k, A->m};
  // Each output is optional. The diagonal blocks of a symmetric matrix are symmetric themselves
  // and keep its storage; the other two are general. As only the upper triangle is stored, the
  // couplings between the parts then appear in A12, and A21 gets none.
  if (A11) *A11 = extract_block(A, fine, fine, storage_of(A));
  if (A12) *A12 = extract_block(A, fine, coarse);
  if (A21) *A21 = extract_block(A, coarse, fine);
  if (A22) *A22 = extract_block(A, coarse, coarse, storage_of(A));
}

void smat_vert_split(const smat* A, int k, smat** top, smat** bottom) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  // A symmetric matrix stores one triangle, and a cut by rows alone would lose the mirrored
  // entries.
  TOOLKIT_ASSERT(A->sym == 0);
  TOOLKIT_ASSERT(0 <= k && k <= A->m);
  *top = extract_block(A, {0, k}, {0, A->n});
  *bottom = extract_block(A, {k, A->m}, {0, A->n});
}

void smat_horiz_split(const smat* A, int k, smat** left, smat** right) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_ASSERT(A->sym == 0);
  TOOLKIT_ASSERT(0 <= k && k <= A->n);
  *left = extract_block(A, {0, A->m}, {0, k});
  *right = extract_block(A, {0, A->m}, {k, A->n});
}

void smat_split(const smat* A, int nb, const int* dims, smat** blocks) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  Array<Index> starts(nb + 1);
  // Sizes {2, 3, 1} give starts {0, 2, 5, 6}; the same starts cut rows and columns.
  std::partial_sum(dims, dims + nb, starts.begin() + 1);
  TOOLKIT_ASSERT(starts[nb] == A->m);
  with_scalar(A->is_complex, [&]<class T>(T) {
    // The blocks lie row after row: block (I, J) is at I * nb + J.
    for (Index I = 0; I < nb; ++I) split_block_row<T>(A, {starts[I], starts[I + 1]}, starts, blocks + Offset{I} * nb);
  });
}

// Returns a copy of A in which B replaces everything inside its window, also where B stores
// nothing. Rows of B that would fall below the last row of A are not read.
smat* smat_insert_at(const smat* A, const smat* B, int first_row, int first_col) {
  assert_matrix_in_bounds(A);
  assert_matrix_in_bounds(B);
  TOOLKIT_ASSERT(A->is_complex == B->is_complex);
  const Interval window_rows{first_row, first_row + B->m};
  return with_scalar(A->is_complex, [&]<class T>(T) {
    MatrixBuilder<T> result(A->m, A->n, A->nnz + B->nnz);
    for (Index i = 0; i < A->m; ++i) {
      if (window_rows.contains(i)) {
        append_within(result, row<T>(A, i), {0, first_col}, 0);
        // Cuts B at the right edge of A: with 10 columns and first_col 8, only columns 0 and 1 of
        // B go in. Left part, B and right part follow one another so that sorted rows stay sorted.
        append_within(result, row<T>(B, i - first_row), {0, A->n - first_col}, first_col);
        append_within(result, row<T>(A, i), {first_col + B->n, A->n}, 0);
      } else {
        result.append(row<T>(A, i));
      }
      result.end_row();
    }
    return result.finish();
  });
}

void smat_append_col(smat* A11, const smat* A12) {
  TOOLKIT_ASSERT(A11->m == A12->m);
  join(A11, A12, A11->m, A11->n + A12->n, [&]<class T>(MatrixBuilder<T>& joined, Index i) {
    joined.append(row<T>(A11, i));
    // The shift puts the columns of A12 behind those of A11.
    joined.append(row<T>(A12, i), A11->n);
  });
}

void smat_append_row(smat* A11, const smat* A21) {
  TOOLKIT_ASSERT(A11->n == A21->n);
  join(A11, A21, A11->m + A21->m, A11->n, [&]<class T>(MatrixBuilder<T>& joined, Index i) {
    // Reading A11 as const gives both arms of the conditional the same argument type.
    const smat* const top = A11;
    joined.append(i < top->m ? row<T>(top, i) : row<T>(A21, i - top->m));
  });
}
