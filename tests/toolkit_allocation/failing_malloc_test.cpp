// Makes the C allocations of the iterative mode, and of the direct solver's parallel dissection, fail one by one. The
// toolkit allocates its records with malloc, and operator new, with which the direct solver allocates, comes to malloc
// too. This program replaces malloc and its kin, and so holds nothing else.
#include <gtest/gtest.h>
#include <link.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "common/capture.h"
#include "common/solver.h"

// The thread sanitizer cannot bear a malloc of the program's own: it takes its blocks before it has started.
#if defined(__SANITIZE_THREAD__)
TEST(FailingMalloc, NeedsAnAllocatorOfItsOwn) { GTEST_SKIP() << "the thread sanitizer replaces malloc itself"; }
#else

// Under the address sanitizer the blocks must come from its allocator, which exports these names; otherwise from
// the C library's.
#if defined(__SANITIZE_ADDRESS__)
#define UNDERLYING(name) __interceptor_##name
#else
#define UNDERLYING(name) __libc_##name
#endif

extern "C" {
void* UNDERLYING(malloc)(std::size_t bytes);
void* UNDERLYING(calloc)(std::size_t count, std::size_t size);
void* UNDERLYING(realloc)(void* block, std::size_t bytes);
void* UNDERLYING(memalign)(std::size_t alignment, std::size_t bytes);
void UNDERLYING(free)(void* block);
}

namespace {

// Smaller allocations count only where the library itself asks for them, as the toolkit does for every record: that
// spares the small ones of stdio and of the thread runtime, and the latter ends the process when one fails.
constexpr std::size_t kCountedBytes = 64;

// The code of the library, once SetUp has found it.
std::uintptr_t library_begin = 0;
std::uintptr_t library_end = 0;

// The sanitizer's start allocates before the shadow memory is there, so nothing on the way may be instrumented: the
// counters are plain integers, with atomic builtins.
long until_failure = -1;  // negative: none is planned, or it has happened
long live_blocks = 0;

#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

UNINSTRUMENTED bool counts(std::size_t bytes, void* caller) {
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  return bytes >= kCountedBytes || (library_begin <= at && at < library_end);
}

// Of an allocation that `caller` asks for.
UNINSTRUMENTED bool fails(std::size_t bytes, void* caller) {
  return counts(bytes, caller) && __atomic_load_n(&until_failure, __ATOMIC_RELAXED) >= 0 &&
         __atomic_fetch_sub(&until_failure, 1, __ATOMIC_RELAXED) == 0;
}

// The executable segment of the shared library.
int find_library(dl_phdr_info* object, std::size_t, void*) {
  if (!object->dlpi_name || !std::strstr(object->dlpi_name, "libvostrel")) return 0;
  for (int k = 0; k < object->dlpi_phnum; ++k) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[k];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    library_begin = object->dlpi_addr + segment.p_vaddr;
    library_end = library_begin + segment.p_memsz;
  }
  return 1;
}

UNINSTRUMENTED void* counted(void* block) {
  if (block) __atomic_fetch_add(&live_blocks, 1, __ATOMIC_RELAXED);
  return block;
}

UNINSTRUMENTED void* failed() {
  errno = ENOMEM;
  return nullptr;
}

// Fails the allocation of that number, counting from 0, or none if it is negative. Returns whether the one planned
// before has happened.
bool plan_failure(long allocation) { return __atomic_exchange_n(&until_failure, allocation, __ATOMIC_SEQ_CST) < 0; }

long live() { return __atomic_load_n(&live_blocks, __ATOMIC_SEQ_CST); }

UNINSTRUMENTED void* aligned_block(std::size_t alignment, std::size_t bytes, void* caller) {
  return fails(bytes, caller) ? failed() : counted(UNDERLYING(memalign)(alignment, bytes));
}

}  // namespace

extern "C" {

#define CALLER __builtin_return_address(0)

UNINSTRUMENTED void* malloc(std::size_t bytes) {
  return fails(bytes, CALLER) ? failed() : counted(UNDERLYING(malloc)(bytes));
}

UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  const bool overflows = __builtin_mul_overflow(count, size, &bytes);
  return !overflows && fails(bytes, CALLER) ? failed() : counted(UNDERLYING(calloc)(count, size));
}

UNINSTRUMENTED void free(void* block) {
  if (block) __atomic_fetch_sub(&live_blocks, 1, __ATOMIC_RELAXED);
  UNDERLYING(free)(block);
}

// A failed realloc leaves the block as it was.
UNINSTRUMENTED void* realloc(void* block, std::size_t bytes) {
  if (!block) return fails(bytes, CALLER) ? failed() : counted(UNDERLYING(malloc)(bytes));
  if (bytes == 0) {
    free(block);
    return nullptr;
  }
  return fails(bytes, CALLER) ? failed() : UNDERLYING(realloc)(block, bytes);
}

// Aligned operator new comes here.
UNINSTRUMENTED void* memalign(std::size_t alignment, std::size_t bytes) {
  return aligned_block(alignment, bytes, CALLER);
}

UNINSTRUMENTED void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return aligned_block(alignment, bytes, CALLER);
}

UNINSTRUMENTED int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
  void* const aligned = aligned_block(alignment, bytes, CALLER);
  if (!aligned) return ENOMEM;
  *block = aligned;
  return 0;
}

}  // extern "C"

namespace vost::test {
namespace {

// The direct solver of the last level takes its thread count from the environment; with two, its workers allocate.
const int kThreadCountIsSet = setenv("OMP_NUM_THREADS", "2", 0);

struct Case {
  const char* name;
  TestMatrix a;
  std::map<int, int> iparams;
  std::map<int, double> dparams;
  std::vector<int> phases;  // the last solves
  int rhs = 1;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What the caller passed, which a failed call leaves as it was: all but the figures that the call reports.
struct Inputs {
  explicit Inputs(const Solver& s) : a(s.matrix.a), ia(s.matrix.ia), ja(s.matrix.ja), b(s.b), iparams(s.iparams) {
    for (const int output : {14, 15, 16, 17, 18, 19, 20, 22, 23}) iparams[output - 1] = 0;
    std::copy_n(s.dparams.begin(), settings.size(), settings.begin());
  }
  bool operator==(const Inputs&) const = default;

  std::vector<double> a;
  std::vector<int> ia, ja;
  std::vector<double> b;
  std::array<int, 64> iparams;
  std::array<double, 9> settings{};
};

// The sanitizer brings an operator new of its own, which does not come to malloc: there, only the toolkit's
// allocations fail.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kLeastAllocations = 20;
#else
constexpr long kLeastAllocations = 100;
#endif

class FailingMalloc : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dl_iterate_phdr(find_library, nullptr);
    ASSERT_LT(library_begin, library_end);
    // The first run fills the caches of the runtimes, so that what is live before a run is live after it.
    Solver warm_up(a(), 1, Mode::kIterative);
    configure(warm_up);
    ASSERT_EQ(run_all(warm_up).error, 0);
  }

  void configure(Solver& s) const {
    for (const auto& [k, value] : GetParam().iparams) s.iparam(k) = value;
    for (const auto& [k, value] : GetParam().dparams) s.dparam(k) = value;
    s.set_rhs(b_);
  }

  struct Outcome {
    int error = 0;
    bool failed = false;  // whether there was that allocation to fail
  };

  // The phases in turn, to the first error, with that allocation failing if it is not negative. The orderings print
  // where their memory runs out.
  static Outcome run_all(Solver& s, long allocation = -1) {
    Outcome outcome;
    capture([&] {
      plan_failure(allocation);
      for (const int phase : GetParam().phases) {
        if (outcome.error == 0) outcome.error = s.run(phase);
      }
      outcome.failed = plan_failure(-1) && allocation >= 0;
    });
    return outcome;
  }

  static const TestMatrix& a() { return GetParam().a; }

  double relres(const Solver& s) const { return two_norm(b_ - a() * s.solution()) / two_norm(b_); }

  // Runs the phases on a fresh handle with that allocation failing. Returns the error, or 1 if there were not that
  // many allocations.
  int run_with_failure_at(long allocation) {
    Solver s(a(), 1, Mode::kIterative);
    configure(s);
    const Inputs before(s);
    const long blocks_before = live();

    const auto [error, failed] = run_all(s, allocation);

    // Some steps can do without what they asked for, such as the matching, which then leaves the rows as they are.
    EXPECT_TRUE(error == 0 || (failed && error == -2)) << error;
    if (error == 0) {
      EXPECT_LT(relres(s), 1e-5);
      // A run without a failure leaves no block behind.
      EXPECT_EQ(s.run(-1), 0);
      if (!failed) {
        EXPECT_EQ(live(), blocks_before);
      }
    } else {
      EXPECT_TRUE(Inputs(s) == before);
      // The same handle solves afresh, without the preconditioner that the failure released.
      EXPECT_EQ(run_all(s).error, 0);
      EXPECT_LT(relres(s), 1e-5);
      // What the failure stopped half built went with it: once released, the handle leaves nothing behind.
      EXPECT_EQ(s.run(-1), 0);
      EXPECT_EQ(live(), blocks_before);
    }
    return failed ? error : 1;
  }

  const Dense b_ = random_vectors(a().mtype(), a().n(), GetParam().rhs);
};

TEST_P(FailingMalloc, ReturnsAnErrorAndLeavesTheCallersDataAndAHandleThatSolves) {
  std::map<int, int> runs_by_error;
  long allocation = 0;
  for (int error = 0; error != 1 && !HasFailure(); ++allocation) {
    SCOPED_TRACE(allocation);
    error = run_with_failure_at(allocation);
    ++runs_by_error[error];
  }
  EXPECT_GT(allocation, kLeastAllocations);
  EXPECT_GT(runs_by_error[-2], allocation / 2);
}

const Grid kGrid{6, 6, 5};

// With levels of at most 50 rows, a case builds several and hands the last to the direct solver.
const std::map<int, double> kSmallLevels = {{3, 50}, {8, 5}};

INSTANTIATE_TEST_SUITE_P(
    IterativeMode, FailingMalloc,
    testing::ValuesIn<Case>({
        {"mildlt_sqmr_two_rhs", laplacian_matrix(-2, kGrid, 0.6), {}, kSmallLevels, {13}, 2},
        {"mildlt_gmres_by_amd", saddle_point_matrix(-2, kGrid, 40), {{2, 0}, {42, 2}}, kSmallLevels, {12, 33}},
        {"complex_symmetric", saddle_point_matrix(6, kGrid, 40), {}, kSmallLevels, {12, 33}},
        {"iluc_bicgstab", grid_matrix(11, kGrid), {}, kSmallLevels, {13}},
        {"one_level_is_a_direct_solve", laplacian_matrix(-2, kGrid, 0.6), {}, {}, {13}},
        // The caller's settings reach the direct solver of the last level, which orders by AMD in its own memory.
        {"last_level_by_amd", laplacian_matrix(-2, kGrid, 0.6), {{1, 1}, {2, 4}}, kSmallLevels, {13}},
    }),
    testing::PrintToStringParamName());

// The threads of a dissection hand subtrees to each other. Where there is no memory to hand one over, the thread that
// has it orders it itself, and the ordering is the same; any other failed allocation is the dissection's lack of
// memory. OpenMP's runtime would have ended the process for a task that it could not allocate.
TEST(FailingMallocInTheDissection, OrdersAlikeOrReturnsAnErrorOnTwoThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the dissection allocates with operator new, which does not come here under the sanitizer";
#endif
  const TestMatrix a = grid_matrix(2, {40, 40});
  // The error, and whether there was that allocation to fail.
  const auto analyse = [&](Solver& s, long allocation) {
    s.iparam(18) = -1;
    std::pair<int, bool> outcome;
    capture([&] {
      plan_failure(allocation);
      outcome.first = s.run(11);
      outcome.second = plan_failure(-1) && allocation >= 0;
    });
    return outcome;
  };
  // The first run also leaves the runtime its team, which later regions of the same size take again.
  Solver whole(a, 2);
  ASSERT_EQ(analyse(whole, -1).first, 0);
  const int fill = whole.iparam(18);

  long allocation = 0;
  for (bool failed = true; failed && !HasFailure(); ++allocation) {
    SCOPED_TRACE(allocation);
    Solver s(a, 2);
    const long blocks_before = live();
    int error = 0;
    std::tie(error, failed) = analyse(s, allocation);
    if (error == 0) {
      EXPECT_EQ(s.iparam(18), fill);
    } else {
      EXPECT_TRUE(failed && (error == -2 || error == -3)) << error;
    }
    EXPECT_EQ(s.run(-1), 0);
    EXPECT_EQ(live(), blocks_before);
  }
  EXPECT_GT(allocation, kLeastAllocations);
}

}  // namespace
}  // namespace vost::test

#endif
