// Phase -22: the entries of A^-1 on the pattern of A.
#pragma once

#include <optional>

#include "inverse/inverse_check.h"
#include "records/analysis.h"
#include "records/factor.h"

namespace vost {

// Whether the inverse replaces the factor, or else how that survives. A factor of the inversion's own may instead be
// left with an inverse that is not corrected, to be released.
enum class Preservation { kInPlace, kHeapCopy, kScratchFiles, kDiscarded };

struct InversionSettings {
  std::optional<Preservation> preservation;  // if empty, nothing is inverted
  bool full_pattern = false;                 // triangles only: return the mirror image too
  bool timed = false;                        // on standard output
  int threads = 1;
};

// The caller's arrays: the analysed pattern, which is read only to be expanded, and the values that were factored, from
// which A can be factored again.
struct InverseArrays {
  Index* ia = nullptr;
  Index* ja = nullptr;
  void* a = nullptr;
};

// Whether this is a complete L D L^T or LU factor, in double precision and in the ordinary layout.
bool can_be_inverted(const Analysis& analysis, const Factor& factor);

// Fronts that delay pivots have no panels to sweep in place. Where they hold every entry that A's pattern asks for,
// they are inverted front by front from the roots, at about the cost of their factorization; otherwise, or where that
// inverse fails its measure, by refined solves for every column of A^-1, some 12 operations a value of the factor
// each, where those come to at most 2^34. Whether either serves; a factor of supernodes always does.
bool fronts_can_be_inverted(const Analysis& analysis, const Factor& factor);

// Computes the entries of A^-1, corrected for the pivots that the factorization replaced, and writes them over `a`
// once `check` has passed them. Where the replaced pivots are too small for the correction to be trusted, or the
// entries fail, A is factored again from `a`, with replacements of the size of its entries, and that factor is inverted
// and corrected instead. A call that fails leaves `a` and the factor as they were: a factor that the inverse was to
// replace is then factored again from `a`, into the same bits, and its arrays are accounted to `ledger`, the handle's;
// one that was to be discarded stays spent.
template <class T>
void selected_inversion(const Analysis& analysis, Factor& factor, const InversionSettings& settings,
                        const InverseArrays& arrays, InverseCheck<T>& check, Ledger& ledger);

}  // namespace vost
