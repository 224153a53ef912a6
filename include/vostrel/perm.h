/* Permutations, which also serve as plain arrays of integers. */
#ifndef VOSTREL_PERM_H
#define VOSTREL_PERM_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* A reordering is stored as p[old] = new. It is consistent when it holds each of 0 .. n - 1 once. */
typedef struct perm {
  unsigned n;
  int* p;
} perm;

/* n uninitialised entries. */
VOSTREL_API perm* perm_new(unsigned n);
/* A record over the caller's array. To keep the array, release the record with free(). */
VOSTREL_API perm* perm_new_from(unsigned n, int* entries);
/* A record with its own copy of the entries. */
VOSTREL_API perm* perm_new_copy_from(unsigned n, const int* entries);
/* Releases the entries and the record. NULL is ignored. */
VOSTREL_API void perm_free(perm* p);

/* p[i] := value. Returns p. */
VOSTREL_API perm* perm_set(perm* p, int value);
/* p[i] := 0 */
VOSTREL_API void perm_clear(perm* p);
/* p[i] := i */
VOSTREL_API void perm_ident(perm* p);

/* dst[i] := src[i]. Returns dst, which is created when NULL and otherwise is at least as long as src. */
VOSTREL_API perm* perm_copy(perm* dst, const perm* src);
/* dst[src[i]] := i, with dst as in perm_copy. An entry outside 0 .. n - 1 stops the process. */
VOSTREL_API perm* perm_copy_invert(perm* dst, const perm* src);
/* Inverts in place. */
VOSTREL_API void perm_invert(perm* p);
/* first[i] := second[first[i]]: the reordering `first` followed by `second`. */
VOSTREL_API void perm_permute(perm* first, const perm* second);
/* Reverses the order of the entries. */
VOSTREL_API void perm_mirror(perm* p);

/* The new permutation of n / bs blocks that pi stands for. Aborts unless pi moves whole blocks of bs entries. */
VOSTREL_API perm* perm_copy_condense(const perm* pi, int bs);
/* On entry p[i] is the group, 0 .. groups - 1, of element i. On return p lists the elements group by group, each in
 * ascending order, and *starts is a new array of the groups + 1 boundaries, which the caller releases with free(). */
VOSTREL_API void build_permutation(int groups, perm* p, int** starts);

/* 1 when two records of one length hold the same entries. */
VOSTREL_API int perm_equal(const perm* perm1, const perm* perm2);
/* 1 when p[i] = i throughout. */
VOSTREL_API int perm_is_ident(const perm* p);
/* 1 when p is a permutation; otherwise logs what is wrong and returns 0. */
VOSTREL_API int perm_is_consistent(const perm* p);
/* The smallest and the largest entry; INT_MAX and INT_MIN when there is none. */
VOSTREL_API void perm_range(const perm* p, int* min, int* max);
/* Prints the entries on standard output; of more than 40, the first and the last 20. */
VOSTREL_API void perm_print(const perm* p);

VOSTREL_END_C

#endif
