// AMD on the analysis's graphs, in the ledger's memory, against AMD's own front end on the same lists.
#include <amd.h>
#include <gtest/gtest.h>

#include "analysis/amd_call.h"
#include "nd/graphs.h"

namespace vost::test {
namespace {

using Order = std::vector<int>;

TEST(AmdOnAGraph, OrdersAsTheLibrarysFrontEndAndGivesItsMemoryBack) {
  // Seven vertices and one edge leave five without any neighbour, beside a graph that has edges.
  const TestGraph isolated(7, {{1, 2}});
  for (const TestGraph& graph : {grid_graph(2), grid_graph(30, 20), grid_graph(9, 10, 11), random_graph(1200, 2500, 3),
                                 star_graph(400), side_by_side(blown_up(grid_graph(8, 8), 2), isolated)}) {
    Order expected(graph.size());
    // AMD_OK, not AMD_OK_BUT_JUMBLED, also shows that each list is sorted and free of duplicates.
    ASSERT_EQ(amd_order(graph.size(), graph.xadj.data(), graph.adjncy.data(), expected.data(), nullptr, nullptr),
              AMD_OK);
    Ledger ledger;
    Order order(graph.size());
    approximate_minimum_degree(nd::GraphView{graph.xadj, graph.adjncy}, order, ledger);
    // The match is exact, so ties between equal degrees must fall the same way too.
    EXPECT_EQ(order, expected) << graph.size();
    // The ledger is new for each graph, so an earlier, larger one cannot satisfy this bound.
    EXPECT_GE(ledger.peak(), std::int64_t{sizeof(int)} * graph.adjncy.size());
    EXPECT_EQ(ledger.total(), 0);
  }
}

TEST(AmdOnAGraph, OfNoVerticesTakesNoMemory) {
  Ledger ledger;
  Order order;
  approximate_minimum_degree(nd::GraphView{}, order, ledger);
  // The peak, unlike the total, would also show memory taken and given back within the call.
  EXPECT_EQ(ledger.peak(), 0);
}

}  // namespace
}  // namespace vost::test
