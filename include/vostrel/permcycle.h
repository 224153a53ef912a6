/* The cycle decomposition of a permutation. */
#ifndef VOSTREL_PERMCYCLE_H
#define VOSTREL_PERMCYCLE_H

#include "vostrel/api.h"
#include "vostrel/bitvec.h"
#include "vostrel/perm.h"

VOSTREL_BEGIN_C

/* Cycle k is elements[starts[k]] .. elements[starts[k + 1] - 1]. */
typedef struct permcycle {
  unsigned n; /* elements of the permutation */
  unsigned ncycles;
  int* elements;
  int* starts; /* has room for n + 1 entries */
} permcycle;

/* No cycles yet, and room for n elements. */
VOSTREL_API permcycle* permcycle_new(unsigned n);
/* A record with copies of n elements and ncycles + 1 starts. */
VOSTREL_API permcycle* permcycle_new_copy_from(unsigned n, unsigned ncycles, const int* elements, const int* starts);
/* The cycles i, p[i], p[p[i]], ... of a permutation, each from its smallest element and in the order of those. */
VOSTREL_API permcycle* permcycle_new_from(const perm* p);
/* NULL is ignored. */
VOSTREL_API void permcycle_free(permcycle* pc);

/* The new permutation that maps each element to the next of its cycle. */
VOSTREL_API perm* permcycle_to_new_perm(const permcycle* pc);
/* A new decomposition with every cycle cut into consecutive pairs; an odd cycle's first element stays single. */
VOSTREL_API permcycle* permcycle_split_2(const permcycle* pc);
/* For cycles of length 1 and 2: sets the bit of each single element, and map[a] := b, map[b] := a for each pair. */
VOSTREL_API void permcycle_map_2_cycles(const permcycle* pc, perm* map, bitvec* mark_1x1);

/* Prints the cycles on standard output. */
VOSTREL_API void permcycle_print(const permcycle* pc);
/* Logs how many cycles there are of each length. */
VOSTREL_API void permcycle_print_hist(const permcycle* pc);

VOSTREL_END_C

#endif
