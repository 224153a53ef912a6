// The factorization whose fronts pass the pivots that they cannot take on to their parents.
#pragma once

#include "factor/factorize.h"

namespace vost {

// Factors the matrix of `input` on its analysis, in doubles, into factor.fronts: each supernode is a front that takes
// a pivot only where it passes the threshold test against its whole column, at the settings' delay threshold, and
// passes the others on to its parent, where more rows can serve them; a root takes all that reach it, and replaces
// those too small to divide by. The tree and its order are the analysis's, and so is the scaling where it has one.
// The fronts of a Schur block eliminate nothing, and those below it pass nothing on into it.
void factorize_with_delays(const FactorInput& input, Factor& factor, Ledger& ledger);

// Writes the Schur block that the fronts of `delayed` left into the panels of `factor`, a factor in memory on the
// same analysis, where its own factorization leaves its block.
void copy_schur_block(const Analysis& analysis, const Factor& delayed, Factor& factor);

}  // namespace vost
