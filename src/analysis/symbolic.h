// The symbolic factorization: supernodes, their row lists, and where their panels lie.
#pragma once

#include <array>

#include "analysis/factor_pattern.h"
#include "records/analysis.h"

namespace vost {

// The columns in front of which a supernode must start, in any order.
using SupernodeStarts = std::array<Index, 3>;

// The structure of the factor. A supernode is a chain of columns, cut at the settings' greatest width and in front of
// each of the `starts`.
Structure symbolic_factorization(const FactorPattern& pattern, SupernodeStarts starts, const Settings& settings,
                                 Ledger& ledger);

// The longest chain among the first `columns`. The column `passed_over` neither counts nor ends one.
Index longest_chain(const FactorPattern& pattern, Index columns, Index passed_over);

}  // namespace vost
