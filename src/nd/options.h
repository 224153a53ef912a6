// What a caller can choose about a nested dissection.
#pragma once

#include <span>
#include <stdexcept>

#include "support/scalar.h"

namespace vost::nd {

// How vertices are matched on the finest level and on the coarser ones.
enum class Coarsening : Index {
  kFirstFree = 1,
  kFirstFreeThenHeavyEdge = 2,
  kFirstFreeThenSortedHeavyEdge = 3,
  kSortedHeavyEdge = 4,
};

// What follows the balancing of the separator on every level. Any other value balances only.
enum class Refinement : Index {
  kTwoSided = 1,
  kOneSided = 2,
  kTwoSidedThenOneSided = 3,
  kOneSidedThenTwoSided = 4,
  kEqualWeight = 5,
  kNone = 15,  // not even the balancing
};

enum class LeafMethod { kReverseCuthillMcKee, kMinimumDegree, kHaloMinimumDegree };

// The bits of Options::debug. Each asks for a report on standard output.
enum Report : Index {
  kReportTimes = 1,
  kReportCoarsening = 4,
  kReportPasses = 8,
  kReportInitialCut = 16,
  kReportMoves = 32,
  kReportSeparators = 128,
};

inline constexpr std::size_t kOptionCount = 8;

struct Options {
  Coarsening coarsening = Coarsening::kFirstFreeThenSortedHeavyEdge;
  Refinement refinement = Refinement::kOneSided;
  Index debug = 0;
  bool compress = true;        // merge vertices with the same closed neighbourhood, if that pays
  bool by_components = false;  // dissect every connected component by itself; the whole graph is then one domain
  Index prune_factor = 0;      // if positive, vertices of a tenth of this times the average degree are ordered last
  Index separator_tries = 1;
  LeafMethod leaf_method = LeafMethod::kMinimumDegree;
  Index leaf_size = 200;           // subgraphs up to this size are not bisected
  bool bisect_small_root = false;  // the whole graph is bisected whatever its size
  float unbalance = 1.1F;          // a side may weigh this much more than half
  // A pass gives up after a few hundred moves without gain. With this it may first move the whole separator several
  // times over, which is what it takes to flatten the large separators of a three-dimensional mesh.
  bool patient = false;
};

// The options of a caller's array: in use (0: all defaults), coarsening, initial separator, refinement, debug bits,
// flags (1 compress, 2 by components), pruning factor, separator tries. There is one kind of initial separator.
inline Options decode_options(std::span<const Index, kOptionCount> slots) {
  if (slots[0] == 0) return {};
  return {.coarsening = static_cast<Coarsening>(slots[1]),
          .refinement = static_cast<Refinement>(slots[3]),
          .debug = slots[4],
          .compress = (slots[5] & 1) != 0,
          .by_components = (slots[5] & 2) != 0,
          .prune_factor = slots[6],
          .separator_tries = slots[7] < 1 ? 1 : slots[7]};
}

// Thrown by the first bisection, if Options::coarsening is none of its enumerators.
struct UnknownCoarsening : std::invalid_argument {
  explicit UnknownCoarsening(Index value) : std::invalid_argument("unknown coarsening type"), type(value) {}
  Index type;
};

}  // namespace vost::nd
