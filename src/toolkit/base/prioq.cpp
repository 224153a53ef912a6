// The priority queue as a C record.
#include "vostrel/prioq.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "support/max_heap.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// The heap in a queue's arrays. Its size goes back into the record at the end.
class HeapOf : public MaxHeap {
 public:
  // Works directly on the queue's arrays: oind lists elements in heap order, while prio and the
  // places in invperm are indexed by element. Only size is a copy, so pq->size is out of date
  // while this object lives.
  explicit HeapOf(prioq* pq) : MaxHeap{pq->oind, pq->prio, pq->invperm->p, static_cast<Index>(pq->size)}, pq_(pq) {}
  // For a temporary such as HeapOf(pq).pop() this runs at the end of the full expression, before
  // the caller can look at the queue again.
  ~HeapOf() { pq_->size = size; }
  // A copy would write the size back a second time and could overwrite a newer one.
  HeapOf(const HeapOf&) = delete;
  HeapOf& operator=(const HeapOf&) = delete;

 private:
  prioq* pq_;
};

Index position_of(const prioq* pq, Index element) {
  TOOLKIT_ASSERT(element >= 0 && element < pq->elems_prealloc);
  return pq->invperm->p[element];
}

template <class T>
void print_line(const char* label, const T* items, unsigned count) {
  print("%s(", label);
  for (unsigned k = 0; k < count; ++k) print(std::is_integral_v<T> ? "%s%2d" : "%s%.1f", k > 0 ? ", " : "", items[k]);
  print(")\n");
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// n is both the capacity and the bound on element numbers, which run from 0 to n - 1. The heap
// order may stay unset because the queue starts empty, but each place must read as absent.
prioq* prioq_new(unsigned n) {
  OwnedBlock<Index> positions(allocate<Index>(n));
  OwnedBlock<double> priorities(allocate_zeroed<double>(n));
  Owned<perm> places(perm_set(perm_new(n), MaxHeap::kAbsent));
  prioq* const pq = new_owner(
      prioq{.oind = positions, .prio = priorities, .invperm = places, .elems_prealloc = n, .owns_arrays = 1, .size = 0},
      positions, priorities);
  // new_owner takes over plain blocks alone, so places, a record with an array of its own, is let
  // go separately once the queue holds it.
  places.release();
  return pq;
}

prioq* pq_new_from_array(const double* priorities, unsigned n) {
  prioq* const pq = prioq_new(n);
  std::copy_n(priorities, n, pq->prio);
  HeapOf heap(pq);
  // Element k first goes to position k, without regard to order.
  for (; heap.size < static_cast<Index>(n); ++heap.size) heap.put(heap.size, heap.size);
  // Sifts down from the last position that has a child, since the leaves behind it are heaps
  // already. For n = 5 that is positions 1 and 0; for n of 0 or 1 the loop does not run.
  for (Index at = heap.size / 2 - 1; at >= 0; --at) heap.sift_down(at);
  return pq;
}

void pq_free(prioq* pq) {
  if (pq->owns_arrays) {
    std::free(pq->oind);
    std::free(pq->prio);
  }
  // The places belong to the queue even when the other two arrays do not.
  perm_free(pq->invperm);
  std::free(pq);
}

void prioq_clear(prioq* pq) { HeapOf(pq).clear(); }

void prioq_insert(prioq* pq, double priority, int element) {
  TOOLKIT_ASSERT(pq->size < pq->elems_prealloc);
  TOOLKIT_ASSERT(position_of(pq, element) == MaxHeap::kAbsent);
  HeapOf(pq).offer(element, priority);
}

int prioq_insert_replace_larger(prioq* pq, double priority, int element) {
  // Unlike prioq_insert, this accepts an element that is already in the heap.
  TOOLKIT_ASSERT(element >= 0 && element < pq->elems_prealloc);
  return HeapOf(pq).offer(element, priority);
}

int pq_remove_max(prioq* pq) {
  TOOLKIT_ASSERT(pq->size > 0);
  return HeapOf(pq).pop();
}

int pq_get_max_index(const prioq* pq) {
  TOOLKIT_ASSERT(pq->size > 0);
  return pq->oind[0];
}

double pq_get_max_priority(const prioq* pq) { return pq->prio[pq_get_max_index(pq)]; }

void pq_inc1(prioq* pq, int element) {
  const Index at = position_of(pq, element);
  pq->prio[element] += 1.0;
  // The priority changes for an absent element too, but only one in the heap has to move. A raised
  // priority can break the order only towards the top.
  if (at != MaxHeap::kAbsent) HeapOf(pq).sift_up(at);
}

void pq_dec1(prioq* pq, int element) {
  const Index at = position_of(pq, element);
  TOOLKIT_ASSERT(pq->prio[element] >= 0);
  pq->prio[element] -= 1.0;
  if (at != MaxHeap::kAbsent) HeapOf(pq).sift_down(at);
}

double pq_heap_shiftup(prioq* pq, int position) {
  // position is a place in the heap, not an element. Its priority is read first, since the sift
  // may bring another element there.
  const double priority = pq->prio[pq->oind[position]];
  HeapOf(pq).sift_up(position);
  return priority;
}

void pq_heap_sort(const vec* priorities) {
  const Owned<prioq> pq(pq_new_from_array(priorities->v, priorities->n));
  while (pq->size > 0) pq_remove_max(pq);
}

void pq_print(const prioq* pq) {
  print_line("values:  ", pq->prio, pq->elems_prealloc);
  print_line("invperm: ", pq->invperm->p, pq->elems_prealloc);
  // Slots of oind from size on may never have been set, so they are not printed.
  print_line("org.ind: ", pq->oind, pq->size);
  print("\n");
}
