// Nested dissection with METIS's separators.
#pragma once

#include "analysis/elimination_order.h"
#include "analysis/graph.h"
#include "analysis/metis_calls.h"

namespace vost {

// Orders a graph. Prunes or compresses it as the options say, and lists the subgraphs at `depth` as leaves. The order
// depends neither on that depth nor on the number of threads.
Order dissect_with_metis(GraphView graph, metis::Options options, int depth, int threads, Ledger& ledger);

}  // namespace vost
