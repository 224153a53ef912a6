// The final order of the columns: domains first, then the separators, then the variables that must come last.
#pragma once

#include "analysis/elimination_order.h"
#include "records/settings.h"
#include "support/memory.h"

namespace vost {

struct Arrangement {
  Array<Index> perm;                    // new to old
  LedgerVector<Range> leaves;           // at least one
  LedgerVector<Range> part_separators;  // the two-level scheme only
  Index flagged = 0;
};

// Moves nothing past a vertex that depends on it, save the Schur rows and the variables that `flags` marks for a
// partial solve. For the two-level scheme, the order's leaves must divide evenly among the parts.
Arrangement arrange(Order order, const Settings& settings, const Index* flags, Ledger& ledger);

}  // namespace vost
