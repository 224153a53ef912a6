// The engine's fill and cut against METIS, and the steps whose ties decide an order.
#include "nd/engine.h"

#include <gtest/gtest.h>
#include <metis.h>

#include "nd/coarsening.h"
#include "nd/gain_queue.h"
#include "nd/graphs.h"
#include "nd/key_sort.h"
#include "nd/reduction.h"
#include "nd/separator.h"
#include "nd/subgraph.h"

namespace vost::test {
namespace {

using Order = std::vector<int>;

nd::GraphView view(const TestGraph& graph) { return {graph.xadj, graph.adjncy}; }

TEST(Engine, FillsAboutAsMuchAsMetis) {
  for (TestGraph graph : {grid_graph(120, 120), grid_graph(20, 20, 20), blown_up(grid_graph(10, 10, 10), 3),
                          random_graph(3000, 5000, 2)}) {
    int n = graph.size();
    Order perm(n), iperm(n);
    ASSERT_EQ(METIS_NodeND(&n, graph.xadj.data(), graph.adjncy.data(), nullptr, nullptr, perm.data(), iperm.data()),
              METIS_OK);
    const nd::Ordering ordering = nd::nested_dissection(view(graph), {}, 1, 2);
    // factor_entries counts the entries of L, diagonal included, for both orders alike, so the
    // engine's factor has to stay below 1.15 times the size of METIS's.
    EXPECT_LT(factor_entries(graph, ordering.perm), 1.15 * factor_entries(graph, perm)) << n;
  }
}

// Parts of sizes that differ by one at most, as many cut edges as METIS's about, and the same parts on any team.
TEST(Partition, CutsAboutAsFewEdgesAsMetisAndIsTheSameOnAnyTeam) {
  for (TestGraph graph : {grid_graph(120, 120), grid_graph(24, 24, 24), blown_up(grid_graph(10, 10, 10), 3),
                          random_graph(3000, 5000, 2)}) {
    int n = graph.size(), constraints = 1, parts = 4, metis_cut = 0;
    std::vector<int> metis_part(n);
    ASSERT_EQ(METIS_PartGraphKway(&n, &constraints, graph.xadj.data(), graph.adjncy.data(), nullptr, nullptr, nullptr,
                                  &parts, nullptr, nullptr, nullptr, &metis_cut, metis_part.data()),
              METIS_OK);
    const nd::Partition partition = nd::partition(view(graph), parts);
    EXPECT_LT(partition.edge_cut, 1.15 * metis_cut) << n;
    std::vector<int> sizes(parts);
    for (const int part : partition.part) ++sizes[part];
    // For 120 * 120 = 14400 vertices in 4 parts this leaves only sizes of exactly 3600, since
    // sizes that differ by one at most have to add up to 14400.
    EXPECT_LE(std::ranges::max(sizes) - std::ranges::min(sizes), 1) << n;
    for (const nd::Border border : {nd::Border::kEdges, nd::Border::kVertices}) {
      EXPECT_EQ(nd::partition(view(graph), parts, border, 4).part, nd::partition(view(graph), parts, border, 1).part);
    }
  }
}

TEST(Engine, DomainsSeparatorsAndPrunedVerticesCoverEveryPositionOnce) {
  Edges edges = blown_up(grid_graph(50, 50), 2).edges();
  // Vertex 5000 neighbours all the others. It alone has to be pruned, which puts it last and
  // leaves positions 0 to 4999 for the domains and separators.
  for (int v = 0; v < 5000; ++v) edges.emplace_back(v, 5000);
  const TestGraph graph(5001, edges);
  const nd::Ordering ordering = nd::nested_dissection(view(graph), {.prune_factor = 200}, 4, 2);
  ASSERT_EQ(ordering.pruned, 1);
  EXPECT_EQ(ordering.perm.back(), 5000);

  constexpr int kDomain = -1;  // the depth of what is no node
  std::vector<nd::TopSeparator> ranges = ordering.separators;
  // A domain becomes a TopSeparator with its other fields defaulted, so that both kinds can be
  // sorted together; depth() then has to give kDomain.
  for (nd::Domain domain : ordering.domains) ranges.push_back({domain});
  std::ranges::sort(ranges, {}, [](auto range) { return range.positions.first; });
  std::vector<int> depths;
  int next = 0;
  for (const nd::TopSeparator& range : ranges) {
    // exchange returns the old next, which is where this range has to start, and stores the start
    // required of the following one. A gap or an overlap fails at the range behind it.
    EXPECT_EQ(std::exchange(next, range.positions.last + 1), range.positions.first);
    depths.push_back(range.depth());
  }
  EXPECT_EQ(next, 5000);
  // Each separator follows the two halves it parts: two domains and their separator of depth 1,
  // the same again, and the root of depth 0 at the end.
  EXPECT_EQ(depths, (std::vector{kDomain, kDomain, 1, kDomain, kDomain, 1, 0}));
}

TEST(Engine, SeparatorsAvoidHeavyVerticesAlsoAfterPruningAndCompression) {
  Edges edges;
  // The path's 1200 vertices move up by one to make room for hub 0. An edge to the hub is added
  // once per edge of v, and TestGraph drops the repeats.
  for (auto [v, u] : blown_up(grid_graph(600), 2).edges()) edges.insert(edges.end(), {{v + 1, u + 1}, {0, v + 1}});
  const TestGraph graph(1201, edges);  // a hub, and a path of twins
  for (int light : {0, 1, 2}) {
    std::vector<int> weights(1201, 1);
    // (v - 1) / 2 is the number of the twin pair, so twins weigh the same and every third pair is
    // light. With light = 0, vertices 1 and 2 weigh 1 and vertices 3 to 6 weigh 2.
    for (int v = 1; v < 1201; ++v) weights[v] = (v - 1) / 2 % 3 == light ? 1 : 2;
    const nd::Ordering ordering = nd::nested_dissection(view(graph), {.prune_factor = 200}, 4, 1, weights);
    ASSERT_EQ(ordering.separators.size(), 3U);
    for (const auto& top : ordering.separators) EXPECT_EQ(weights[ordering.perm[top.positions.last]], 1) << light;
  }
}

TEST(Compression, IsKeptOnlyBelow85Percent) {
  // There are 20 vertices in all, and each pair saves one. Three pairs leave 17, which is 85
  // percent and not below it; four leave 16, or 80 percent.
  const auto with_twin_pairs = [](int pairs) {
    return side_by_side(blown_up({pairs, {}}, 2), grid_graph(20 - 2 * pairs));
  };
  EXPECT_FALSE(nd::compress(view(with_twin_pairs(3)), 1));
  const std::optional<nd::Compression> kept = nd::compress(view(with_twin_pairs(4)), 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->graph.view().size(), 16);
  // The edge inside a pair vanishes with the merge, so only the path of 12 vertices has entries
  // left: 11 edges, each listed from both ends.
  EXPECT_EQ(kept->graph.view().entries(), 22);
}

TEST(Compression, DoesNotMergeNeighboursThatOnlyShareKeyAndDegree) {
  // 0 + 1 + 2 + 5 = 0 + 1 + 3 + 4.
  const TestGraph graph = side_by_side({6, {{0, 1}, {0, 2}, {0, 5}, {1, 3}, {1, 4}}}, clique_graph(10));
  // The clique shrinks to one vertex, which brings 16 vertices down to 6 + 1 = 7. Without it
  // nothing would merge, and there would be no compression to look into.
  EXPECT_EQ(nd::compress(view(graph), 1)->graph.view().size(), 7);
}

Order sorted_vertices(const std::vector<int>& keys, int threads) {
  std::vector<nd::KeyedVertex> records;
  for (int key : keys) records.push_back({key, static_cast<int>(records.size())});
  nd::sort_by_key(records, threads);
  EXPECT_TRUE(std::ranges::is_sorted(records, {}, &nd::KeyedVertex::key));
  Order vertices;
  for (nd::KeyedVertex record : records) vertices.push_back(record.vertex);
  return vertices;
}

TEST(KeySort, ArrangesEqualKeysItsOwnWayOnAnyTeam) {
  // A stable sort would give 2, 0, 1 here. The next case keeps the order among the 1s but turns
  // the 2s round, so these results pin the exact steps of the sort.
  EXPECT_EQ(sorted_vertices({5, 5, 3}, 1), (Order{2, 1, 0}));
  EXPECT_EQ(sorted_vertices({2, 1, 2, 1}, 1), (Order{1, 3, 2, 0}));
  EXPECT_EQ(sorted_vertices({1, 1, 0, 0}, 1), (Order{2, 3, 0, 1}));

  std::mt19937 random(1);
  std::vector<int> keys(50000);
  // The cast comes before the subtraction because the generator's numbers are unsigned and would
  // wrap below 500. With 1000 possible keys for 50000 records, ties are plentiful.
  for (int& key : keys) key = static_cast<int>(random() % 1000) - 500;
  EXPECT_EQ(sorted_vertices(keys, 4), sorted_vertices(keys, 1));
}

TEST(Matching, InBlocksUsesFewerBlocksUntilEnoughVerticesArePaired) {
  const TestGraph path = grid_graph(6);
  nd::SubgraphStore store(view(path), {}, 1);
  nd::Arena arena = store.arena({});
  const nd::Options options;
  nd::Context context{options, arena, nullptr, 2};
  const auto matched = [&](double share, int blocks) {
    // blocks is the lambda's own copy. The call may lower it, and the value it ends with is
    // returned beside the map.
    const nd::Matching matching = nd::match_in_blocks(context, store.whole().graph, 2, share, blocks);
    return std::pair(Order(matching.cmap.begin(), matching.cmap.end()), blocks);
  };
  // Two blocks of three vertices leave one vertex over in each, so 4 of 6 remain, a share of 0.67.
  // That is within 0.7 but not within 0.5, where one block has to pair all six.
  EXPECT_EQ(matched(0.7, 2), std::pair(Order{0, 0, 1, 2, 2, 3}, 2));
  EXPECT_EQ(matched(0.5, 2), std::pair(Order{0, 0, 1, 1, 2, 2}, 1));
  EXPECT_EQ(matched(0.5, 6), std::pair(Order{0, 0, 1, 1, 2, 2}, 6));
}

// The path's light neighbourhoods choose buckets, whose gains the lone vertex exceeds.
TEST(Separator, LetsGoOfAHeavyIsolatedVertex) {
  const TestGraph graph = side_by_side(grid_graph(2001), {1, {}});
  std::vector<int> weights(2002, 1);
  weights.back() = 600;
  std::vector<nd::Side> side(2002, nd::kRight);
  std::fill_n(side.begin(), 700, nd::kLeft);
  side[700] = side.back() = nd::kSeparator;

  nd::SubgraphStore store(view(graph), weights, 1);
  nd::Arena arena = store.arena({});
  const nd::Options options;
  nd::Context context{options, arena, nullptr, 1};
  // The weights are those of left, right and separator: 700 path vertices, 1300 path vertices, and
  // 1 + 600 for vertex 700 and the lone one. Moving the lone vertex left balances the sides at
  // 1300 each.
  nd::Separator separator(context, store.whole().graph, side, {700, 1300, 601});
  separator.refine();
  EXPECT_EQ(separator.weights(), (nd::SideWeights{1300, 1300, 1}));
  EXPECT_EQ(side.back(), nd::kLeft);
}

TEST(GainQueue, BreaksTiesByItsForm) {
  const auto leaving_order = [](int vertices, int bound) {
    Ledger ledger;
    nd::Arena arena(ledger, {});
    nd::GainQueue queue(arena, vertices, bound, 900);
    for (int v = 0; v < 5; ++v) queue.insert(v, -2);
    queue.insert(5, 900);
    queue.remove(3);
    // The gain of vertex 1 ends where it began, but the vertex has been moved twice, which may
    // change its place among its equals.
    queue.add(1, -1);
    queue.add(1, 1);
    Order order;
    while (!queue.empty()) order.push_back(queue.pop());
    return order;
  };
  // Among equal gains the last to arrive leaves first: vertex 1, put back last, goes ahead of 4, 2
  // and 0. Vertex 5 leads although its gain of 900 exceeds the bound of 500.
  EXPECT_EQ(leaving_order(500, 500), (Order{5, 1, 4, 2, 0}));
  // One vertex fewer or a bound greater by one is enough to select the other form, with its own
  // order of ties.
  for (auto [vertices, bound] : {std::pair(499, 500), std::pair(500, 501)}) {
    EXPECT_EQ(leaving_order(vertices, bound), (Order{5, 4, 1, 0, 2}));
  }
}

}  // namespace
}  // namespace vost::test
