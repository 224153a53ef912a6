// Makes the allocations of a call fail one by one. This program replaces operator new, and so holds nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "common/capture.h"
#include "common/solver.h"
#include "vostrel.h"

namespace {

std::atomic<long> until_failure = -1;  // negative: none is planned, or it has happened
std::atomic<long> live_blocks = 0;

void* allocate(std::size_t bytes, std::align_val_t alignment = std::align_val_t{alignof(std::max_align_t)}) noexcept {
  void* memory = nullptr;
  if (until_failure-- == 0 || posix_memalign(&memory, static_cast<std::size_t>(alignment), bytes) != 0) return nullptr;
  ++live_blocks;
  return memory;
}

void* or_throw(void* memory) { return memory ? memory : throw std::bad_alloc(); }

void release(void* memory) noexcept {
  live_blocks -= memory != nullptr;
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t bytes) { return or_throw(allocate(bytes)); }
void* operator new(std::size_t bytes, std::align_val_t to) { return or_throw(allocate(bytes, to)); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t to, const std::nothrow_t&) noexcept {
  return allocate(bytes, to);
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

namespace vost::test {
namespace {

struct Case {
  const char* name;
  int mtype;
  int threads;
  std::map<int, int> parameters;
  int last_phase = 33;
  Grid grid = {6, 5, 4, 1};
  int constraints = 0;  // if any, of a saddle point on the grid
  double drift = 0;     // by which the solves' diagonal may exceed the factored one
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FailingAllocation : public testing::TestWithParam<Case> {
 protected:
  // Runs the phases with one allocation failing. Returns whether there were that many.
  bool run_with_failure_at(long allocation) {
    const Case& c = GetParam();
    Solver solver(a_, c.threads);
    for (const auto& [k, value] : c.parameters) solver.iparam(k) = value;
    solver.set_rhs(b_);
    const long blocks_before = live_blocks;

    until_failure = allocation;
    int error = 0;
    for (const int phase : {11, 22, c.last_phase}) {
      if (error == 0) error = solver.run(phase);
    }
    const bool failed = until_failure.exchange(-1) < 0;

    // The orderings and the inversion report a lack of memory by codes of their own. Some steps can do without.
    EXPECT_TRUE(error == 0 || (failed && (error == -2 || error == -3 || error == 5014))) << error;
    if (error != 0) {
      EXPECT_EQ(solver.matrix.a, a_.stored().a);
      EXPECT_EQ(solver.run(13), 0);
    }
    if (error != 0 || c.last_phase == 33) {
      EXPECT_LT(backward_error(a_, solver.solution(), b_), 1e-9);
    }
    EXPECT_EQ(solver.run(-1), 0);
    EXPECT_EQ(live_blocks, blocks_before);
    return failed;
  }

  const TestMatrix a_ = GetParam().constraints > 0
                            ? saddle_point_matrix(GetParam().mtype, GetParam().grid, GetParam().constraints)
                            : grid_matrix(GetParam().mtype, GetParam().grid);
  const Dense b_ = random_vectors(a_.mtype(), a_.n(), 2);
};

TEST_P(FailingAllocation, GivesAnErrorLeaksNothingAndLeavesAHandleThatWorks) {
  long allocation = 0;
  for (bool more = true; more && !HasFailure(); ++allocation) {
    SCOPED_TRACE(allocation);
    more = run_with_failure_at(allocation);
  }
  EXPECT_GT(allocation, 20);
}

INSTANTIATE_TEST_SUITE_P(Allocation, FailingAllocation,
                         testing::ValuesIn<Case>({
                             {"cholesky", 2, 4, {}, 33, {8, 8, 7, 1}},
                             {"own_dissection", 2, 2, {{28, 1}}, 33, {15, 15, 1, 1}},
                             {"minimum_degree_with_cg", 2, 2, {{2, 1}, {4, -122}}},
                             {"matched_pairs_with_refinement", -2, 2, {{11, 1}, {13, 2}, {21, 2}, {8, 2}}},
                             {"complex_lu", 13, 1, {{2, 4}, {8, -2}}},
                             {"inverse", 11, 2, {}, -22},
                             {"inverse_factored_again", -2, 2, {{11, 0}, {13, 0}}, -22, {5, 4, 2, 1}, 15},
                             {"out_of_core", -2, 1, {{21, 1}, {50, 1}}},
                         }),
                         testing::PrintToStringParamName());

// What the three lines of a report of a failed allocation say: the block and the size, the total, and the figures.
struct MemoryLine {
  std::string block;
  long bytes = 0;
  long total_kilobytes = 0;
  std::array<int, 3> figures{};
};

std::optional<MemoryLine> memory_line(const std::string& printed) {
  const std::size_t at = printed.find("*** error vostrel (memory allocation) ");
  if (at == std::string::npos) return std::nullopt;
  char block[9] = {};
  MemoryLine line;
  const int read =
      std::sscanf(printed.c_str() + at,
                  "*** error vostrel (memory allocation) %8c, size to allocate: %ld bytes\n"
                  "total memory wanted here: %ld kbyte\n"
                  "symbolic (max): %d symbolic (permanent): %d real(incl. 1 factor): %d\n",
                  block, &line.bytes, &line.total_kilobytes, &line.figures[0], &line.figures[1], &line.figures[2]);
  if (read != 6) return std::nullopt;
  line.block = block;
  line.block.erase(line.block.find_last_not_of(' ') + 1);
  return line;
}

// The blocks that a phase allocates: the handle's records and those of the analysis, or the work of the solves.
const std::map<int, std::set<std::string>> kBlocksOfPhase = {
    {11, {"BASIC", "FACT_ADR", "STRUC_S0", "STRUC_S1", "STRUC_S2", "STRUC_FI", "LOC_INT2", "UP_UPLEN"}},
    {33, {"WORK_R0", "CGS_ARR"}},
};

// One allocation of the phase failing at message level 1, on a handle that has done the phases before it.
class NamedFailure : public testing::TestWithParam<Case> {
 protected:
  struct Outcome {
    int error = 0;
    bool failed = false;  // whether there was that allocation to fail
    Printed printed;
    std::array<int, 3> figures{};  // iparam(15) to (17) afterwards
  };

  Outcome run_with_failure_at(Solver& solver, int phase, long allocation) {
    Outcome outcome;
    solver.message_level = 1;
    outcome.printed = capture([&] {
      until_failure = allocation;
      outcome.error = solver.run(phase);
      outcome.failed = until_failure.exchange(-1) < 0;
    });
    outcome.figures = {solver.iparam(15), solver.iparam(16), solver.iparam(17)};
    solver.message_level = 0;
    return outcome;
  }

  // A failure that some step did without, an ordering that reports it as its own failure, or a line that names one of
  // the phase's blocks and a size. The total wanted includes that size, and the last line has the figures that the
  // caller gets. Returns the block, if any.
  std::string expect_named(const Outcome& outcome, int phase) {
    if (outcome.error != -2) {
      EXPECT_TRUE(outcome.error == 0 || (phase == 11 && outcome.error == -3)) << outcome.error;
      return {};
    }
    const std::optional<MemoryLine> line = memory_line(outcome.printed.err);
    if (!line) {
      ADD_FAILURE() << outcome.printed.err;
      return {};
    }
    EXPECT_TRUE(kBlocksOfPhase.at(phase).contains(line->block)) << outcome.printed.err;
    EXPECT_GT(line->bytes, 0) << outcome.printed.err;
    EXPECT_GE(line->total_kilobytes * 1024, line->bytes) << outcome.printed.err;
    EXPECT_EQ(line->figures, outcome.figures);
    return line->block;
  }

  std::set<std::string> named_;  // the blocks of all the lines

  const TestMatrix a_ = grid_matrix(GetParam().mtype, GetParam().grid);
  const Dense b_ = random_vectors(a_.mtype(), a_.n(), 3);
};

class FailedAnalysis : public NamedFailure {};
class FailedSolve : public NamedFailure {};

// Each failure of the analysis on a fresh handle, which must then hold nothing.
TEST_P(FailedAnalysis, NamesItsBlockAndSizeAndLeavesNothing) {
  long allocation = 0;
  for (bool more = true; more && !HasFailure(); ++allocation) {
    SCOPED_TRACE(allocation);
    Solver solver(a_, GetParam().threads);
    for (const auto& [k, value] : GetParam().parameters) solver.iparam(k) = value;
    solver.set_rhs(b_);
    const long blocks_before = live_blocks;
    std::string block;  // short enough to need no memory of its own
    {
      const Outcome outcome = run_with_failure_at(solver, 11, allocation);
      more = outcome.failed;
      if (more) block = expect_named(outcome, 11);
    }
    EXPECT_EQ(solver.run(-1), 0);
    EXPECT_EQ(live_blocks, blocks_before);
    if (!block.empty()) named_.insert(block);
  }
  EXPECT_GT(allocation, 20);
  // Every step of the analysis allocates, and its memory is under its own name.
  EXPECT_EQ(named_, kBlocksOfPhase.at(11));
}

// The solves fail in turn on one handle, whose factor a failure leaves as it was; whatever a failed solve made for
// the later ones, it makes again.
TEST_P(FailedSolve, NamesItsBlockAndSizeAndLeavesTheFactor) {
  Solver solver(a_, GetParam().threads);
  for (const auto& [k, value] : GetParam().parameters) solver.iparam(k) = value;
  solver.set_rhs(b_);
  ASSERT_EQ(solver.run(11), 0);
  ASSERT_EQ(solver.run(22), 0);
  TestMatrix a = a_;
  for (int i = 0; i < a.n(); ++i) a.set(i, i, a.at(i, i) * (1 + GetParam().drift * (i % 7) / 6));
  solver.set_matrix(a);
  long allocation = 0;
  for (bool more = true; more && !HasFailure(); ++allocation) {
    SCOPED_TRACE(allocation);
    const Outcome outcome = run_with_failure_at(solver, 33, allocation);
    more = outcome.failed;
    if (more) named_.insert(expect_named(outcome, 33));
  }
  EXPECT_EQ(solver.run(33), 0);
  EXPECT_LT(backward_error(a, solver.solution(), b_), 1e-9);
  EXPECT_GT(allocation, 1);
  named_.erase("");
  EXPECT_FALSE(named_.empty());
}

// The roads of the analysis: its orderings, the matchings and the layouts; and of the solves: their kinds, refinement,
// CG and CGS.
const Case kRoads[] = {
    {"dissection", 2, 2, {}},
    {"own_dissection", -2, 2, {{28, 1}}},
    {"minimum_degree", 2, 1, {{2, 0}}},
    {"constrained_minimum_degree", 11, 2, {{2, 1}}},
    {"metis5", 13, 1, {{2, 3}}},
    {"amd_with_cg", 2, 1, {{2, 4}, {4, -122}}},
    {"matched_pairs", -2, 2, {{11, 1}, {13, 2}, {21, 2}, {8, 2}}},
    {"unsymmetric_matching_cgs", 11, 2, {{11, 1}, {13, 1}, {4, 31}}},
    {"by_parts", -2, 2, {{51, 1}, {52, 2}}},
    {"compressed_blocks", 2, 1, {{53, 2}}, 33, {5, 4, 3, 2}},
    {"complex_hermitian", -4, 1, {{8, 3}}},
    // The factor of another matrix leaves CGS short of the bound, and refinement measures from its answer.
    {"cgs_of_another_matrix_then_refinement", 11, 1, {{1, 1}, {4, -61}}, 33, {6, 5, 4, 1}, 0, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Roads, FailedAnalysis, testing::ValuesIn(kRoads), testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Roads, FailedSolve, testing::ValuesIn(kRoads), testing::PrintToStringParamName());

// The first solve with several right-hand sides plans the tree sweep, on a grid large enough for it.
INSTANTIATE_TEST_SUITE_P(TreeSweep, FailedSolve, testing::Values(Case{"complex", 13, 4, {}, 33, {25, 25, 25, 1}}),
                         testing::PrintToStringParamName());

// What phase 22 prints on one stream, and its error code negated or its exit status, as its allocations fail in turn.
// Each try has a forked process of its own, so the solver must keep to one thread.
std::set<std::pair<std::string, int>> ends_of_factorization(Solver& solver,
                                                            std::string Printed::*stream = &Printed::out) {
  std::set<std::pair<std::string, int>> ends;
  for (long allocation = 0;; ++allocation) {
    int status = 0;
    const Printed printed = capture([&] {
      if (fork() == 0) {
        until_failure = allocation;
        _exit(-solver.run(22));
      }
      wait(&status);
    });
    if (status == 0) return ends;
    ends.emplace(printed.*stream, WEXITSTATUS(status));
  }
}

TEST(FailedAllocation, OutOfCoreIsAnErrorThatNamesTheBlock) {
  Solver solver(grid_matrix(-2, {6, 5}));
  solver.iparam(21) = solver.iparam(50) = 1;
  ASSERT_EQ(solver.run(11), 0);
  solver.message_level = 1;
  const auto ends = ends_of_factorization(solver, &Printed::err);
  EXPECT_FALSE(ends.empty());
  // Where the statistics at the end are what cannot be allocated, nothing can be printed.
  for (const auto& [printed, status] : ends) {
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(printed.empty() || printed.find("*** error vostrel (memory allocation) ") != std::string::npos);
  }
  const auto names_factor = [](const auto& end) { return end.first.find("FACT_L&U") != std::string::npos; };
  EXPECT_TRUE(std::ranges::any_of(ends, names_factor));
}

TEST(FailedAllocation, OfTheSelectiveMarksIsAnErrorWithALineOfItsOwn) {
  Solver solver(grid_matrix(11, {6, 5}));
  ASSERT_EQ(solver.run(12), 0);
  solver.matrix.ja.resize(2 * solver.matrix.nnz());
  solver.iparam(41) = 1;
  EXPECT_TRUE(ends_of_factorization(solver).contains({" error during ILU index allocation in VOSTREL\n", 4}));
  // At message level 1 the error says what ran short, not that a pivot was zero.
  solver.message_level = 1;
  const auto ends = ends_of_factorization(solver, &Printed::err);
  const auto says_memory = [](const auto& end) {
    return end.first.find("not enough memory for the work of the factorization") != std::string::npos &&
           end.first.find("zero pivot") == std::string::npos;
  };
  EXPECT_TRUE(std::ranges::any_of(ends, says_memory));
}

// vostrelinit on a handle that holds a factor frees what it holds. A copy of that handle, and an array that was never
// cleared, only have their slots emptied: neither is read as a record, and the handle that the copy came from works.
TEST(Init, FreesWhatItsHandleHeldAndNothingOfACopyOrOfAnArrayNeverCleared) {
  const TestMatrix a = grid_matrix(-2, {8, 8, 7, 1});
  const Dense b = random_vectors(-2, a.n());
  Solver solver(a, 2);
  int error = -77, mtype = -2, direct = 0;
  const long blocks_before = live_blocks;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(solver.run(12), 0);
    vostrelinit(solver.handle.data(), &mtype, &direct, solver.iparams.data(), solver.dparams.data(), &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(live_blocks, blocks_before) << "round " << round;
  }

  ASSERT_EQ(solver.run(12), 0);
  const long blocks_held = live_blocks;
  std::array<void*, 64> copy = solver.handle, never_cleared;
  std::ranges::fill(never_cleared, reinterpret_cast<void*>(std::uintptr_t{0x5a5a5a5a5a5a5a5a}));
  never_cleared[1] = solver.handle[1];  // the record's address, in another array
  for (auto* slots : {&copy, &never_cleared}) {
    std::array<int, 64> iparam{};
    vostrelinit(slots->data(), &mtype, &direct, iparam.data(), solver.dparams.data(), &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(std::ranges::all_of(*slots, [](void* slot) { return slot == nullptr; }));
  }
  EXPECT_EQ(live_blocks, blocks_held);
  solver.set_rhs(b);
  ASSERT_EQ(solver.run(33), 0);
  EXPECT_LT(backward_error(a, solver.solution(), b), 1e-10);
}

}  // namespace
}  // namespace vost::test
