// Changes to the structure of a sparse matrix: its storage, its transpose, permutations and the order of its rows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"
#include "vostrel/sort.h"

namespace vost::toolkit {
namespace {

// Rebuilds matrices in a new arrangement. Most functions give rearrange a routine that puts each
// entry at its new row and column, together with its old position k; the in-place variants build
// such a copy and swap it in with replace_contents. Symmetric matrices store only the upper
// triangle, so they are expanded, swapped back into that triangle or returned early as the
// operation requires. Sorting matters to the order of calls: removing repeats and inserting
// diagonal entries both count on ascending columns.
constexpr char kModule[] = "smat_utils";

// Returns A so that a freshly built matrix can be sorted within the same expression.
smat* sort_rows(smat* A) {
  for (Index i = 0; i < A->m; ++i) sort_row_qs(A, i, 1);
  return A;
}

// A with a mirror image of each entry off the diagonal. The sorted rows of an upper triangle stay sorted, since the
// images reach a row before its own entries do.
smat* with_mirror_images(const smat* A, bool with_values, Index* map) {
  return rearrange(A, {.m = A->m, .n = A->n, .with_values = with_values, .map = map}, [&](auto put) {
    for_each_position(A, [&](Index i, Index j, Index k) {
      put(i, j, k);
      if (j != i) put(j, i, k);
    });
  });
}

bool lacks_diagonal_entries(const smat* upper, const smat* full) {
  // With a full diagonal, mirroring doubles all but m entries. For m = 3 and 5 entries, the full
  // matrix has 2 * 5 - 3 = 7; without one diagonal entry, 4 entries become 6, not 5.
  return full->nnz != 2 * Offset{upper->nnz} - upper->m;
}

template <class Function>
smat* copy_moduli(const smat* A, Function f) {
  MatrixBuilder<double> copy(A->m, A->n, A->nnz, storage_of(A));
  for (Index i = 0; i < A->m; ++i) {
    for (const Index k : positions(A, i)) {
      // Entries of modulus zero leave the pattern, which also keeps the logarithm from ever seeing
      // a zero.
      if (const double size = modulus_at(A, k); size > 0.0) copy.append(A->ja[k], f(size));
    }
    copy.end_row();
  }
  return copy.finish();
}

// Returns how many rows got a zero diagonal entry.
Index insert_missing_diagonals(smat* A) {
  // In a matrix with more rows than columns, the rows from n on have no diagonal position and are
  // not counted.
  const auto lacks_diagonal = [A](Index i) { return i < A->n && find_entry(A, i, i) == kNotStored; };
  const auto missing = static_cast<Index>(std::ranges::count_if(std::views::iota(0, A->m), lacks_diagonal));
  if (missing == 0) return 0;
  with_scalar(A->is_complex, [&]<class T>(T) {
    MatrixBuilder<T> filled(A->m, A->n, A->nnz + missing, storage_of(A));
    for (Index i = 0; i < A->m; ++i) {
      // The new entry goes between the columns before i and those after it: in row 2 with columns
      // 0 and 4, column 0 is copied first, then 2 is inserted, then 4 follows. A diagonal entry
      // already present is copied with the tail.
      const Index diagonal = upper_start(A, i);
      for (Index k = A->ia[i]; k < diagonal; ++k) filled.append(A->ja[k], values<T>(A)[k]);
      if (lacks_diagonal(i)) filled.append(i, 0.0);
      filled.append(row<T>(A, i).from(diagonal - A->ia[i]));
      filled.end_row();
    }
    replace_contents(A, filled.finish());
  });
  return missing;
}

// Drops the entries of sorted rows that repeat a column, after merge(i, kept, k) with the positions of both.
template <class Merge>
void drop_repeats(smat* A, Merge merge) {
  // The position of the latest entry kept, counted over the whole matrix; -1 means none yet.
  Index last = -1;
  keep_entries(A, [&](Index i, Index j, Index k) {
    // The first comparison tells whether that entry belongs to this row, so equal columns in
    // neighbouring rows are not taken for repeats. It counts on keep_entries moving entries and
    // row starts down as it goes. For columns 1, 3, 3, 5 in row 0, the second 3 is merged into
    // position 1, and 5 moves to position 2.
    const bool repeats = last >= A->ia[i] && j <= A->ja[last];
    if (repeats) merge(i, last, k);
    last += !repeats;
    return !repeats;
  });
  smat_realloc(A, A->nnz);
}

// A permutation moves the entries of A by their rows or columns, which are read as indices of it: both must be sound.
// The checks cost a pass over each, less than the moves.
void assert_permutes(const smat* A, const perm* p) {
  TOOLKIT_ASSERT_AS(pattern_in_bounds(A), "pattern_in_bounds (A)");
  TOOLKIT_ASSERT_AS(perm_is_consistent(p), "perm_is_consistent (perm)");
}

}  // namespace

// A general matrix is borrowed, not copied, and must outlive this object; a symmetric one is
// expanded into a copy that this object owns. As matrix_ reads copy_, copy_ has to be declared
// first in the class.
General::General(const smat* A)
    : copy_(A->sym ? smat_copy_full_structure(A, A->a != nullptr, nullptr) : nullptr),
      matrix_(copy_ ? copy_.get() : A) {}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* smat_copy_trans(const smat* A) {
  if (A->sym) return smat_copy(A);
  // Rows are visited in ascending order, so the entries of each new row arrive by ascending column
  // and need no sort.
  smat* const AT = rearrange(A, {A->n, A->m},
                             [&](auto put) { for_each_position(A, [&](Index i, Index j, Index k) { put(j, i, k); }); });
  TOOLKIT_ASSERT_AS(AT->nnz == A->nnz, "AT->nnz == AT->ia[AT->m]");
  return AT;
}

void smat_trans(smat* A) {
  if (A->sym) return;
  replace_contents(A, smat_copy_trans(A));
  reset_header(A);
}

void smat_to_full_structure(smat* A, int with_values, int* map) {
  TOOLKIT_DEBUG("Converting to full structure ...");
  const Stopwatch watch;
  if (A->sym) {
    Owned<smat> full(with_mirror_images(A, with_values, map));
    if (lacks_diagonal_entries(A, full)) TOOLKIT_DEBUG("Matrix has incomplete diagonal!");
    if (!with_values) {
      // Without new values, full takes over the value array of A, resized to the larger entry
      // count. The numbers in it are not rearranged to match the new pattern.
      smat_realloc(A, full->nnz);
      std::swap(full->a, A->a);
    }
    full->is_complex = A->is_complex;
    replace_contents(A, full.release());
  }
  TOOLKIT_DEBUG("Converting to full structure took %f secs.", watch.seconds());
}

smat* smat_copy_full_structure(const smat* A, int with_values, int* map) {
  TOOLKIT_DEBUG("Converting to full structure ...");
  const Stopwatch watch;
  smat* const full =
      A->sym ? with_mirror_images(A, with_values, map) : (with_values ? smat_copy : smat_copy_structure)(A);
  if (A->sym && lacks_diagonal_entries(A, full)) TOOLKIT_WARN("Matrix has incomplete diagonal!");
  // No entry is mirrored here, so the map is the identity.
  if (!A->sym && map) std::ranges::copy(std::views::iota(0, A->nnz), map);
  TOOLKIT_DEBUG("Converting to full structure took %f secs.", watch.seconds());
  return full;
}

void smat_symmetrize_structure(smat* A) {
  TOOLKIT_DEBUG("Symmetrizing structure ...");
  TOOLKIT_ASSERT(A->m == A->n);
  const Stopwatch watch;
  // Only the pattern is wanted from here on; the exchange leaves no pointer to the freed values.
  std::free(std::exchange(A->a, nullptr));
  const bool was_symmetric = A->sym;
  if (was_symmetric) {
    smat_to_full_structure(A, 0, nullptr);
  } else {
    replace_contents(A, with_mirror_images(A, false, nullptr));
  }
  const Stopwatch sorting;
  // If a general matrix stores both (1, 2) and (2, 1), mirroring gives each of them twice. Sorting
  // brings the copies together, and one of each remains.
  drop_repeats(sort_rows(A), [](Index, Index, Index) {});
  if (!was_symmetric) TOOLKIT_DEBUG("sorting took %f secs.", sorting.seconds());
  TOOLKIT_DEBUG("Symmetrizing structure took %f secs.", watch.seconds());
}

void smat_to_symmetric_structure(smat* A) {
  if (A->sym) return TOOLKIT_DEBUG("Matrix is already symmetric.");
  TOOLKIT_DEBUG("Cutting off lower triangular part of matrix...");
  // Lower entries are discarded, not added to their mirror images. They must be gone before the
  // flag is set, because products with a symmetric matrix count each stored entry off the diagonal
  // on both sides.
  keep_entries(A, [](Index i, Index j, Index) { return j >= i; });
  A->sym = 1;
}

smat* smat_sym_trans_pta(const smat* A, int* map) {
  TOOLKIT_ASSERT(A != NULL);
  TOOLKIT_ASSERT(A->sym == 1);
  return rearrange(A, {.m = A->n, .n = A->m, .storage = Storage::kSymmetric, .with_values = false, .map = map},
                   [&](auto put) {
                     for_each_position(A, [&](Index i, Index j, Index k) {
                       // Leaving out the diagonal means that row i holds only columns below i.
                       // Together with row i of A, they make up the full row with no position
                       // twice.
                       if (j > i) put(j, i, k);
                     });
                   });
}

smat* smat_copy_abs(const smat* A) { return copy_moduli(A, std::identity{}); }

smat* smat_copy_log(const smat* A) {
  return copy_moduli(A, [](double size) { return std::log(size); });
}

// The temporary lives until the end of the full expression, so an expanded copy is still there
// while smat_copy_log reads it.
smat* smat_copy_log_to_full(const smat* A) { return smat_copy_log(General(A)); }

void smat_column_sort(smat* A) {
  TOOLKIT_DEBUG("Sorting column indices ...");
  const Stopwatch watch;
  sort_rows(A);
  TOOLKIT_DEBUG("Sorting took %f secs.", watch.seconds());
}

// Does not sort: the rows must already have ascending columns for repeats to be found.
void smat_eliminate_double_entries(smat* A) {
  TOOLKIT_DEBUG("Eliminating double entries ...");
  const Stopwatch watch;
  Index repeats = 0;
  with_scalar(A->is_complex, [&]<class T>(T) {
    // The view of the values is taken before the storage is trimmed, which happens only after the
    // last merge.
    drop_repeats(A, [&, a = values<T>(A)](Index i, Index kept, Index k) {
      // Only the first repeat is shown in detail; the rest are counted for the closing warning.
      if (repeats++ == 0) {
        TOOLKIT_WARN("Double entry: a(%d,%d) = %e, %e", i, A->ja[k], std::real(a[kept]), std::real(a[k]));
      }
      // The sum gathers in the first copy, so values 1, 2 and 4 in one position leave 7.
      a[kept] += a[k];
    });
  });
  if (repeats > 0) TOOLKIT_WARN("Matrix had %d inconsistent multiple entries.  Values were ADDED!", repeats);
  TOOLKIT_DEBUG("Eliminating took %f secs.", watch.seconds());
}

void smat_insert_zero_diags(smat* A) {
  TOOLKIT_DEBUG("Filling in missing diagonal entries...");
  const Index missing = insert_missing_diagonals(sort_rows(A));
  if (missing > 0) TOOLKIT_STAT("Filled in %d missing diagonal entries.", missing);
}

void smat_insert_zero_diags_cpx(smat* A) {
  TOOLKIT_ASSERT(A->is_complex);
  // Unlike smat_insert_zero_diags, this does not sort first, so the rows must arrive sorted for
  // the new entries to land in order.
  const Index missing = insert_missing_diagonals(A);
  if (missing > 0) TOOLKIT_WARN("Filled in %d missing COMPLEX diagonal entries.", missing);
}

void smat_permute_columns(smat* A, const perm* col_perm) {
  TOOLKIT_ASSERT(A->n == col_perm->n);
  assert_permutes(A, col_perm);
  TOOLKIT_DEBUG("Permuting columns ...");
  // The permutation maps old to new: with p = {2, 0, 1}, column 0 becomes column 2. This breaks
  // the order within rows, hence the sort below.
  for (Index& j : span_of(A->ja, A->ia[A->m])) j = col_perm->p[j];
  sort_rows(A);
}

smat* smat_copy_permute_rows(const smat* src, const perm* row_perm) {
  TOOLKIT_ASSERT(src->sym == 0);
  TOOLKIT_ASSERT(src->m == row_perm->n);
  assert_permutes(src, row_perm);
  TOOLKIT_DEBUG("Permuting rows ...");
  const Stopwatch watch;
  smat* const dst = rearrange(src, {src->m, src->n}, [&](auto put) {
    // Only whole rows move, old row i to p[i], and each keeps its column order, so no sort
    // follows.
    for_each_position(src, [&](Index i, Index j, Index k) { put(row_perm->p[i], j, k); });
  });
  TOOLKIT_DEBUG("Permuting rows took %f secs.", watch.seconds());
  return dst;
}

smat* smat_copy_permute(const smat* src, const perm* perm) {
  TOOLKIT_ASSERT(src->m == perm->n);
  TOOLKIT_ASSERT(src->n == perm->n);
  assert_permutes(src, perm);
  TOOLKIT_DEBUG("Permuting matrix ...");
  const Stopwatch watch;
  const Index* const p = perm->p;
  smat* const dst = sort_rows(rearrange(src, {src->m, src->n, storage_of(src)}, [&](auto put) {
    for_each_position(src, [&](Index i, Index j, Index k) {
      // An entry that would land below the diagonal is put at its mirror position. With p = {2, 1,
      // 0}, entry (0, 2) would go to (2, 0); after the swap it goes to (0, 2).
      if (src->sym && p[j] < p[i]) std::swap(i, j);
      put(p[i], p[j], k);
    });
  }));
  dst->is_complex = src->is_complex;  // a pattern keeps its kind too
  TOOLKIT_DEBUG("Permuting matrix took %f secs.", watch.seconds());
  return dst;
}

void smat_permute(smat* A, const perm* p) {
  replace_contents(A, smat_copy_permute(A, p));
  reset_header(A);
}

smat* smat_new_from_coord(int n, int count, const int* rows, const int* cols, const double* re, const double* im,
                          int base) {
  // The values in the order of the triples, as the source of the counting sort.
  const Owned<smat> triples(smat_new_nnz(0, 0, count, type_code(false, im != nullptr)));
  bool has_lower = false;
  bool has_upper = false;
  for (Index k = 0; k < count; ++k) {
    // With base 1 and n = 3, the indices 1 to 3 pass.
    TOOLKIT_ASSERT(base <= rows[k] && rows[k] - base < n && base <= cols[k] && cols[k] - base < n);
    has_lower |= rows[k] > cols[k];
    has_upper |= rows[k] < cols[k];
    if (im) {
      values<Complex>(triples)[k] = {re[k], im[k]};
    } else {
      values(triples)[k] = re[k];
    }
  }
  // With nothing above the diagonal, exchanging the roles of rows and columns turns a lower
  // triangle into the upper one that symmetric storage needs.
  if (!has_upper) std::swap(rows, cols);
  // Entries on one side only are read as half of a symmetric matrix; purely diagonal or empty
  // input counts as symmetric too.
  const Storage storage = has_lower && has_upper ? Storage::kGeneral : Storage::kSymmetric;
  return sort_rows(rearrange(triples, {n, n, storage}, [&](auto put) {
    for (Index k = 0; k < count; ++k) put(rows[k] - base, cols[k] - base, k);
  }));
}
