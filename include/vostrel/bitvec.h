/* A set of a fixed number of bits. Every bit index must be below the size. */
#ifndef VOSTREL_BITVEC_H
#define VOSTREL_BITVEC_H

#include "vostrel/api.h"

VOSTREL_BEGIN_C

/* Bit i is bit i % 32, from the least significant, of words[i / 32]. */
typedef struct bitvec {
  unsigned size;
  unsigned nwords;
  unsigned owns_words; /* 1 when bitvec_release frees the words */
  unsigned* words;
} bitvec;

/* n clear bits. */
VOSTREL_API bitvec* bitvec_new(unsigned n);
/* n bits over the caller's words, which are neither cleared nor released. */
VOSTREL_API bitvec* bitvec_new_from(unsigned n, unsigned* words);
/* A new set with the same bits. */
VOSTREL_API bitvec* bitvec_copy(const bitvec* src);
/* dst := src, for sets of one size. */
VOSTREL_API void bitvec_copy_to(bitvec* dst, const bitvec* src);
/* NULL is ignored. */
VOSTREL_API void bitvec_release(bitvec* bv);

/* Clear, invert and test whole words, the last word's bits beyond the size included. */
VOSTREL_API void bitvec_clear(bitvec* bv);
VOSTREL_API void bitvec_invert(bitvec* bv);
VOSTREL_API int bitvec_is_zero(const bitvec* bv);

/* Set, clear and test (0 or 1) one bit. */
VOSTREL_API void bitvec_set(bitvec* bv, unsigned bit);
VOSTREL_API void bitvec_unset(bitvec* bv, unsigned bit);
VOSTREL_API int bitvec_is_set(const bitvec* bv, unsigned bit);
/* Clears the whole word that holds the bit. */
VOSTREL_API void bitvec_unset_sloppily(bitvec* bv, unsigned bit);
/* The first clear bit at or after start, or else the size. A start beyond the set is returned as it is. */
VOSTREL_API unsigned bitvec_first_zero(const bitvec* bv, unsigned start);

/* Sets the bits first .. last. */
VOSTREL_API void bitvec_set_range(bitvec* bv, unsigned first, unsigned last);
/* The same, and returns how many of them were clear. */
VOSTREL_API unsigned bitvec_add_range(bitvec* bv, unsigned first, unsigned last);
/* Clears every word from that of first to that of last. */
VOSTREL_API void bitvec_unset_range_sloppily(bitvec* bv, unsigned first, unsigned last);

/* Prints one digit a bit on standard output. */
VOSTREL_API void bitvec_print(const bitvec* bv);

VOSTREL_END_C

#endif
