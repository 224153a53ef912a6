// The approximate minimum degree ordering of the AMD library, with its default settings.
#pragma once

#include <span>

#include "nd/graph_view.h"
#include "support/memory.h"

namespace vost {

enum class AmdStatus { kOrdered, kOutOfMemory, kInvalid };

// Fills `perm` (new to old) for the pattern of A + A^T, given that of A in compressed rows that count from 0.
AmdStatus approximate_minimum_degree(const Index* row_start, const Index* columns, std::span<Index> perm);

// The same for a graph, whose lists the library takes as they are, without a copy in its own memory: its work is the
// ledger's, so that a lack of memory is an OutOfMemory, and counts in the figures.
void approximate_minimum_degree(nd::GraphView graph, std::span<Index> perm, Ledger& ledger);

}  // namespace vost
