// Dense vectors: construction, copies and permutations.
#include "vostrel/vec.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/vec_result.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// With p = {2, 0, 1} and entries {a, b, c}, scatter sends entry i to place p[i] and yields {b, c,
// a}, while gather fetches entry i from place p[i] and yields {c, a, b}. When p is a permutation,
// each undoes the other.
enum class Direction { kScatter, kGather };

// Each entry of p is checked as it is read, so that a stray one stops the move before it reaches past either vector.
template <Direction kDirection, class T>
void move_blocks(std::span<const Index> p, const T* src, T* dst, Offset size) {
  // With size = 2 and p[0] = 2, scatter copies src[0..1] to dst[4..5]. Repeats in p are not looked
  // for: under scatter they write one block twice and leave another block of dst as it was.
  for (Offset block = 0; block < std::ssize(p); ++block) {
    const Offset moved = p[block];
    // The cast turns a negative index into a huge one, so a single comparison covers both ends of
    // the range.
    TOOLKIT_ASSERT_AS(static_cast<std::size_t>(moved) < p.size(), "0 <= perm->p[i] && perm->p[i] < perm->n");
    const Offset from = kDirection == Direction::kScatter ? block : moved;
    const Offset to = kDirection == Direction::kScatter ? moved : block;
    for (Offset k = 0; k < size; ++k) dst[to * size + k] = src[from * size + k];
  }
}

template <Direction kDirection>
vec* copy_permuted(vec* dst, const vec* src, const perm* perm) {
  TOOLKIT_ASSERT(src->n == perm->n);
  // Moving in place would overwrite entries that are still to be read, which is why permute() goes
  // through a copy.
  TOOLKIT_ASSERT(dst != src);
  dst = result_like(dst, src);
  with_scalar(src->is_complex,
              [&]<class T>(T) { move_blocks<kDirection>(entries(perm), as<T>(src->v), as<T>(dst->v), 1); });
  return dst;
}

template <Direction kDirection>
vec* copy_block_permuted(vec* dst, const vec* src, const perm* perm, Index bs) {
  TOOLKIT_ASSERT(src != NULL);
  TOOLKIT_ASSERT(bs >= 1);
  // The permutation counts blocks, not entries: 3 blocks of bs = 2 need a vector of 6.
  TOOLKIT_ASSERT(src->n == perm->n * bs);
  TOOLKIT_ASSERT(src->is_complex == 0);
  dst = result_like(dst, src);
  move_blocks<kDirection>(entries(perm), src->v, dst->v, bs);
  return dst;
}

// The record of values of its own, which go if the record cannot be had.
vec* new_owner_of_values(const vec& fields) {
  OwnedBlock<double> values(fields.v);
  vec* const v = new_record(fields);
  values.release();
  return v;
}

template <Direction kDirection>
vec* permute(vec* v, const perm* perm) {
  TOOLKIT_ASSERT(v->n == perm->n);
  // The old values are set aside so that v itself can be the destination. Every call therefore
  // allocates a second vector, which Owned gives back on return.
  const Owned<vec> old(vec_copy(nullptr, v));
  return copy_permuted<kDirection>(v, old, perm);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

vec* vec_new(unsigned n) { return new_owner_of_values({n, allocate<double>(n), n, 0}); }

vec* vec_new_cpx(unsigned n) { return new_owner_of_values({n, as_doubles(allocate<Complex>(n)), n, 1}); }

vec* vec_new_zero(unsigned n, int is_complex) {
  // The flag is reduced to 0 or 1, the two kinds that assert_valid_kind() accepts.
  return new_owner_of_values({n, allocate_zeroed<double>(n * doubles_per_value(is_complex)), n, is_complex != 0});
}

vec* vec_new_zero_cpx(unsigned n) { return vec_new_zero(n, 1); }

// The record points at the caller's array, without a copy. vec_release() passes that array to
// std::free, so it must come from malloc or its kin if the vector is to be released that way.
vec* vec_new_from(unsigned n, double* values) { return new_record(vec{n, values, n, 0}); }

vec* vec_new_from_cpx(unsigned n, double* values) { return new_record(vec{n, values, n, 1}); }

// An array that v already holds is forgotten, not freed. With a capacity of 0, a later
// vec_resize() to any length above 0 obtains storage; until then there are no values to read,
// whatever n says.
void vec_init(vec* v, unsigned n) { *v = {n, nullptr, 0, 0}; }

void vec_resize(vec* v, unsigned n) {
  assert_valid_kind(v);
  // The capacity counts entries, not doubles: growing a complex vector to 10 entries asks for 20
  // doubles. Shrinking keeps the storage, while growth may move it and leave earlier pointers into
  // v->v dangling.
  if (n > v->capacity) {
    reallocate(v->v, n * doubles_per_value(v->is_complex));
    v->capacity = n;
  }
  v->n = n;
}

void vec_release(vec* v) {
  if (!v) return;
  assert_valid_kind(v);
  std::free(v->v);
  std::free(v);
}

void vec_free(vec* v) { vec_release(v); }

vec* vec_copy(vec* dst, const vec* src) {
  TOOLKIT_ASSERT(src != NULL);
  // Real values may go into a complex vector, where their imaginary parts become 0. The opposite
  // case falls through to result_like(), which stops on the differing kinds.
  if (dst && dst->is_complex == 1 && src->is_complex == 0) {
    TOOLKIT_ASSERT(dst->n == src->n);
    std::ranges::copy(values(src), as<Complex>(dst->v));
    return dst;
  }
  return vec_copy_from(result_like(dst, src), src->v);
}

vec* vec_copy_from(vec* dst, const double* values) {
  TOOLKIT_ASSERT(dst != NULL);
  assert_valid_kind(dst);
  // The length comes from dst alone, so the array must hold 2n doubles when dst is complex.
  if (dst->v != values) std::copy_n(values, doubles(dst).size(), dst->v);
  return dst;
}

vec* vec_concat(vec* dst, const vec* a, const vec* b) {
  TOOLKIT_ASSERT(a->is_complex == 0 && b->is_complex == 0);
  if (!dst) dst = vec_new(a->n + b->n);
  TOOLKIT_ASSERT(dst->n == a->n + b->n);
  std::ranges::copy(values(a), dst->v);
  std::ranges::copy(values(b), dst->v + a->n);
  return dst;
}

vec* vec_copy_permute(vec* dst, const vec* src, const perm* p) {
  return copy_permuted<Direction::kScatter>(dst, src, p);
}

vec* vec_copy_permute_inverse(vec* dst, const vec* src, const perm* p) {
  return copy_permuted<Direction::kGather>(dst, src, p);
}

vec* vec_copy_block_permute(vec* dst, const vec* src, const perm* p, int bs) {
  return copy_block_permuted<Direction::kScatter>(dst, src, p, bs);
}

vec* vec_copy_block_permute_inverse(vec* dst, const vec* src, const perm* p, int bs) {
  return copy_block_permuted<Direction::kGather>(dst, src, p, bs);
}

vec* vec_permute(vec* v, const perm* p) { return permute<Direction::kScatter>(v, p); }

vec* vec_permute_inverse(vec* v, const perm* p) { return permute<Direction::kGather>(v, p); }
