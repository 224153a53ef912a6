// How the tree sweep shares a solve out. It follows from the structure alone, and so does the order of every sum.
#pragma once

#include "records/analysis.h"
#include "support/memory.h"

namespace vost {

// The work of one sweep over these supernodes, in the time that one value of the factor takes.
Offset sweep_work(const Structure& structure, SupernodeRange range);

// A task is a bundle of subtrees, or a chain of one or a few supernodes above those. It writes only its own rows of
// the vectors. What it has to subtract from other rows, its exits, it collects in an outbox behind the vectors.
struct TreePlan {
  // The rows below the last supernode of a chain go in pieces that end at these places: 64, 256, 1024, ... The next
  // supernode waits only for the first, and the long ones stream well.
  static constexpr Offset kFirstPieceEnd = 64;
  static constexpr Offset kPieceGrowth = 4;

  // A run of one task's exits that are another task's rows.
  struct Delivery {
    Index source;
    Index target;
    Index begin;  // in the source's outbox
    Index end;
  };

  struct Task {
    explicit Task(const LedgerAllocator<Index>& memory)
        : nodes(memory),
          exit_rows(memory),
          outgoing(memory),
          incoming(memory),
          exit_slots(memory),
          exit_counts(memory) {}

    LedgerVector<Index> nodes;        // increasing
    Offset outbox = 0;                // the row of the vectors at which it starts
    LedgerVector<Index> exit_rows;    // increasing
    LedgerVector<Delivery> outgoing;  // increasing
    LedgerVector<Delivery> incoming;  // by source
    LedgerVector<Index> exit_slots;   // node by node, the places of its exits in the outbox, counted from 1
    LedgerVector<Index> exit_counts;  // of each node
  };

  // Its memory is the work of the solves, though it is kept with the analysis.
  TreePlan(const Structure& structure, Index first_schur_supernode, Ledger& ledger);

  Index size() const { return static_cast<Index>(tasks.size()); }
  bool is_chain(Index task) const { return task >= bundles; }

  LedgerVector<Task> tasks;  // none depends on a later one
  Index bundles = 0;
  int useful_threads = 1;  // more would only wait: a band matrix is one long chain
  Offset rows = 0;         // of the vectors, with all outboxes
};

}  // namespace vost
