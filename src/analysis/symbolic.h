// The symbolic factorization: supernodes, their row lists, and where their panels lie.
#pragma once

#include <vector>

#include "analysis/elimination_tree.h"
#include "records/analysis.h"

namespace vost {

// What ends a supernode whose chain of columns goes on.
struct SupernodeLimits {
  Index max_width = 0;
  std::vector<Index> starts;  // columns that must be the first of theirs; n is allowed and means nothing
};

// Fills everything but xlnz and xunz.
Structure find_supernodes(const OrderedGraph& graph, const EliminationTree& tree, SupernodeLimits limits,
                          Ledger& ledger);

void lay_out_panels(Structure& structure, MatrixType type, Ledger& ledger);

}  // namespace vost
