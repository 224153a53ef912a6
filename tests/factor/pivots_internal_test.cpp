// The weak pivots: those kept as they were though the factor grows at them. A caller does not see their count, so the
// test reads it from the factor behind the handle, after calls through the public entry.
#include <gtest/gtest.h>

#include "common/solver.h"
#include "interface/handle.h"

namespace vost::test {
namespace {

struct WeakCase {
  const char* what;
  TestMatrix a;
  int pivoting = 1;        // iparam(21)
  int perturbation = -1;   // iparam(10), if not negative
  bool own_order = false;  // the columns in the order given, so that each is a supernode of its own
};

Index weak_pivots(const WeakCase& c, int threads, int two_level) {
  Solver solver(c.a, threads);
  solver.iparam(8) = kNoRefinement;
  solver.iparam(11) = solver.iparam(13) = 0;
  solver.iparam(21) = c.pivoting;
  solver.iparam(24) = two_level;
  if (c.perturbation >= 0) solver.iparam(10) = c.perturbation;
  if (c.own_order) {
    solver.iparam(5) = 1;
    for (int i = 0; i < c.a.n(); ++i) solver.perm[i] = i + 1;
  }
  EXPECT_EQ(solver.run(12), 0) << c.what;
  return Handle(solver.handle.data()).basic()->find_factor(1)->counts.weak;
}

// The first pivot is alone in its supernode and tiny beside the entry below it: the condition number is about 4, yet
// its multiplier is 1e10.
TestMatrix tiny_lone_pivot(int mtype) { return matrix_from_rows(mtype, {{1e-10, 0, 1}, {0, 1, 1}, {1, 1, 0}}); }

TEST(WeakPivots, AreCountedWhereTheFactorGrows) {
  const WeakCase cases[] = {
      {"lone tiny pivot, 11", tiny_lone_pivot(11), 0, -1, true},
      {"lone tiny pivot, 13", tiny_lone_pivot(13), 0, -1, true},
      {"lone tiny pivot, 1", tiny_lone_pivot(1), 0, -1, true},
      {"lone tiny pivot, 3", tiny_lone_pivot(3), 0, -1, true},
      {"lone tiny pivot, -2", tiny_lone_pivot(-2), 1, -1, true},
      {"diagonal pivots of [1e-15 1; 1 1e-15]", matrix_from_rows(-2, {{1e-15, 1}, {1, 1e-15}}), 0, 16},
      {"diagonal pivots of [1e-15 1; 1 1e-15], 6", matrix_from_rows(6, {{1e-15, 1}, {1, 1e-15}}), 0, 16},
  };
  for (const WeakCase& c : cases) {
    for (const auto& [threads, two_level] : {std::pair{1, 0}, {4, 1}})
      EXPECT_EQ(weak_pivots(c, threads, two_level), 1) << c.what;
  }
}

// Multipliers of up to one, or a few: well-conditioned grids, and pivoting that has a choice inside each block.
TEST(WeakPivots, OrdinaryFactorsHaveNone) {
  std::vector<WeakCase> cases;
  for (const int mtype : {-2, 11, 1}) cases.push_back({"Laplacian", laplacian_matrix(mtype, {20, 20, 1})});
  for (const int pivoting : {0, 1}) {
    cases.push_back({"shifted Laplacian", laplacian_matrix(-2, {12, 12, 12}, 1.2345), pivoting});
  }
  for (const int mtype : {1, -2, 3, -4, 6, 11, 13}) {
    cases.push_back({"grid", grid_matrix(mtype, {7, 7, 7, 2})});
    cases.push_back({"interchanges", interchange_matrix(mtype, {5, 5, 5, 2}), 0});
  }
  cases.push_back({"pairs", paired_matrix(-2, {5, 5, 5, 2})});
  for (const WeakCase& c : cases) {
    for (const auto& [threads, two_level] : {std::pair{1, 0}, {4, 1}}) {
      EXPECT_EQ(weak_pivots(c, threads, two_level), 0) << c.what << ", type " << c.a.mtype();
    }
  }
}

}  // namespace
}  // namespace vost::test
