// Improves an order for the numerical phases without changing its fill.
#pragma once

#include "analysis/elimination_order.h"
#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost {

// Chains of the elimination tree become consecutive, which makes supernodes few and wide. Then the columns of each
// supernode are sorted so that the rows of an update form few runs. No vertex enters or leaves one of the order's
// ranges.
void streamline(Order& order, nd::GraphView graph, int threads, Ledger& ledger);

}  // namespace vost
