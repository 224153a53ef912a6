// Sequences of phases on one handle: what is kept, what is redone, and what later calls cannot change.
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{7, 6, 2, 2};

TEST(Driver, SolvesEveryTypeInOneCallOrThree) {
  for (const int mtype : kAllTypes) {
    const TestMatrix a = grid_matrix(mtype, kGrid);
    // One handle runs analysis, factorization and solve in a single phase 13 call, while the other
    // below takes phases 11, 22 and 33 separately, so a difference between the two paths shows up
    // for the type that is printed.
    Solver at_once(a, 2);
    EXPECT_TRUE(solves(at_once, a, 13, 3)) << mtype;

    Solver by_steps(a);
    // Neither a permutation nor right-hand sides are supplied for the first two phases, which must
    // therefore succeed without them.
    by_steps.perm.clear();
    by_steps.nb = 0;
    EXPECT_EQ(by_steps.run(11), 0);
    EXPECT_EQ(by_steps.run(22), 0);
    // The arrays are emptied only once phase 22 has read them. From here on the solve has nothing
    // but the handle to work from.
    by_steps.matrix.a.clear();
    by_steps.matrix.ia.clear();
    by_steps.matrix.ja.clear();
    by_steps.iparam(8) = kNoRefinement;  // which leaves the matrix unread
    EXPECT_TRUE(solves(by_steps, a, 33)) << mtype;
  }
}

TEST(Driver, EachMatrixNumberHasItsOwnFactor) {
  for (const int mtype : {-2, 11}) {
    const std::array matrices = {paired_matrix(mtype, kGrid, 1), grid_matrix(mtype, kGrid, 2),
                                 interchange_matrix(mtype, kGrid, 3)};
    // The analysis runs once, on this pattern, and has to serve all three matrices. Their own
    // patterns differ, so each is padded out to this one before it is factored.
    const TestMatrix full = interchange_matrix(mtype, kGrid);
    Solver solver(full);
    solver.max_fac_store = 3;
    solver.iparam(11) = solver.iparam(13) = solver.iparam(33) = 1;
    ASSERT_EQ(solver.run(11), 0);

    // Stored zeros keep the pattern the same.
    const auto on_pattern = [&](const TestMatrix& a) {
      TestMatrix padded = full;
      for (int i = 0; i < a.n(); ++i) {
        for (const auto& entry : full.row(i)) padded.set(i, entry.first, a.at(i, entry.first));
      }
      return padded;
    };
    // All three factors are built before any is used. If they shared storage, number 3 would have
    // overwritten the others, and the solves below, which start with number 2, would fail.
    for (const int number : {1, 2, 3}) {
      solver.matrix_number = number;
      solver.iparam(21) = number == 2 ? 0 : 2;  // other pivots, and a scaling of its own
      solver.set_matrix(on_pattern(matrices[number - 1]));
      ASSERT_EQ(solver.run(22), 0);
    }
    for (const int number : {2, 1, 3}) {
      solver.matrix_number = number;
      solver.set_matrix(on_pattern(matrices[number - 1]));  // which the solve is measured against
      EXPECT_TRUE(solves(solver, matrices[number - 1], 33)) << mtype << " " << number;
      EXPECT_EQ(solver.iparam(7), 0) << "refinement would hide a wrong factor";
      // The determinant has to belong to the selected matrix number. A value left over from the
      // last factorization would fit number 3 only.
      EXPECT_NEAR(solver.dparam(33), log_determinant(matrices[number - 1].dense()).real(), 1e-9);
    }
  }
}

// After each of these, a solve must factor the matrix that it is given.
TEST(Driver, ASolveFactorsWhenThereIsNoFactor) {
  const TestMatrix first = grid_matrix(2, kGrid, 1);
  const TestMatrix second = grid_matrix(2, kGrid, 2);
  using Event = void (*)(Solver&);
  // Each event leaves the current matrix number without a usable factor: a new analysis, a
  // release, a number not yet factored, a failed factorization, a factor of another type, and a
  // number that only the analysis has seen.
  const Event events[] = {
      [](Solver& solver) { EXPECT_EQ(solver.run(11), 0); },
      [](Solver& solver) { EXPECT_EQ(solver.run(0), 0); },
      [](Solver& solver) { solver.matrix_number = 2; },
      [](Solver& solver) {
        // The last stored value is the last diagonal entry of the upper triangle. Making it
        // negative means the matrix is no longer positive definite, so factorization stops with
        // -4.
        solver.matrix.a.back() = -1;
        EXPECT_EQ(solver.run(22), -4);
      },
      [](Solver& solver) {
        solver.matrix.mtype = -2;
        EXPECT_EQ(solver.run(22), 0);
      },
      [](Solver& solver) {
        solver.max_fac_store = solver.matrix_number = 40;
        EXPECT_EQ(solver.run(11), 0);
      },
  };
  for (const Event event : events) {
    Solver solver(first);
    // Room for two factors makes matrix number 2 valid in the third event, although only number 1
    // has been factored.
    solver.max_fac_store = 2;
    ASSERT_EQ(solver.run(12), 0);
    event(solver);
    solver.set_matrix(second);
    EXPECT_TRUE(solves(solver, second, 33));
    // Unmeasured, a solve gives what the factor gives, whatever the values passed.
    solver.set_matrix(first);
    solver.iparam(8) = kNoRefinement;
    EXPECT_TRUE(solves(solver, second, 33)) << "the factor was not kept";
  }
}

TEST(Driver, LaterPhasesKeepToWhatWasBuilt) {
  const TestMatrix a = paired_matrix(-2, {12, 12, 3, 2});
  for (const int threads : {1, 3}) {
    Solver solver(a, threads);
    solver.iparam(8) = kNoRefinement;
    solver.iparam(21) = 1;
    ASSERT_EQ(solver.run(11), 0);
    // These settings change between analysis and factorization. Only the first pair names its
    // type, which fixes the element type of the whole list.
    for (const auto& [k, value] : {std::pair{3, 8}, {24, 0}, {31, 1}, {38, 10}, {50, 2}}) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(22), 0);
    // By now the factor is in double precision, so asking for single precision through iparam(29)
    // must not affect the solve.
    for (const auto& [k, value] : {std::pair{3, 2}, {21, 0}, {29, 1}, {51, 2}, {52, 2}}) solver.iparam(k) = value;
    EXPECT_TRUE(solves(solver, a, 33));
  }
}

TEST(Driver, ANewFactorizationMayChangeThePrecision) {
  const TestMatrix a = grid_matrix(11, kGrid);
  Solver solver(a);
  solver.iparam(29) = 1;
  solver.iparam(8) = kNoRefinement;
  EXPECT_TRUE(solves(solver, a, 13, 1, 1e-5));
  // The same factor misses the tighter tolerance, which proves that it really is in single
  // precision. Without this check, the refined solve below could pass on a double-precision
  // factor.
  EXPECT_FALSE(solves(solver, a, 33, 1, 1e-10));
  solver.iparam(8) = 0;  // a single-precision factor is always refined in double precision
  EXPECT_TRUE(solves(solver, a, 33, 1, 1e-12));
  solver.iparam(29) = 0;
  solver.iparam(8) = kNoRefinement;
  // Phase 23 factors again without a new analysis. With refinement off, the accuracy must come
  // from the new double-precision factor.
  EXPECT_TRUE(solves(solver, a, 23));
}

// 2^40 domains are more than there are rows, so the files hold as many as the graph has.
TEST(Driver, OnlyIndefiniteSymmetricFactorsGoOutOfCore) {
  for (const auto& [mtype, single] : {std::pair{2, 0}, {4, 0}, {-4, 0}, {1, 0}, {13, 0}, {-2, 1}, {-2, 0}, {6, 0}}) {
    const TestMatrix a = grid_matrix(mtype, kGrid);
    Solver solver(a, 2);
    solver.iparam(50) = 40;
    solver.iparam(29) = single;
    // The analysis accepts every combination in the list. A refusal comes only from phase 22.
    EXPECT_EQ(solver.run(11), 0);
    if ((mtype == -2 || mtype == 6) && single == 0) {
      // A file left by an earlier case or run would satisfy the existence check below, so it is
      // deleted first. The name is relative to the working directory.
      std::filesystem::remove("vostrel-factor-diag.mat");
      solver.iparam(8) = kNoRefinement;
      EXPECT_TRUE(solves(solver, a, 23)) << mtype;
      EXPECT_TRUE(std::filesystem::exists("vostrel-factor-diag.mat")) << mtype;
    } else {
      const Reported report = run_verbosely(solver, 22);
      EXPECT_EQ(report.error, -1) << mtype;
      const std::string reason = single ? "an out-of-core factor is in double precision"
                                        : "type " + std::to_string(mtype) + " has no out-of-core factorization";
      EXPECT_TRUE(contains(report.err, "[VOSTREL] *** Input check: " + reason));
    }
  }
}

TEST(Driver, RescalesOnlyInACallThatFactors) {
  const TestMatrix a = grid_matrix(11, kGrid);
  Solver solver(a);
  solver.iparam(21) = 2;
  solver.set_rhs(random_vectors(11, a.n()));
  const std::string line = "\n[VOSTREL 7.2] Recomputing Scaling Vector for Numerical Factorization - ";
  // Phases 13 and 33 are only required not to begin with this line; the check says nothing about
  // the rest of their output.
  for (const int phase : {13, 22, 33}) EXPECT_EQ(run_verbosely(solver, phase).out.starts_with(line), phase == 22);

  // Another type computes no scaling afresh: 2 and 3 then act as 1 does, in every phase that factors.
  for (const int mtype : {1, 2, 6}) {
    const TestMatrix b = grid_matrix(mtype, kGrid);
    Solver other(b);
    other.iparam(21) = 2;
    other.set_rhs(random_vectors(mtype, b.n()));
    for (const int phase : {13, 22, 23}) {
      const Reported report = run_verbosely(other, phase);
      EXPECT_EQ(report.error, 0) << "type " << mtype << ", phase " << phase;
      EXPECT_FALSE(contains(report.out, line)) << "type " << mtype << ", phase " << phase;
    }
    EXPECT_TRUE(solves(other, b, 23)) << "type " << mtype;
  }
}

// In the order that the interchanges leave, a dense block needs none.
TEST(Driver, ReturnsTheOrderOfThePivots) {
  // The rows give the upper triangle. The diagonal is zero except for the 5 in row 3, so the other
  // rows need 2x2 pivots, and the large entries 9 at (1,4) and 7 at (2,5) decide the pairs.
  const TestMatrix a =
      matrix_from_rows(-2, {{0, 1, 1, 9, 1}, {0, 0, 1, 1, 7}, {0, 0, 5, 1, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}});
  const std::vector<int> natural = {1, 2, 3, 4, 5};
  // Mode 2 returns the order that was passed in. Mode 1 includes the interchanges: 1 pairs with 4
  // through the 9, 3 stands alone on the 5, and 2 pairs with 5 through the 7, giving 1, 4, 3, 2,
  // 5.
  for (const auto& [mode, expected] : {std::pair{2, natural}, {1, {1, 4, 3, 2, 5}}}) {
    Solver solver(a);
    solver.perm = natural;
    solver.iparam(5) = solver.iparam(21) = 1;
    ASSERT_EQ(solver.run(11), 0);
    // Zeroing the array after the analysis ensures that the order compared below was written by
    // phase 22 and is not the input still standing there.
    std::ranges::fill(solver.perm, 0);
    solver.iparam(40) = mode;
    ASSERT_EQ(solver.run(22), 0);
    EXPECT_EQ(solver.perm, expected);
  }
}

TEST(Driver, MemoryFiguresFollowTheFactor) {
  Solver solver(grid_matrix(2, {12, 12, 12}));
  solver.max_fac_store = 100;
  ASSERT_EQ(solver.run(0), 0);
  // Releasing a handle that was never used still reports 8, 8 and 0, whereas the release of a
  // factored handle at the end must bring the three figures to a sum of 0.
  EXPECT_EQ((std::array{solver.iparam(15), solver.iparam(16), solver.iparam(17)}), (std::array{8, 8, 0}));
  EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);

  ASSERT_EQ(solver.run(11), 0);
  const int predicted = solver.iparam(17);
  EXPECT_GE(solver.iparam(15), solver.iparam(16));
  // iparam(18) counts factor entries. At 8 bytes each, divided by 1024, they give a lower bound in
  // kilobytes for the predicted factor memory.
  EXPECT_GE(predicted, solver.iparam(18) * 8 / 1024);
  ASSERT_EQ(solver.run(22), 0);
  // The prediction made by the analysis may differ from the actual figure by at most a twentieth.
  EXPECT_NEAR(solver.iparam(17), predicted, predicted / 20);

  const int factored = solver.iparam(17);
  solver.set_rhs(random_vectors(2, solver.matrix.n, 8));
  solver.iparam(8) = 1;
  // With -1 the figure must not rise above its value after factorization; with 0 the refinement
  // vectors must show in it.
  for (const int keep : {-1, 0}) {
    solver.iparam(9) = keep;
    ASSERT_EQ(solver.run(33), 0);
    EXPECT_EQ(solver.iparam(17) > factored, keep == 0) << "refinement has vectors of its own";
  }
  ASSERT_EQ(solver.run(0), 0);
  EXPECT_EQ(solver.iparam(15) + solver.iparam(16) + solver.iparam(17), 0);
}

// A full first row, eliminated first, fills the factor: one square panel of 2.5e9 values, which is never allocated.
TEST(Driver, CountsBeyond32BitsAreScaledOrRefused) {
  constexpr int kOrder = 50'000;
  TestMatrix a(1, kOrder);
  for (int j = 0; j < kOrder; ++j) a.set(0, j, 1);
  Solver solver(a);
  solver.iparam(30) = solver.iparam(38) = kOrder;
  ASSERT_EQ(solver.run(11), 0);
  // 50,000 squared is 2,500,000,000, above the 32-bit limit of 2,147,483,647. The count is
  // therefore given in thousands, with a negative sign to mark the scaling: 2,500,000 and one
  // more.
  EXPECT_EQ(solver.iparam(18), -2'500'001);
  EXPECT_EQ(solver.run(22), -8) << "iparam(39) cannot count that Schur complement";
}

TEST(Driver, ShowsInTheHandleWhatTheAnalysisKeeps) {
  using Used = std::array<bool, 4>;  // the slots of the update lists, the matching, the scaling and the padding
  // Comparing the cases separates the causes: the update lists appear with two threads, the
  // matching and scaling with either matching mode, and the padding with mode 2 alone.
  const std::tuple<int, int, Used> cases[] = {
      {1, 0, {false, false, false, false}}, {2, 1, {true, true, true, false}}, {1, 2, {false, true, true, true}}};
  for (const auto& [threads, matching, used] : cases) {
    Solver solver(saddle_point_matrix(-2, kGrid, 5), threads);
    solver.iparam(13) = matching;
    ASSERT_EQ(solver.run(11), 0);
    const auto holds = [&](int slot) { return solver.handle[slot] != nullptr; };
    EXPECT_EQ((Used{holds(11), holds(12), holds(13), holds(15)}), used);
  }
}

// iparam(12) transposes, without a conjugate, at any value but 0 and -1. -1 is what the diagonal shortcut writes into a
// 0; a handle that holds it and nothing else is released without figures or a summary, as the shortcut left it.
TEST(Driver, TransposesAtAnyIparam12ButZeroAndMinusOne) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = grid_matrix(mtype, {5, 4});
    for (const int transpose : {0, -1, 1, 2, -5}) {
      Solver solver(a);
      solver.iparam(12) = transpose;
      // The two branches differ in value category, so the conditional yields a temporary in both
      // cases. Binding it to a const reference keeps it alive to the end of the loop body.
      const TestMatrix& solved = transpose == 0 || transpose == -1 ? a : a.transposed();
      EXPECT_TRUE(solves(solver, solved, 13)) << mtype << " " << transpose;
      EXPECT_EQ(solver.iparam(12), transpose);
    }
  }

  for (const int transpose : {0, -1}) {
    Solver fresh(grid_matrix(11, {2, 2}));
    fresh.iparam(12) = transpose;
    // The value -5 is a marker: if it survives the release, no memory figures were written.
    fresh.iparam(15) = fresh.iparam(16) = -5;
    const Reported released = run_verbosely(fresh, -1);
    EXPECT_EQ(released.error, 0);
    EXPECT_EQ(released.out.empty(), transpose == -1) << released.out;
    EXPECT_EQ(fresh.iparam(15) == -5, transpose == -1) << transpose;
  }
}

TEST(Driver, CountsCallsAndLeavesTheReservedSlotsAlone) {
  Solver solver(grid_matrix(2, kGrid));
  // Slots 20 to 63 receive a recognizable address. The count of 44 at the end shows that no phase
  // wrote to them, including the release.
  std::fill(solver.handle.begin() + 20, solver.handle.end(), &solver);
  // Slot 0 holds a number stored as a pointer. Each factorization after the analysis adds one, the
  // new analysis in phase 12 starts again at 1, and the release returns it to 0.
  for (const auto& [phase, calls] : {std::pair{11, 1U}, {22, 2U}, {22, 3U}, {12, 1U}, {-1, 0U}}) {
    ASSERT_EQ(solver.run(phase), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(solver.handle[0]), calls);
    for (const int slot : {1, 3, 7}) EXPECT_EQ(solver.handle[slot] != nullptr, calls > 0);
  }
  EXPECT_EQ(std::ranges::count(solver.handle, &solver), 44);
}

TEST(Driver, ServesHandlesFromTheCallersOwnThreads) {
  // Each thread writes only its own elements. A std::vector<bool> would pack several results into
  // one word, and concurrent writes to neighbours would then race.
  std::array<bool, kAllTypes.size()> solved{};
#pragma omp parallel for num_threads(3)
  for (std::size_t k = 0; k < kAllTypes.size(); ++k) {
    const TestMatrix a = grid_matrix(kAllTypes[k], {14, 14, 3});
    // Each handle asks for two threads of its own inside the team of three, so the solver is
    // called from within a parallel region.
    Solver solver(a, 2);
    solver.iparam(8) = 2;
    solved[k] = solves(solver, a, 13, 2);
  }
  // The results are checked after the loop, outside the parallel region. A failure shows how many
  // types went wrong, but not which.
  EXPECT_EQ(std::ranges::count(solved, false), 0);
}

}  // namespace
}  // namespace vost::test
