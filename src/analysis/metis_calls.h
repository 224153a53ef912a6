// Every call of METIS. It draws from the C library's `rand`, so the calls take turns and have a generator state of
// their own: a result does not depend on other threads, and the host's stream is left where it was.
// Only entry points that leave the signal dispositions alone belong here. METIS_NodeND, METIS_PartGraphKway and the
// other whole-graph entries put handlers of their own on SIGTERM and SIGABRT for the length of the call, which catch
// the host's signals and unwind with thread-local state, and put the host's back by signal(), which changes its flags.
// The library orders and partitions with its own engine instead.
#pragma once

#include <span>
#include <vector>

#include "nd/graph_view.h"
#include "nd/side.h"

namespace vost::metis {

inline constexpr Index kDefault = -1;

// The values of METIS's own enumerations.
inline constexpr Index kRandomMatching = 0, kSortedHeavyEdgeMatching = 1;
inline constexpr Index kTwoSidedRefinement = 2, kOneSidedRefinement = 3;
inline constexpr Index kDebugSeparators = 64;

struct Options {
  Index coarsening = kDefault;
  Index refinement = kDefault;
  Index debug = kDefault;
  Index compress = kDefault;
  Index prune_factor = kDefault;
  Index separator_tries = kDefault;

  bool reports_separators() const { return debug > 0 && (debug & kDebugSeparators) != 0; }
};

// All of these throw std::bad_alloc if METIS runs out of memory, and a Failure if it refuses its input.

// A small vertex separator of a graph that has an edge. No weights mean all 1.
std::vector<nd::Side> bisect(nd::GraphView graph, std::span<const Index> weights, const Options& options);

}  // namespace vost::metis
