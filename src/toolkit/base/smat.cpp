// The sparse matrix record: construction, copies, release and the change of index base.
#include "vostrel/smat.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Creates, copies, resizes and frees sparse matrix records stored by compressed rows. ia holds m +
// 1 row starts, ja the columns and a the values, two doubles each if complex; a null a means a
// pattern. The constructors build on one another: smat_new makes an empty matrix,
// smat_new_nnz_struct adds the columns and smat_new_nnz the values. Each record also carries an
// operator header whose data field points back at the record, so copying or swapping records must
// repair it.
constexpr char kModule[] = "smat";

constexpr Index kLargestFill = 15;
// From this fill on, one step is given back: 3 shrinks to 2, while 1 and 2 stay as they are.
constexpr Index kLeastFillToShrink = 3;

// Builders may write one entry past the count that they asked for.
std::size_t with_spare(Index nnz) { return static_cast<std::size_t>(nnz) + 1; }

// Asks the C library itself, since a refusal is an answer here and not the end.
bool try_entry_arrays(smat* A, Offset nnz) {
  // Must precede the cast to Index. With a base of 200000000, fill 15 asks for 3000000000 entries
  // and is refused here.
  if (nnz > std::numeric_limits<Index>::max()) return false;
  const std::size_t room = with_spare(static_cast<Index>(nnz));
  OwnedBlock<Index> ja(static_cast<Index*>(std::malloc(room * sizeof(Index))));
  OwnedBlock<double> a(static_cast<double*>(std::malloc(room * doubles_per_value(A->is_complex) * sizeof(double))));
  // If just one array was had, its handle frees it, and A stays unchanged for the next try.
  if (!ja || !a) return false;
  A->nnz = static_cast<Index>(nnz);
  A->ja = ja.release();
  A->a = a.release();
  return true;
}

// Gives one step of fill back, so that some memory is left for the factorization's work space.
void shrink_to_fill(smat* A, Index fill, Index base) {
  TOOLKIT_DEBUG("Re-allocate matrix with final fill-in of %d ... ", fill);
  // Cannot overflow, as the larger product for fill + 1 has already fitted.
  A->nnz = fill * base;
  reallocate(A->ja, with_spare(A->nnz));
  // A failed realloc leaves the block as it was, and A still owns it.
  void* const a = std::realloc(A->a, with_spare(A->nnz) * doubles_per_value(A->is_complex) * sizeof(double));
  if (a) {
    A->a = static_cast<double*>(a);
    return;
  }
  TOOLKIT_DEBUG("Trying to reallocate matrix will fill-in of %d ... failed", fill);
  // In the iterative mode this throws, and the owner in Lmat_new_nnz then releases A with both
  // arrays.
  stop(ExitStatus::kOutOfMemory);
}

smat* copy_pattern_into(smat* copy, const smat* A) {
  std::copy_n(A->ia, A->m + 1, copy->ia);
  std::copy_n(A->ja, A->nnz, copy->ja);
  return copy;
}

smat* inherit_header(smat* copy, const smat* A) {
  copy->linop = A->linop;
  // Without this the copy's operator would still work on A's data.
  copy->linop.data = copy;
  return copy;
}

void shift_indices(smat* A, Index shift) {
  // ja may be null only if there are no entries.
  TOOLKIT_ASSERT(A->ia[0] <= A->ia[A->m] && (A->ja || A->ia[0] == A->ia[A->m]));
  // The number of entries is a difference of row starts, so it is right for either base: [1, 3, 4]
  // and [0, 2, 3] both mean 3.
  for (Index& column : span_of(A->ja, A->ia[A->m] - A->ia[0])) column += shift;
  for (Index& start : span_of(A->ia, A->m + 1)) start += shift;
}

// One entry in each row, on the diagonal. The values are left for the caller to set.
smat* new_diagonal(Index n) {
  smat* const D = smat_new_nnz(n, n, n, SMAT_GENERAL);
  std::iota(D->ia, D->ia + n + 1, 0);
  std::iota(D->ja, D->ja + n, 0);
  return D;
}

}  // namespace

void reset_header(smat* A) {
  A->linop = {.tag = LINOP_TAG,
              .m = A->m,
              .n = A->n,
              .data = A,
              .name = "new_mat",
              .gemv = reinterpret_cast<linop_gemv_fn>(smat_gemv),
              .gemv_trans = reinterpret_cast<linop_gemv_fn>(smat_gemv_trans)};
}

void replace_contents(smat* A, smat* replacement) {
  std::swap(*A, *replacement);
  // The swap also exchanged the headers, so A takes its own back, with its name and its pointer to
  // itself. That header still has the old shape, hence the call to set_shape.
  A->linop = replacement->linop;
  set_shape(A, A->m, A->n);
  // The replacement now holds A's former arrays, which go with it. The caller must not use it
  // afterwards.
  smat_free(replacement);
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* smat_new(int m, int n, int type) {
  TOOLKIT_ASSERT(m >= 0 && n >= 0);
  OwnedBlock<smat> A(allocate_zeroed<smat>());
  A->m = m;
  A->n = n;
  A->sym = type == SMAT_SYMMETRIC || type == SMAT_COMPLEX_SYMMETRIC;
  A->is_complex = type == SMAT_COMPLEX_GENERAL || type == SMAT_COMPLEX_SYMMETRIC;
  // All row starts are zero, so the new matrix is valid and has no entries.
  A->ia = allocate_zeroed<Index>(with_spare(m));
  reset_header(A);
  return A.release();
}

smat* smat_new_cpx(int m, int n, int sym) { return smat_new(m, n, type_code(sym, true)); }

smat* smat_new_nnz_struct(int m, int n, int nnz, int type) {
  TOOLKIT_ASSERT(type == 0 || type == 1 || type == 2 || type == 3);
  TOOLKIT_ASSERT(nnz >= 0);
  // Owned releases the row starts as well if the next allocation throws.
  Owned<smat> A(smat_new(m, n, type));
  // The row starts are still zero here: the caller fills ia so that ia[m] agrees with nnz.
  A->nnz = nnz;
  A->ja = allocate<Index>(with_spare(nnz));
  return A.release();
}

smat* smat_new_nnz(int m, int n, int nnz, int type) {
  Owned<smat> A(smat_new_nnz_struct(m, n, nnz, type));
  // The spare entry is counted before doubling: 5 complex entries get 12 doubles.
  A->a = allocate<double>(with_spare(nnz) * doubles_per_value(A->is_complex));
  return A.release();
}

// Gets as much room as memory allows, in multiples of base. With a base of 1000 it asks for 15000
// entries, then 14000 and so on; if the first try succeeds, it shrinks to 14000. nnz is then the
// capacity, not a count of entries in use.
smat* Lmat_new_nnz(int m, int n, int base, int type) {
  TOOLKIT_ASSERT(base >= 0);
  Owned<smat> A(smat_new(m, n, type));
  Index fill = kLargestFill;
  for (; fill > 0 && !try_entry_arrays(A, Offset{fill} * base); --fill) {
    TOOLKIT_DEBUG("Trying to allocate matrix with fill-in of %d ... failed", fill);
  }
  if (fill > 0) TOOLKIT_DEBUG("Trying to allocate matrix with fill-in of %d ... success", fill);
  TOOLKIT_DEBUG("Re-allocate matrix with fill-in of %d ... ", fill);
  // Not even one multiple of base could be had.
  if (fill == 0) stop(ExitStatus::kOutOfMemory);
  if (fill >= kLeastFillToShrink) shrink_to_fill(A, fill - 1, base);
  return A.release();
}

smat* smat_new_from(int m, int n, int* ia, int* ja, double* a, int type, int base_index) {
  TOOLKIT_ASSERT(base_index == 0 || base_index == 1);
  TOOLKIT_ASSERT(m >= 0 && n >= 0);
  TOOLKIT_ASSERT(ia != NULL);
  // Starts from an empty shape because its row starts are freed at once in favour of the caller's.
  // The record takes over all three arrays without copying them.
  smat* const A = smat_new(0, 0, type);
  std::free(std::exchange(A->ia, ia));
  set_shape(A, m, n);
  A->ja = ja;
  A->a = a;
  // With base 1, row starts [1, 3, 4] give 3 entries. This comes before the change of base, which
  // checks nnz against the shifted ia[m] and rewrites the caller's arrays in place.
  A->nnz = ia[m] - base_index;
  if (base_index == 1) smat_to_c_indexing(A);
  return A;
}

smat* smat_new_from_cpx(int m, int n, int* ia, int* ja, double* a, int sym, int base_index) {
  return smat_new_from(m, n, ia, ja, a, type_code(sym, true), base_index);
}

smat* smat_ident(int n) {
  smat* const I = new_diagonal(n);
  std::ranges::fill(values(I), 1.0);
  return I;
}

void smat_realloc(smat* A, int nnz) {
  reallocate(A->ja, with_spare(nnz));
  // A pattern stays a pattern. The row starts are not touched, so after shrinking they must not
  // reach past nnz.
  if (A->a) reallocate(A->a, with_spare(nnz) * doubles_per_value(A->is_complex));
  A->nnz = nnz;
}

void smat_free(smat* A) {
  if (!A) return TOOLKIT_WARN("Trying to free NULL matrix.");
  std::free(A->ia);
  std::free(A->ja);
  std::free(A->a);
  std::free(A);
}

smat* smat_copy(const smat* A) {
  smat* const copy = (A->a ? smat_new_nnz : smat_new_nnz_struct)(A->m, A->n, A->nnz, type_code(A));
  if (A->a) std::copy_n(A->a, A->nnz * doubles_per_value(A->is_complex), copy->a);
  return inherit_header(copy_pattern_into(copy, A), A);
}

smat* smat_copy_structure(const smat* A) {
  // The structure of a complex matrix is typed as real, but symmetry is kept.
  return inherit_header(copy_pattern_into(smat_new_nnz_struct(A->m, A->n, A->nnz, type_code(A->sym, false)), A), A);
}

smat* smat_complex_to_real(const smat* A) {
  TOOLKIT_ASSERT(A->is_complex);
  // Keeps the fresh header of the new record, unlike smat_copy, which takes over A's.
  smat* const parts = copy_pattern_into(smat_new_nnz(A->m, A->n, A->nnz, type_code(A->sym, false)), A);
  std::ranges::transform(values<Complex>(A), parts->a, [](Complex value) { return value.real(); });
  return parts;
}

void smat_to_c_indexing(smat* mat) {
  // Stops a second conversion, which would shift the indices below zero.
  TOOLKIT_ASSERT(mat->ia[0] == 1);
  shift_indices(mat, -1);
  TOOLKIT_ASSERT(mat->nnz == mat->ia[mat->m]);
}

void smat_to_fortran_indexing(smat* mat) {
  TOOLKIT_ASSERT(mat->ia[0] == 0);
  shift_indices(mat, 1);
  TOOLKIT_ASSERT(mat->nnz == mat->ia[mat->m] - 1);
}
