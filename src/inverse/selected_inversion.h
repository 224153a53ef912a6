// Phase -22: the entries of A^-1 on the pattern of A.
#pragma once

#include <optional>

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

// The caller's arrays. The pattern is the analysed one, and is read only to be expanded.
struct InverseArrays {
  Index* ia = nullptr;
  Index* ja = nullptr;
  void* a = nullptr;
  bool holds_factored_values = false;  // so that A can be factored again from them
};

// Whether this is a complete L D L^T or LU factor, in double precision and in the ordinary layout.
bool can_be_inverted(const Analysis& analysis, const Factor& factor);

// Overwrites `a` with the entries of A^-1, corrected for the pivots that the factorization replaced. Where they are
// too small for that to be accurate, A is factored again from `a`, with replacements of the size of its entries, and
// that factor is inverted and corrected instead. If memory runs out, a scratch file cannot be written, or A is
// singular to working precision, neither `a` nor the factor has changed.
void selected_inversion(const Analysis& analysis, Factor& factor, const InversionSettings& settings,
                        const InverseArrays& arrays);

}  // namespace vost
