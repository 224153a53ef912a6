// All that the toolkit takes of the direct solver's analysis: its graphs, matchings, minimum degree, METIS and nested
// dissection, with the adapters that turn their exceptions into the toolkit's stops. No other file of the toolkit
// includes the analysis or the ordering engine.
#pragma once

#include <span>

#include "analysis/amd_call.h"
#include "analysis/bipartite_matching.h"
#include "analysis/graph.h"
#include "analysis/metis_calls.h"
#include "analysis/symmetric_pivots.h"
#include "nd/engine.h"
#include "support/permutation.h"
#include "toolkit/base/aborted.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {

// Runs work(ledger), and ends the process if it fails, or within the iterative mode fails the set-up. Nothing that the
// ledger handed out may outlive the call.
template <class Work>
void with_ledger(Work&& work) {
  try {
    Ledger ledger;
    work(ledger);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const Failure& failure) {
    if (failure.error == ErrorCode::kOverflow) out_of_memory();
    abort_setup("The graph could not be ordered.");
  }
}

// The graph of A + A^T.
inline Graph graph_of(const smat* A, Ledger& ledger) {
  const auto edges = [A](auto link) { for_each_position(A, [&](Index i, Index j, Index) { link(i, j); }); };
  return symmetric_graph(A->m, edges, ledger);
}

}  // namespace vost::toolkit
