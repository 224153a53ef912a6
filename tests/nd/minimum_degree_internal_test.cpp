// Minimum degree: orders small enough to work out by hand, fill against AMD, and held-back vertices.
#include "nd/minimum_degree.h"

#include <amd.h>
#include <gtest/gtest.h>

#include "nd/graphs.h"
#include "nd/halo.h"

namespace vost::test {
namespace {

using Order = std::vector<int>;

Order order_of(const TestGraph& graph, nd::MinimumDegreeRule rule = {}, const std::vector<int>& held_back = {}) {
  return nd::minimum_degree({graph.xadj, graph.adjncy}, rule, held_back);
}

TEST(MinimumDegree, BreaksTiesTowardsTheHighestVertex) {
  for (nd::MinimumDegreeRule rule : {nd::MinimumDegreeRule{}, nd::kLeafRule}) {
    EXPECT_EQ(order_of({0, {}}, rule), Order{});
    EXPECT_EQ(order_of({1, {}}, rule), Order{0});
    EXPECT_EQ(order_of({3, {}}, rule), (Order{2, 1, 0}));
    EXPECT_EQ(order_of(clique_graph(5), rule), (Order{4, 0, 1, 2, 3}));
  }
  EXPECT_EQ(order_of(grid_graph(4), nd::kLeafRule), (Order{3, 0, 2, 1}));
}

TEST(MinimumDegree, FillsAboutAsMuchAsAmd) {
  for (const TestGraph& graph : {grid_graph(60, 50), grid_graph(12, 13, 14), random_graph(1500, 3000, 1),
                                 blown_up(grid_graph(20, 20), 3), star_graph(500)}) {
    Order amd(graph.size());
    ASSERT_EQ(amd_order(graph.size(), graph.xadj.data(), graph.adjncy.data(), amd.data(), nullptr, nullptr), AMD_OK);
    for (nd::MinimumDegreeRule rule : {nd::MinimumDegreeRule{}, nd::kLeafRule}) {
      const Order order = order_of(graph, rule);
      ASSERT_TRUE(is_permutation_of_vertices(order, graph.size()));
      EXPECT_LT(factor_entries(graph, order), 1.2 * factor_entries(graph, amd)) << graph.size();
    }
  }
}

// Long lists are purged once a round. The sums are those of the orders that a purge after every pivot gives.
TEST(MinimumDegree, KeepsItsOrderBesideDenseRows) {
  for (auto [stride, expected] : {std::pair(1, 407739633), std::pair(2, 421911986)}) {
    Edges edges = grid_graph(40, 30).edges();
    for (int v = 0; v < 1200; v += stride) edges.insert(edges.end(), {{v, 600}, {v * 7 % 1200, 1200}});
    const Order order = order_of({1201, edges});
    int sum = 0;
    for (int k = 0; k < 1201; ++k) sum += k * order[k];
    EXPECT_EQ(sum, expected);
  }
}

// Among these are held-back vertices without a free neighbour, and graphs that are held back whole.
TEST(MinimumDegree, OrdersHeldBackVerticesLastUnlessIsolated) {
  std::mt19937 random(7);
  for (unsigned round = 0; round < 300; ++round) {
    const int n = 1 + round % 60;
    const TestGraph graph = random_graph(n, n * (1 + round % 3), round);
    std::vector<int> held_back, stage(n, 1);
    for (int v = 0; v < n; ++v) {
      if (random() % 4 <= round % 4) held_back.push_back(v), stage[v] = 2;
      if (graph.xadj[v] == graph.xadj[v + 1]) stage[v] = 0;
    }
    const Order order = order_of(graph, {}, held_back);
    ASSERT_TRUE(is_permutation_of_vertices(order, n)) << round;
    EXPECT_TRUE(std::ranges::is_sorted(order, {}, [&](int v) { return stage[v]; })) << round;
  }
}

// The leaf of `whole` on these labels, which increase, so that its lists keep their order.
TestGraph leaf_of(const TestGraph& whole, const std::vector<int>& labels) {
  std::vector<int> position(whole.size(), -1);
  for (int i = 0; i < static_cast<int>(labels.size()); ++i) position[labels[i]] = i;
  Edges edges;
  for (const auto& [v, u] : whole.edges()) {
    if (position[v] >= 0 && position[u] >= 0) edges.emplace_back(position[v], position[u]);
  }
  return {static_cast<int>(labels.size()), edges};
}

std::vector<int> range_of(int first, int last) {
  std::vector<int> labels(last - first);
  std::iota(labels.begin(), labels.end(), first);
  return labels;
}

// Rims of every kind: a leaf all rim, a vertex with only outside neighbours, a pair that shares many of them, a
// clique, a dense row.
TEST(HaloMinimumDegree, OrdersEveryVertexOfTheLeafWhateverItsRim) {
  Edges pair_with_shared_rim{{0, 1}};
  for (int v = 2; v < 50; ++v) pair_with_shared_rim.insert(pair_with_shared_rim.end(), {{0, v}, {1, v}});
  Edges clique_on_a_path = clique_graph(10).edges();
  for (int v = 9; v < 30; ++v) clique_on_a_path.emplace_back(v, v + 1);
  Edges grid_with_dense_row = grid_graph(12, 12).edges();
  for (int v = 0; v < 144; ++v) grid_with_dense_row.emplace_back(v, 144);
  std::vector<int> dense_row_leaf = range_of(0, 72);
  dense_row_leaf.push_back(144);

  const std::pair<TestGraph, std::vector<int>> cases[] = {
      {grid_graph(10, 10), range_of(50, 60)},       {grid_graph(10, 10), {0, 1, 2, 5, 10, 11}},
      {{50, pair_with_shared_rim}, {0, 1}},         {{31, clique_on_a_path}, range_of(0, 10)},
      {{145, grid_with_dense_row}, dense_row_leaf}, {random_graph(400, 1200, 3), range_of(100, 300)},
  };
  for (const auto& [whole, labels] : cases) {
    const TestGraph leaf = leaf_of(whole, labels);
    const Order order = nd::halo_minimum_degree({leaf.xadj, leaf.adjncy}, labels, {whole.xadj, whole.adjncy});
    EXPECT_TRUE(is_permutation_of_vertices(order, leaf.size())) << leaf.size();
    EXPECT_LT(factor_entries(leaf, order), 1.5 * factor_entries(leaf, order_of(leaf)) + 10) << leaf.size();
  }
}

}  // namespace
}  // namespace vost::test
