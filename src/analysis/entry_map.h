// Connects the stored entries of the caller's matrix with their places in the factor.
#pragma once

#include "records/analysis.h"
#include "records/matrix.h"

namespace vost {

// Needs the analysis's settings, permutations, structure and domains.
EntryMap map_entries(const Analysis& analysis, const CsrMatrix& matrix, Ledger& ledger);

}  // namespace vost
