// The constrained minimum degree ordering, which keeps the interface of a domain decomposition for last.
#pragma once

#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost {

// The vertices in constrained minimum degree order. With one part it is the plain minimum degree ordering.
LedgerVector<Index> constrained_minimum_degree(nd::GraphView graph, Index parts, Ledger& ledger);

}  // namespace vost
