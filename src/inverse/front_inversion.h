// The entries of A^-1 on the pattern of A from a factor of fronts that delayed pivots.
#pragma once

#include <span>

#include "records/analysis.h"
#include "records/factor.h"
#include "records/matrix.h"

namespace vost {

// Whether the fronts of `factor` hold every entry of A^-1 on the pattern of A: those of a triangle, and those of an
// L U factor whose rows are its columns, an analysis without a matching. Under a matching, the entries of A^-1 that
// A's pattern asks for lie outside the fronts' lists.
bool fronts_hold_the_inverse(const Analysis& analysis, const Factor& factor);

// Writes A^-1 at the stored entries of `matrix`, in their order, by Takahashi's recurrence on the fronts from the roots
// down: the inverse of a front's rows and columns that went on is its parent's, and gives those of its pivots, as
// Z_RP = -Z_RR L21 L11^-1, Z_PR = -U11^-1 U12 Z_RR and Z_PP = U11^-1 L11^-1 - U11^-1 U12 Z_RP (for L D L^T, U = D L^T).
// A front's block is kept until its children have taken theirs. Nothing is corrected for pivots that a root replaced.
template <class T>
void invert_fronts(const Analysis& analysis, const Factor& factor, const CsrMatrix& matrix, std::span<T> entries,
                   Ledger& ledger);

}  // namespace vost
