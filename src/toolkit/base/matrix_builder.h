// The ways in which a sparse matrix is made: row by row, by moving another's entries about, or by thinning one out.
#pragma once

#include <algorithm>
#include <limits>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {

// Makes room for at least `needed` entries. The room doubles, so that filling a matrix stays linear.
inline void reserve_entries(smat* A, Offset needed) {
  if (needed <= A->nnz) return;
  constexpr Offset kMostEntries = std::numeric_limits<Index>::max();
  if (needed > kMostEntries) out_of_memory();
  smat_realloc(A, static_cast<Index>(std::clamp(2 * Offset{A->nnz}, needed, kMostEntries)));
}

enum class Storage { kGeneral, kSymmetric };

inline Storage storage_of(const smat* A) { return A->sym ? Storage::kSymmetric : Storage::kGeneral; }

// In place of a value type, for a matrix without values.
struct Pattern {};

// Takes the entries of the rows in order. `room` is only a first guess at their number.
template <class T = double>
class MatrixBuilder {
 public:
  MatrixBuilder(Index m, Index n, Index room, Storage storage = Storage::kGeneral)
      : matrix_((kHasValues ? smat_new_nnz : smat_new_nnz_struct)(
            m, n, room, type_code(storage == Storage::kSymmetric, is_complex<T>))) {}

  void append(Index col, T value) {
    reserve_entries(matrix_, Offset{count_} + 1);
    matrix_->ja[count_] = col;
    if constexpr (kHasValues) as<T>(matrix_->a)[count_] = value;
    ++count_;
  }
  void append(Index col) requires std::is_same_v<T, Pattern> { append(col, {}); }
  // Appends a stretch of another row, with `shift` added to its columns.
  template <class Value>
  void append(SparseRow<Value> stretch, Index shift = 0) {
    for (const auto [j, value] : stretch) append(j + shift, value);
  }
  void end_row() { matrix_->ia[++rows_] = count_; }

  // The entries so far, and the matrix in which the ended rows can be read or sorted. Appending moves its arrays.
  Index count() const { return count_; }
  smat* matrix() const { return matrix_; }

  // Hands over the matrix, trimmed. Rows that were never ended are empty.
  smat* finish() {
    while (rows_ < matrix_->m) end_row();
    smat_realloc(matrix_, count_);
    return matrix_.release();
  }

 private:
  static constexpr bool kHasValues = !std::is_same_v<T, Pattern>;

  Owned<smat> matrix_;
  Index rows_ = 0;
  Index count_ = 0;
};

// The matrix that rearrange() makes.
struct Target {
  Index m;
  Index n;
  Storage storage = Storage::kGeneral;
  bool with_values = true;  // if the source has any
  Index* map = nullptr;     // if given, receives the position in the source of each entry
};

// A counting sort. moves(put) calls put(i, j, k) to copy A's entry k to (i, j); it is run twice, to count and to place.
// Each row keeps the order in which its entries were put.
template <class Moves>
smat* rearrange(const smat* A, const Target& target, Moves&& moves) {
  // The moves of a caller's matrix index by its pattern, twice.
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  const bool with_values = target.with_values && A->a;
  Owned<smat> result((with_values ? smat_new_nnz : smat_new_nnz_struct)(
      target.m, target.n, 0, type_code(target.storage == Storage::kSymmetric, with_values && A->is_complex)));
  // Shifted by one, each row's cursor ends up as the start of the next.
  Index* const cursor = result->ia + 1;
  moves([&](Index i, Index, Index) { ++cursor[i]; });
  Offset total = 0;
  for (Index i = 0; i < target.m; ++i) total += std::exchange(cursor[i], static_cast<Index>(total));
  reserve_entries(result, total);
  with_scalar(A->is_complex, [&]<class T>(T) {
    moves([&](Index i, Index j, Index k) {
      const Index position = cursor[i]++;
      result->ja[position] = j;
      if (with_values) as<T>(result->a)[position] = as<T>(A->a)[k];
      if (target.map) target.map[position] = k;
    });
  });
  return result.release();
}

// Keeps the entries for which keep(i, j, k) holds, k being the old position, and sets nnz. The arrays keep their size.
// When keep is called, row i has its new start, and entry k and the later rows have not moved.
template <class Keep>
void keep_entries(smat* A, Keep&& keep) {
  with_scalar(A->is_complex, [&]<class T>(T) {
    T* const a = as<T>(A->a);
    Index kept = 0;
    for (Index i = 0; i < A->m; ++i) {
      const auto old_positions = positions(A, i);
      A->ia[i] = kept;
      for (const Index k : old_positions) {
        if (!keep(i, A->ja[k], k)) continue;
        A->ja[kept] = A->ja[k];
        if (a) a[kept] = a[k];
        ++kept;
      }
    }
    A->ia[A->m] = A->nnz = kept;
  });
}

// Gives a matrix new sizes, in its operator header too.
inline void set_shape(smat* A, Index m, Index n) {
  A->linop.m = A->m = m;
  A->linop.n = A->n = n;
}

// Gives a matrix the operator header of a new one.
void reset_header(smat* A);

// Moves a new matrix into A's record, and releases what A held before. A keeps its header's name and operations.
void replace_contents(smat* A, smat* replacement);

// A itself if it is general, otherwise a copy that stores both triangles.
class General {
 public:
  explicit General(const smat* A);

  operator const smat*() const { return matrix_; }
  const smat* operator->() const { return matrix_; }

 private:
  Owned<smat> copy_;
  const smat* matrix_;
};

}  // namespace vost::toolkit
