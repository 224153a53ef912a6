// The engine as the solver's ordering.
#include "common/solver.h"
#include "nd/entry_call.h"

namespace vost::test {
namespace {

constexpr int kReturnPermutation = -1;  // as iparam(5)

TEST(DissectionInSolver, IsTheOrderOfTheExportedEntry) {
  const TestGraph graph = grid_graph(14, 15, 16);
  const std::vector<int> expected = EntryCall{}(graph).perm;
  for (int threads : {1, 4}) {
    Solver solver(grid_matrix(2, {14, 15, 16}), threads);
    solver.iparam(28) = 1;
    solver.iparam(5) = kReturnPermutation;
    ASSERT_EQ(solver.run(11), 0);
    std::vector<int> perm = solver.perm;
    for (int& v : perm) --v;
    // With several domains the separators move to the end, which changes no fill.
    EXPECT_EQ(factor_entries(graph, perm), factor_entries(graph, expected));
    EXPECT_EQ(perm == expected, threads == 1);
  }
}

TEST(DissectionInSolver, SolvesPlainCompressedMatchedAndDisconnectedSystems) {
  // A long tridiagonal matrix has separators of one row, which leave the subtrees below them nearly all the work.
  for (const TestMatrix& a : {grid_matrix(11, {30, 30}), grid_matrix(4, {16, 16, 1, 3}), forest_matrix(2),
                              saddle_point_matrix(-2, {25, 25}, 200), arrow_matrix(6, 600), grid_matrix(2, {100001})}) {
    Solver solver(a, 4);
    solver.iparam(28) = 1;
    if (a.mtype() == -2) solver.iparam(13) = solver.iparam(21) = 1;
    const Dense b = random_vectors(a.mtype(), a.n());
    EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-13) << a.mtype();
  }
}

// The default ordering refines more patiently, which pays once separators have thousands of vertices.
TEST(DissectionInSolver, DefaultOrderingOfACubeFillsLess) {
  const TestMatrix cube = laplacian_matrix(2, {46, 46, 46});
  std::array<int, 2> entries;
  for (int plain_engine : {0, 1}) {
    Solver solver(cube, 4);
    solver.iparam(28) = plain_engine;
    solver.iparam(18) = -1;
    ASSERT_EQ(solver.run(11), 0);
    entries[plain_engine] = solver.iparam(18);
  }
  EXPECT_LT(entries[0], 0.95 * entries[1]);
}

}  // namespace
}  // namespace vost::test
