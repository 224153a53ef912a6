// How the toolkit calls the direct solver's graphs, orderings and matchings, which report failure by exceptions.
#pragma once

#include "analysis/graph.h"
#include "toolkit/base/aborted.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::qira {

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

}  // namespace vost::qira
