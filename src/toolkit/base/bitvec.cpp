// The bit set.
#include "vostrel/bitvec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <span>

#include "support/scalar.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"

namespace vost::toolkit {
namespace {

constexpr unsigned kWordBits = 32;
constexpr unsigned kFullWord = ~0U;

// Rounds up, so 33 bits take two words and 0 bits take none.
unsigned words_for(unsigned bits) { return static_cast<unsigned>(ceil_div<Offset>(bits, kWordBits)); }

std::span<unsigned> words(const bitvec* bv) { return {bv->words, bv->nwords}; }

// The bound is the size in bits, not the capacity of the words: with a size of 40, bit 50 fails
// although word 1 exists.
unsigned& word_of(const bitvec* bv, unsigned bit) {
  TOOLKIT_ASSERT(bit < bv->size);
  return bv->words[bit / kWordBits];
}

unsigned mask_of(unsigned bit) { return 1U << bit % kWordBits; }

// The bits of its word from this one up, and up to this one.
unsigned mask_from(unsigned bit) { return kFullWord << bit % kWordBits; }
// The shift stays between 0 and 31. For bit 34 it is 31 - 2 = 29, which leaves the mask 7, bits 0
// to 2 of word 1.
unsigned mask_through(unsigned bit) { return kFullWord >> (kWordBits - 1 - bit % kWordBits); }

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

bitvec* bitvec_new(unsigned n) {
  OwnedBlock<unsigned> words(allocate_zeroed<unsigned>(words_for(n)));
  return new_owner(bitvec{n, words_for(n), 1, words}, words);
}

// The third field, 0 here and 1 in bitvec_new, tells bitvec_release whether to free the words.
// These stay the caller's: they must hold words_for(n) words and outlive the record.
bitvec* bitvec_new_from(unsigned n, unsigned* words) { return new_record(bitvec{n, words_for(n), 0, words}); }

// The copy owns its words even where src borrows them.
bitvec* bitvec_copy(const bitvec* src) {
  bitvec* const copy = bitvec_new(src->size);
  bitvec_copy_to(copy, src);
  return copy;
}

void bitvec_copy_to(bitvec* dst, const bitvec* src) {
  TOOLKIT_ASSERT(dst != NULL);
  TOOLKIT_ASSERT(dst->size == src->size);
  std::ranges::copy(words(src), dst->words);
}

void bitvec_release(bitvec* bv) {
  if (bv && bv->owns_words) std::free(bv->words);
  std::free(bv);
}

void bitvec_clear(bitvec* bv) { std::ranges::fill(words(bv), 0U); }

void bitvec_invert(bitvec* bv) {
  for (unsigned& word : words(bv)) word = ~word;
}

int bitvec_is_zero(const bitvec* bv) {
  return std::ranges::all_of(words(bv), [](unsigned word) { return word == 0; });
}

void bitvec_set(bitvec* bv, unsigned bit) { word_of(bv, bit) |= mask_of(bit); }

void bitvec_unset(bitvec* bv, unsigned bit) { word_of(bv, bit) &= ~mask_of(bit); }

int bitvec_is_set(const bitvec* bv, unsigned bit) { return (word_of(bv, bit) & mask_of(bit)) != 0; }

// Clears the whole word, so up to 31 neighbours go with the bit: unsetting bit 40 clears bits 32
// to 63.
void bitvec_unset_sloppily(bitvec* bv, unsigned bit) { word_of(bv, bit) = 0; }

unsigned bitvec_first_zero(const bitvec* bv, unsigned start) {
  if (start >= bv->size) return start;
  unsigned mask = mask_from(start);
  // Only the first word is masked, to hide zeros below start; the later ones are searched in full.
  for (unsigned w = start / kWordBits; w < bv->nwords; ++w, mask = kFullWord) {
    // The unused bits of the last word may read as zeros, hence the minimum: with 40 bits, all
    // set, word 1 gives 32 + 8 = 40, which is the size and means that none was found.
    if (const unsigned zeros = ~bv->words[w] & mask) return std::min(w * kWordBits + std::countr_zero(zeros), bv->size);
  }
  return bv->size;
}

void bitvec_set_range(bitvec* bv, unsigned first, unsigned last) { bitvec_add_range(bv, first, last); }

unsigned bitvec_add_range(bitvec* bv, unsigned first, unsigned last) {
  TOOLKIT_ASSERT(first <= last && last < bv->size);
  unsigned added = 0;
  unsigned mask = mask_from(first);
  for (unsigned w = first / kWordBits; w <= last / kWordBits; ++w, mask = kFullWord) {
    // Where both ends share a word, the two masks intersect. A range from 30 to 33 takes the top
    // two bits of word 0 and the lowest two of word 1.
    if (w == last / kWordBits) mask &= mask_through(last);
    // Counted before the word changes, so that bits already set are left out of the result.
    added += std::popcount(mask & ~bv->words[w]);
    bv->words[w] |= mask;
  }
  return added;
}

void bitvec_unset_range_sloppily(bitvec* bv, unsigned first, unsigned last) {
  // Clears every word that the range touches, whole: 40 to 41 clears bits 32 to 63. The comparison
  // is by word, so a range that ends in an earlier word than it begins in does nothing.
  if (first / kWordBits <= last / kWordBits) std::fill(bv->words + first / kWordBits, &word_of(bv, last) + 1, 0U);
}

void bitvec_print(const bitvec* bv) {
  print("[");
  for (unsigned bit = 0; bit < bv->size; ++bit) print("%d", bitvec_is_set(bv, bit));
  print("]\n");
}
