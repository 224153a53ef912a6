// Connects the stored entries of the caller's matrix with their places in the factor.
#pragma once

#include <vector>

#include "records/analysis.h"
#include "records/matrix.h"

namespace vost {

// The entry map, of a matrix of any type. Needs the analysis's settings, permutations, structure and domains.
EntryMap build_entry_map(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger);

// The map of a triangle in the order of the caller's entries: each one's place in the row list of its column, negated
// if it lands mirrored.
std::vector<Index> triangle_positions_by_entry(const Analysis& analysis);

struct FactorPosition {
  Index column;  // of L, or row of U
  Offset value;  // among those of L, followed by those of U
};

// The map of any type in the order of the caller's entries.
std::vector<FactorPosition> factor_positions_by_entry(const Analysis& analysis);

}  // namespace vost
