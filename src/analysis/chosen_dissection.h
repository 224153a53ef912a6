// Nested dissection with a list of the leaf domains.
#pragma once

#include "analysis/elimination_order.h"
#include "analysis/graph.h"
#include "records/settings.h"

namespace vost {

// As many as the threads, the parts and the out-of-core levels ask for; a power of two.
Index requested_domains(const Settings& settings);

// Whether the settings choose a dissection that is fitted to the factorization. The one that iparam(28) selects is
// taken as the engine gives it.
bool is_tailored_dissection(const AnalysisSettings& settings);

// The leaves are the subgraphs at the depth where there are requested_domains() of them; a graph that soon falls into
// small pieces has fewer. Options that are not supported are a Failure, and so is exhausted memory, unless an
// OrderingsReportMemory lives. `weights`, if any, count the variables that each vertex stands for; only the default
// dissection heeds them.
Order dissect(GraphView graph, std::span<const Index> weights, const Settings& settings, Ledger& ledger);

}  // namespace vost
