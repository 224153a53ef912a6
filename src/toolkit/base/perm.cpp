// Permutations and integer arrays.
#include "vostrel/perm.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "support/permutation.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/listing.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

using namespace vost;
using namespace vost::toolkit;

// Creates, copies, inverts, composes and checks permutation records, each a length and a heap
// array of that many ints. perm_new leaves the entries unset, so its callers fill them at once.
// perm_copy and perm_copy_invert make a new record when the destination is null, and the caller
// then releases it with perm_free. build_permutation uses one record both ways: group labels go
// in, the grouped indices come out.
perm* perm_new(unsigned n) {
  OwnedBlock<Index> entries(allocate<Index>(n));
  return new_owner(perm{n, entries}, entries);
}

// The record takes over the array itself, without a copy. perm_free will pass it to free(), so it
// must come from the malloc family.
perm* perm_new_from(unsigned n, int* entries) { return new_record(perm{n, entries}); }

perm* perm_new_copy_from(unsigned n, const int* entries) {
  perm* const p = perm_new(n);
  std::copy_n(entries, n, p->p);
  return p;
}

void perm_free(perm* p) {
  if (!p) return;
  std::free(p->p);
  std::free(p);
}

perm* perm_set(perm* perm, int value) {
  TOOLKIT_ASSERT(perm != NULL);
  std::ranges::fill(entries(perm), value);
  return perm;
}

void perm_clear(perm* p) { perm_set(p, 0); }

void perm_ident(perm* perm) {
  TOOLKIT_ASSERT(perm != NULL);
  std::iota(perm->p, perm->p + perm->n, 0);
}

perm* perm_copy(perm* dst, const perm* src) {
  TOOLKIT_ASSERT(src != NULL);
  if (!dst) dst = perm_new(src->n);
  // A longer destination keeps its own n, and its entries from src->n on stay as they were.
  TOOLKIT_ASSERT(dst->n >= src->n);
  std::ranges::copy(entries(src), dst->p);
  return dst;
}

perm* perm_copy_invert(perm* dst, const perm* src) {
  TOOLKIT_ASSERT(src != NULL);
  if (!dst) dst = perm_new(src->n);
  TOOLKIT_ASSERT(dst->n >= src->n);
  // Read as unsigned, a negative entry becomes huge (-1 turns into 4294967295), so one comparison
  // catches both ends of the range.
  for (const unsigned entry : entries(src)) {
    if (entry >= src->n) print("%d >= %d ", entry, src->n);
    TOOLKIT_ASSERT(entry < src->n);
  }
  invert(entries(src), entries(dst));
  return dst;
}

// The inverse is written over p, so it is computed from a copy, which lives until the end of this
// statement.
void perm_invert(perm* p) { perm_copy_invert(p, Owned<perm>(perm_copy(nullptr, p))); }

void perm_permute(perm* first, const perm* second) {
  TOOLKIT_ASSERT(first != NULL);
  TOOLKIT_ASSERT(first->n == second->n);
  const Owned<perm> map(perm_copy(nullptr, second));  // the two may be one record
  for (Index& entry : entries(first)) {
    TOOLKIT_ASSERT(static_cast<unsigned>(entry) < map->n);
    // Applies second after first: [1, 2, 0] followed by [0, 2, 1] gives [2, 1, 0].
    entry = map->p[entry];
  }
}

void perm_mirror(perm* p) { std::ranges::reverse(entries(p)); }

// Reduces a permutation that moves whole blocks of bs to one of the blocks: with bs = 2, [2, 3, 0,
// 1] becomes [1, 0].
perm* perm_copy_condense(const perm* pi, int bs) {
  TOOLKIT_ASSERT(bs >= 1);
  perm* const po = perm_new(pi->n / bs);
  TOOLKIT_ASSERT(po->n * bs == pi->n);
  for (Index k = 0; k < length(po); ++k) {
    const auto block = entries(pi).subspan(k * bs, bs);
    if (!std::ranges::equal(block, std::views::iota(block[0], block[0] + bs))) {
      abort_with_error("perm is not really blocked.");
    }
    po->p[k] = block[0] / bs;
  }
  return po;
}

void build_permutation(int groups, perm* perm, int** starts) {
  TOOLKIT_ASSERT(perm != NULL);
  if (std::ranges::any_of(entries(perm), [groups](Index label) { return label < 0 || label >= groups; })) {
    abort_with_error("perm is not consistent in build_permutation.");
  }
  // Labels [2, 0, 1] in 3 groups give members [1, 2, 0] and starts [0, 1, 2, 3]. The result is
  // built apart from perm, whose entries are still being read as labels. The caller frees *starts.
  const Groups grouped =
      exit_on_bad_alloc([&] { return group_by_label(identity_permutation(length(perm)), entries(perm), groups); });
  std::ranges::copy(grouped.members, perm->p);
  *starts = allocate<Index>(grouped.start.size());
  std::ranges::copy(grouped.start, *starts);
}

int perm_equal(const perm* perm1, const perm* perm2) {
  TOOLKIT_ASSERT(perm1->n == perm2->n);
  return std::ranges::equal(entries(perm1), entries(perm2));
}

int perm_is_ident(const perm* perm) {
  TOOLKIT_ASSERT(perm != NULL);
  return std::ranges::equal(entries(perm), std::views::iota(0, length(perm)));
}

int perm_is_consistent(const perm* p) {
  toolkit::Array<bool> seen(p->n);
  Faults outside;
  Faults repeated;
  for (Index i = 0; i < length(p); ++i) {
    const Index entry = p->p[i];
    // The range test comes first because the entry then indexes seen. With n entries in range and
    // none repeated, every value occurs once.
    if (entry < 0 || entry >= length(p)) {
      outside.add(i);
    } else if (seen[entry]) {
      repeated.add(i);
    } else {
      seen[entry] = true;
    }
  }
  if (outside.count > 0) {
    TOOLKIT_ERROR("Permutation contains %d out-of-range elements (first:  %d -> %d)", outside.count, outside.first,
                  p->p[outside.first]);
  }
  if (repeated.count > 0) {
    TOOLKIT_ERROR("Permutation contains %d multiple element pairs (first: %d -> %d)", repeated.count, repeated.first,
                  p->p[repeated.first]);
  }
  const bool consistent = outside.count == 0 && repeated.count == 0;
  if (!consistent) TOOLKIT_ERROR("Permutation is inconsistent!");
  return consistent;
}

// An empty permutation yields the largest int as min and the smallest as max.
void perm_range(const perm* p, int* min, int* max) {
  *min = std::numeric_limits<int>::max();
  *max = std::numeric_limits<int>::min();
  for (const Index entry : entries(p)) {
    *min = std::min(*min, entry);
    *max = std::max(*max, entry);
  }
}

void perm_print(const perm* p) {
  print("[");
  list_abridged(
      p->n, kMostListed, [p](Offset i) { print("%d ", p->p[i]); }, [] { print(" ... "); });
  print("]\n");
}
