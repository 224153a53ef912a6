// Chooses the elimination order: on which graph, and by which method.
#pragma once

#include "analysis/elimination_order.h"
#include "analysis/graph.h"
#include "records/settings.h"

namespace vost {

// The order that the caller gives in `perm`, counted from 1; a Failure if that is no permutation.
Order given_order(const Index* perm, Index n, Ledger& ledger);

// The fill-reducing order that the settings choose. With block or dense-column compression, the matrix must have
// the shape that they promise.
Order fill_reducing_order(GraphView graph, const Settings& settings, Ledger& ledger);

// The same with the members of each pivot next to each other. The variables in no pivot are the last, and stay so.
Order order_pivots(GraphView graph, const Groups& pivots, Settings settings, Ledger& ledger);

// Whether the upper triangle consists of dense blocks, followed by dense columns, of the sizes in the settings.
bool has_promised_shape(const CsrMatrix& matrix, const AnalysisSettings& settings);

}  // namespace vost
