/* An indexed priority queue: a binary max-heap of the elements 0 .. capacity - 1. */
#ifndef VOSTREL_PRIOQ_H
#define VOSTREL_PRIOQ_H

#include "vostrel/api.h"
#include "vostrel/perm.h"
#include "vostrel/vec.h"

VOSTREL_BEGIN_C

typedef struct prioq {
  int* oind;               /* the element at each heap position; the children of k are 2k + 1 and 2k + 2 */
  double* prio;            /* the priority of each element */
  perm* invperm;           /* the heap position of each element, -1 when it is not in the heap */
  unsigned elems_prealloc; /* the capacity */
  unsigned owns_arrays;    /* 1 when pq_free releases oind and prio */
  unsigned size;
} prioq;

/* An empty queue of capacity n. */
VOSTREL_API prioq* prioq_new(unsigned n);
/* A queue that holds all of 0 .. n - 1, with copies of the priorities. */
VOSTREL_API prioq* pq_new_from_array(const double* priorities, unsigned n);
VOSTREL_API void pq_free(prioq* pq);
/* Empties the queue, in time proportional to its size. */
VOSTREL_API void prioq_clear(prioq* pq);

/* Adds an element that is not in the queue. */
VOSTREL_API void prioq_insert(prioq* pq, double priority, int element);
/* Adds the element or raises its priority, and returns 1; returns 0 when it is already as high. */
VOSTREL_API int prioq_insert_replace_larger(prioq* pq, double priority, int element);

/* The element of largest priority of a queue that is not empty: remove it, look at it, look at its priority. */
VOSTREL_API int pq_remove_max(prioq* pq);
VOSTREL_API int pq_get_max_index(const prioq* pq);
VOSTREL_API double pq_get_max_priority(const prioq* pq);

/* Adds 1 to the priority of an element in the queue. */
VOSTREL_API void pq_inc1(prioq* pq, int element);
/* Takes 1 from it. It must not be negative before. */
VOSTREL_API void pq_dec1(prioq* pq, int element);
/* Restores the heap after the caller raised the priority of the element at a heap position. Returns that priority. */
VOSTREL_API double pq_heap_shiftup(prioq* pq, int position);

/* Runs a heap sort on a private copy of the priorities. It has no result, and leaves them as they are. */
VOSTREL_API void pq_heap_sort(const vec* priorities);
/* Prints priorities, positions and heap order on standard output. */
VOSTREL_API void pq_print(const prioq* pq);

VOSTREL_END_C

#endif
