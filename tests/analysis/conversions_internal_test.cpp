// The other forms in which the analysis can hand out its orders, its entry map and its matrices.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analysis/analyse.h"
#include "analysis/dissection_tables.h"
#include "analysis/entry_map.h"
#include "analysis/matrix_file.h"
#include "common/generators.h"
#include "nd/graphs.h"
#include "records/failure.h"

namespace vost::test {
namespace {

TEST(DissectionTables, FlagTheGlobalSeparators) {
  // The range {2, 3} is half open and covers position 2 alone. Labels come out counted from 1, so
  // perm[2], which is vertex 0, becomes -1, and the place of vertex 0 becomes -3.
  const Order order{{2, 3, 0, 1}, {}, {{2, 3}}};
  const auto [perm, iperm] = flag_separators(order);
  EXPECT_EQ(perm, std::vector({3, 4, -1, 2}));
  EXPECT_EQ(iperm, std::vector({-3, 4, 1, 2}));
  EXPECT_EQ(flag_separators_with_minus_n(order).perm, std::vector({3, 4, -4, 2}));
}

TEST(DissectionTables, NestEachBisectionInASideOfItsParent) {
  // The first separator is empty, and the second level leaves nothing large enough for a third.
  const TestGraph graph = blown_up(side_by_side(grid_graph(18, 18), grid_graph(18, 18)), 2);
  const auto [perm, nodes] = dissection_tree({graph.xadj, graph.adjncy}, {}, 2, 2);
  // The tree is stored as 1 + 2 + 4 nodes, the sides of node j being nodes 2j + 1 and 2j + 2. A
  // node that was not made keeps its slot, with -1 for left.
  ASSERT_EQ(nodes.size(), 7U);
  // A node's span is [left, right), then [right, positions.first), then its separator.
  // positions.last is included, hence the + 1.
  const auto span_of = [&](int j) { return std::pair(nodes[j].left, nodes[j].positions.last + 1); };
  EXPECT_EQ(span_of(0), std::pair(0, graph.size()));
  EXPECT_EQ(span_of(1), std::pair(0, nodes[0].right));
  EXPECT_EQ(span_of(2), std::pair(nodes[0].right, nodes[0].positions.first));
  for (int j = 3; j < 7; ++j) EXPECT_EQ(nodes[j].left, -1);

  const std::vector<Index> position = inverse_of(perm);
  for (const nd::TopSeparator& node : std::span(nodes).first(3)) {
    for (const auto& [u, v] : graph.edges()) {
      ASSERT_FALSE(node.left <= position[u] && position[u] < node.right && node.right <= position[v] &&
                   position[v] < node.positions.first);
    }
  }
}

TEST(DissectionTables, TakeWideArraysThatFit) {
  std::vector<std::int64_t> xadj = {1, 3, 4, 5}, adjncy = {2, 3, 1, 1};
  const WideOrdering wide = dissect_wide(xadj, adjncy, {}, 1, 1);
  EXPECT_EQ(wide.perm.back(), 1);
  EXPECT_EQ(wide.iperm.front(), 3);
  EXPECT_EQ(wide.ddist, (std::vector<std::int64_t>{1, 3}));
  // The low 32 bits of this value are all zero, so a plain narrowing would turn it into 0
  // unnoticed.
  xadj.back() = std::int64_t{1} << 32;
  EXPECT_THROW(dissect_wide(xadj, adjncy, {}, 1, 1), Failure);
}

TEST(EntryMap, CanBeListedByTheCallersEntries) {
  Ledger ledger;
  const auto analysed = [&](int mtype) {
    const StoredMatrix a = dense_matrix(mtype, 3).stored();
    Settings settings;
    settings.type = static_cast<MatrixType>(mtype);
    settings.analysis.max_width = 2;
    settings.analysis.caller_permutation = CallerPermutation::kGiven;
    StageTimes times;
    return analyse(settings, {a.n, a.ia.data(), a.ja.data(), a.a.data()}, std::vector{2, 1, 3}.data(), ledger, times);
  };
  // The order takes vertex 1 before vertex 0. Entry (0, 1) is then row 1 of column 0, at place 1;
  // (0, 2) is row 2 of column 1, at place 2 and negated; (2, 2) opens the second panel, at place
  // 0.
  EXPECT_EQ(triangle_positions_by_entry(analysed(2)), std::vector({1, 1, -2, 0, -2, 0}));

  // The panels of L are 3 x 2 and 1 x 1, and that of U is 1 x 2.
  std::vector<std::pair<int, int>> positions;
  for (const auto [column, value] : factor_positions_by_entry(analysed(1))) positions.emplace_back(column, value);
  // Values run through the panels of L, 0 to 5 and then 6, and on into U with 7 and 8. Entry (0,
  // 0) becomes (1, 1), at 3 + 1 = 4; entry (0, 2) lies right of the diagonal block, in U at 7 + 1
  // = 8, and is listed under column 1.
  const decltype(positions) expected = {{1, 4}, {0, 1}, {1, 8}, {1, 3}, {0, 0}, {0, 7}, {1, 5}, {0, 2}, {2, 6}};
  EXPECT_EQ(positions, expected);
}

TEST(Permutation, PlacesLabelsAndMovesBits) {
  // Equal labels keep their order: the two 4s take positions 2 and 3 as they come.
  EXPECT_EQ(sorted_positions(std::vector{4, 0, 4, 2}, 5), std::vector({2, 0, 3, 1}));
  // Bit i moves to place perm[i], so the bit set at 0 arrives at 1.
  EXPECT_EQ(permuted_bits({true, false, false}, std::vector{1, 2, 0}), std::vector({false, true, false}));
}

TEST(MatrixFile, HoldsOneNumberALine) {
  const auto saved = [] { return (std::ostringstream() << std::ifstream("saved").rdbuf()).str(); };
  const Index ia[] = {0, 1, 2}, ja[] = {1, 0};
  const double a[] = {0.5, -2};
  ASSERT_TRUE(save_matrix_file("saved", ia, ja, a));
  EXPECT_EQ(saved(), "2\n2\n1\n2\n3\n2\n1\n  5.0000000000000000e-01\n -2.0000000000000000e+00\n");
  // This form keeps the indices counted from 0, and writes 1 for each value when there are none.
  ASSERT_TRUE(smat_save_iajaa_zero_index("saved", ia, ja, nullptr));
  EXPECT_EQ(saved(), "2\n2\n0\n1\n2\n1\n0\n  1.0000000000000000e+00\n  1.0000000000000000e+00\n");
  EXPECT_FALSE(save_matrix_file("missing/saved", ia, ja, a));
}

}  // namespace
}  // namespace vost::test
