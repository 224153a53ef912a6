// Graphs for the tests of the orderings, and an independent count of the fill an order causes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace vost::test {

using Edges = std::vector<std::pair<int, int>>;

// Counted from 0, with increasing lists.
struct TestGraph {
  std::vector<int> xadj;
  std::vector<int> adjncy;

  // Edges may be given in one direction or both, repeated or as loops; the result is symmetric and
  // has neither loops nor repeats.
  TestGraph(int n, Edges edges) : xadj(n + 1) {
    // given fixes the count before the vector grows; otherwise the loop would chase its own
    // additions.
    for (std::size_t i = 0, given = edges.size(); i < given; ++i) edges.emplace_back(edges[i].second, edges[i].first);
    std::erase_if(edges, [](auto edge) { return edge.first == edge.second; });
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (auto [v, u] : edges) {
      // Counting one place further on makes the partial sum turn counts into starts. A path of 3
      // counts 0, 1, 2, 1 and gets xadj 0, 1, 3, 4.
      ++xadj[v + 1];
      adjncy.push_back(u);
    }
    std::partial_sum(xadj.begin(), xadj.end(), xadj.begin());
  }

  int size() const { return static_cast<int>(xadj.size()) - 1; }

  Edges edges() const {
    Edges all;
    for (int v = 0; v < size(); ++v) {
      for (int j = xadj[v]; j < xadj[v + 1]; ++j) all.emplace_back(v, adjncy[j]);
    }
    return all;
  }
};

inline TestGraph grid_graph(int nx, int ny = 1, int nz = 1) {
  Edges edges;
  // v is x + nx * y + nx * ny * z, and each vertex is joined to its lower neighbour along every
  // axis. With nx alone the grid is a path.
  for (int v = 0; v < nx * ny * nz; ++v) {
    if (v % nx > 0) edges.emplace_back(v, v - 1);
    if (v / nx % ny > 0) edges.emplace_back(v, v - nx);
    if (v >= nx * ny) edges.emplace_back(v, v - nx * ny);
  }
  return {nx * ny * nz, edges};
}

inline TestGraph star_graph(int n) {
  Edges edges;
  for (int v = 1; v < n; ++v) edges.emplace_back(0, v);
  return {n, edges};
}

inline TestGraph random_graph(int n, int edge_count, unsigned seed) {
  std::mt19937 random(seed);
  // edge_count is an upper limit, as loops and repeats disappear. The standard fixes the output of
  // mt19937, so a seed gives the same graph everywhere.
  Edges edges(edge_count);
  for (auto& [v, u] : edges) {
    v = static_cast<int>(random() % n);
    u = static_cast<int>(random() % n);
  }
  return {n, edges};
}

// Every vertex v becomes the clique of the vertices v * copies .. v * copies + copies - 1.
inline TestGraph blown_up(const TestGraph& graph, int copies) {
  Edges pattern = graph.edges(), edges;
  // The loops make the copies of one vertex neighbours of each other. Without them clique_graph,
  // one vertex blown up, would have no edges.
  for (int v = 0; v < graph.size(); ++v) pattern.emplace_back(v, v);
  for (auto [v, u] : pattern) {
    for (int k = 0; k < copies * copies; ++k) edges.emplace_back(v * copies + k / copies, u * copies + k % copies);
  }
  return {graph.size() * copies, edges};
}

inline TestGraph clique_graph(int n) { return blown_up({1, {}}, n); }

inline TestGraph side_by_side(const TestGraph& a, const TestGraph& b) {
  Edges edges = a.edges();
  for (auto [v, u] : b.edges()) edges.emplace_back(v + a.size(), u + a.size());
  return {a.size() + b.size(), edges};
}

inline bool is_permutation_of_vertices(std::vector<int> order, int n) {
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::sort(order.begin(), order.end());
  return order == all;
}

// The entries of L, diagonal included, by walking every row's subtree of the elimination tree.
inline std::int64_t factor_entries(const TestGraph& graph, const std::vector<int>& perm) {
  const int n = graph.size();
  std::vector<int> position(n), parent(n, -1), seen_in_row(n, -1);
  for (int k = 0; k < n; ++k) position[perm[k]] = k;
  // The n diagonal entries are counted at the outset. A path of 3 ordered with its middle last
  // gives 3 + 2 = 5, and with its middle first 3 + 3 = 6.
  std::int64_t entries = n;
  for (int row = 0; row < n; ++row) {
    for (int j = graph.xadj[perm[row]]; j < graph.xadj[perm[row] + 1]; ++j) {
      // The walk climbs from an earlier neighbour and stops at the row itself or where another
      // walk of this row has passed, so every entry counts once.
      for (int k = position[graph.adjncy[j]]; k < row && seen_in_row[k] != row; k = parent[k], ++entries) {
        seen_in_row[k] = row;
        // The first row to reach a root becomes its parent. This happens before the loop steps to
        // parent[k], so k never turns to -1.
        if (parent[k] < 0) parent[k] = row;
      }
    }
  }
  return entries;
}

}  // namespace vost::test
