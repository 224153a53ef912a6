// The library under the threads that a host asks for or has no room for, and two callers that share one handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/capture.h"
#include "common/solver.h"
#include "inverse/exports.h"
#include "robustness/child_process.h"
#include "vostrel.h"
#include "vostrel/solver_methods.h"

namespace vost::test {
namespace {

constexpr Grid kSmallGrid{6, 6, 12};  // 432 unknowns
constexpr int kRefused = -1;

int processors() { return std::min(omp_get_num_procs(), omp_get_thread_limit()); }

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// To what the process maps now, and `spare` bytes more.
void limit_address_space(rlim_t spare) {
  rlim_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlimit limit{pages * getpagesize() + spare, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
}

// OpenMP's runtime reads its variables as the process starts, so they reach only the children that death tests start
// afresh. The parent's value comes back afterwards.
class ChildEnvironment {
 public:
  ChildEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* parent = std::getenv(name)) parent_ = parent;
    setenv(name, value, 1);
  }
  ~ChildEnvironment() { parent_ ? setenv(name_, parent_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> parent_;
};

bool all_nan(const std::vector<double>& values) {
  return std::ranges::all_of(values, [](double value) { return std::isnan(value); });
}

// A caller's own arrays for calls on a handle that may be another's. Its message level is 0 unless set.
struct Caller {
  Caller(const Solver& owner, const Dense& rhs)
      : matrix(owner.matrix), iparam(owner.iparams), dparam(owner.dparams), b(pack(rhs, matrix.mtype)) {
    iparam[8 - 1] = kNoRefinement;
  }

  int call(void* handle, int phase) {
    x.assign(b.size(), NAN);
    int error = 0, one = 1;
    vostrel(handle, &one, &one, &matrix.mtype, &phase, &matrix.n, matrix.a.data(), matrix.ia.data(), matrix.ja.data(),
            nullptr, &one, iparam.data(), &message_level, b.data(), x.data(), &error, dparam.data());
    return error;
  }

  Dense solution() const { return unpack(x, matrix.n, matrix.mtype); }

  StoredMatrix matrix;
  std::array<int, 64> iparam;
  std::array<double, 64> dparam;
  std::vector<double> b, x;
  int message_level = 0;
};

// ---- Threads beyond the processors

struct Road {
  const char* name;
  int mtype;
  std::vector<std::pair<int, int>> settings;  // iparam(k) = v
  int phase = 13;
};

const Road kRoads[] = {
    {"flat", 11, {{24, 0}}},
    {"two_level", 2, {{24, 1}}},
    {"by_parts", -2, {{51, 1}, {52, 4}}},
    {"out_of_core", -2, {{50, 1}, {21, 1}}},
    {"minimum_degree", 13, {{2, 0}}},
    {"inverse", 11, {}, -22},
};

// What a call gives: its code, iparam(3) and the memory figures afterwards, and its answer: x, or A^-1 on the pattern.
struct Outcome {
  int error = 0;
  int threads = 0;
  std::array<int, 3> figures{};
  std::vector<double> answer;
};

Outcome run_road(const Road& road, const TestMatrix& a, const Dense& b, int threads) {
  Solver solver(a, threads);
  for (const auto& [k, v] : road.settings) solver.iparam(k) = v;
  solver.iparam(8) = kNoRefinement;
  solver.set_rhs(b);
  int error = solver.run(road.phase == -22 ? 12 : road.phase);
  if (error == 0 && road.phase == -22) error = solver.run(-22);
  return {error,
          solver.iparam(3),
          {solver.iparam(15), solver.iparam(16), solver.iparam(17)},
          road.phase == -22 ? solver.matrix.a : solver.x};
}

// Against LAPACK: the solution, or the entries of the inverse on the stored pattern.
double error_of(const Road& road, const TestMatrix& a, const Dense& b, const Outcome& outcome) {
  if (road.phase != -22) return relative_error(unpack(outcome.answer, a.n(), a.mtype()), dense_solve(a.dense(), b));
  const Dense inverse = dense_inverse(a.dense());
  StoredMatrix entries = a.stored();
  entries.a = outcome.answer;
  double largest = 0;
  for (int i = 0; i < entries.n; ++i) {
    for (int k = entries.ia[i] - 1; k < entries.ia[i + 1] - 1; ++k) {
      largest = std::max(largest, std::abs(entries.value(k) - inverse(i, entries.ja[k] - 1)));
    }
  }
  return largest / max_abs(inverse);
}

void expect_same(const Outcome& outcome, const Outcome& expected) {
  EXPECT_EQ(outcome.error, expected.error);
  EXPECT_EQ(outcome.figures, expected.figures);
  EXPECT_TRUE(outcome.answer == expected.answer);
}

TEST(Threads, BeyondTheProcessorsRunAndTakeTheMemoryOfTheProcessors) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const TestMatrix a = grid_matrix(road.mtype, kSmallGrid);
    const Dense b = random_vectors(road.mtype, a.n(), 2);
    const Outcome own = run_road(road, a, b, processors());
    ASSERT_EQ(own.error, 0);
    EXPECT_LT(error_of(road, a, b, own), 1e-10);
    for (const int threads : {100'000, 10'000'000}) {
      SCOPED_TRACE(threads);
      const Outcome asked = run_road(road, a, b, threads);
      expect_same(asked, own);
      EXPECT_EQ(asked.threads, threads);
    }
  }
}

// Without a limit, blocks for 2 x 10^9 threads would take all the machine's memory before they failed.
void solve_with_the_default_team() {
  if (!kSanitized) limit_address_space(rlim_t{8} << 30);
  const Road road{"default", -2, {}};
  const TestMatrix a = grid_matrix(road.mtype, kSmallGrid);
  const Dense b = random_vectors(road.mtype, a.n());
  const Outcome own = run_road(road, a, b, processors()), asked = run_road(road, a, b, 0);
  const bool same = asked.error == 0 && asked.figures == own.figures && asked.answer == own.answer;
  std::fprintf(stderr, "error %d, iparam(3) %d, figures %d %d %d, and %d %d %d with %d threads\n", asked.error,
               asked.threads, asked.figures[0], asked.figures[1], asked.figures[2], own.figures[0], own.figures[1],
               own.figures[2], processors());
  std::_Exit(same && asked.threads == omp_get_max_threads() ? 0 : 1);
}

TEST(Threads, AnOmpNumThreadsBeyondTheProcessorsRunsAndTakesTheMemoryOfTheProcessors) {
  if (dlsym(RTLD_DEFAULT, "__kmpc_fork_call"))
    GTEST_SKIP() << "LLVM's OpenMP runtime stops as it starts on such a count";
  const ChildEnvironment huge("OMP_NUM_THREADS", "2000000000");
  EXPECT_EXIT(solve_with_the_default_team(), testing::ExitedWithCode(0), "");
}

// Stacks of 256 MB leave room for two threads. The runtime would end the process if it had to start the others.
void solve_without_room_for_the_team() {
  const TestMatrix a = grid_matrix(2, {32, 32, 32});
  const Dense b = random_vectors(2, a.n());
  Solver solver(a, processors());
  solver.iparam(8) = kNoRefinement;
  solver.set_rhs(b);
  limit_address_space(rlim_t{768} << 20);
  const int error = solver.run(13);
  std::fprintf(stderr, "error %d\n", error);
  std::_Exit(error == 0 && backward_error(a, solver.solution(), b) < 1e-10 ? 0 : 1);
}

TEST(Threads, AnAddressSpaceWithoutRoomForTheirStacksGivesASmallerTeam) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer cannot run under a limit on the address space";
  if (processors() < 4) GTEST_SKIP() << "two threads are the whole team";
  const ChildEnvironment stacks("OMP_STACKSIZE", "256M");
  EXPECT_EXIT(solve_without_room_for_the_team(), testing::ExitedWithCode(0), "");
}

// OpenBLAS takes a work buffer of 128 MB of address space for a call, and tries forever to map one where there is no
// room. With room for the blocks of a call but not for a buffer, a call on one thread whose road needs a new buffer
// answers -2, naming it, and any other answers as without a limit. The threshold pivots of a second factor need one on
// every processor. The product of a factorization goes to BLAS on a processor without AVX-512, where it may find the
// buffer that OpenBLAS mapped for the calling thread when it was loaded, as it does on 15 cores of an AMD EPYC.
struct BufferRoad {
  const char* name;
  TestMatrix (*matrix)();
  int phase;
  bool needs_new_buffer;
};

void PrintTo(const BufferRoad& road, std::ostream* out) { *out << road.name; }

const BufferRoad kBufferRoads[] = {
    {"factorization",
     [] {
       return grid_matrix(11, {30, 30, 30});
     },
     22, false},
    {"second_factor", [] { return weakly_coupled_tiny_pairs(1, 1e-25); }, 13, true},
};

[[noreturn]] void call_without_room_for_a_blas_buffer(const BufferRoad& road) {
  alarm(60);  // a hang ends the child
  const TestMatrix a = road.matrix();
  const Dense b = random_vectors(a.mtype(), a.n());
  Solver solver(a, 1);
  solver.iparam(8) = road.phase == 22 ? kNoRefinement : 0;
  solver.set_rhs(b);
  int error = solver.run(11);
  limit_address_space(rlim_t{96} << 20);
  const Printed printed = capture([&] {
    solver.message_level = 1;
    error = error == 0 ? solver.run(road.phase) : error;
  });
  const bool named =
      printed.err.find("(memory allocation) WORK_R0 , size to allocate: 134217728 bytes") != std::string::npos;
  const bool solved = road.phase == 22 || backward_error(a, solver.solution(), b) < 1e-10;
  std::fprintf(stderr, "error %d%s\n", error, named ? ", the buffer named" : "");
  const bool refused = error == -2 && named, answered = error == 0 && solved;
  std::_Exit(refused || (answered && !road.needs_new_buffer) ? 0 : 1);
}

class WithoutRoomForABlasBuffer : public testing::TestWithParam<BufferRoad> {};

TEST_P(WithoutRoomForABlasBuffer, ACallFailsForMemoryInsteadOfWaitingForever) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer cannot run under a limit on the address space";
  EXPECT_EXIT(call_without_room_for_a_blas_buffer(GetParam()), testing::ExitedWithCode(0), "error");
}

INSTANTIATE_TEST_SUITE_P(Threads, WithoutRoomForABlasBuffer, testing::ValuesIn(kBufferRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One handle, two callers

// One caller factors again and again, and releases the factor now and then; the other solves all the while, and a few
// times after the first has done. Every call succeeds, with the right answer, or is refused and writes nothing.
TEST(Handle, ServesOneCallAtATimeAndRefusesAnother) {
  constexpr int kFactorizations = 40, kSolvesAfterwards = 3;
  for (const int mtype : {11, -2}) {
    SCOPED_TRACE(mtype);
    const TestMatrix a = grid_matrix(mtype, {10, 10, 10, 1});
    const Dense b = random_vectors(mtype, a.n());
    const Dense expected = dense_solve(a.dense(), b);
    Solver owner(a, 2);
    ASSERT_EQ(owner.run(12), 0);

    std::atomic<bool> factoring = true;
    std::atomic<int> faults = 0;
    int solved = 0, refused = 0, factor_refused = 0;
    std::jthread factorizations([&] {
      Caller caller(owner, b);
      for (int turn = 0; turn < kFactorizations; ++turn) {
        // The last turn factors, and tries until it is served, so that the solves afterwards find a factor.
        const bool last = turn + 1 == kFactorizations;
        const bool releases = turn % 4 == 3 && !last;
        int error = 0;
        do {
          const auto before = caller.iparam;
          error = caller.call(owner.handle.data(), releases ? 0 : 22);
          if (error == kRefused) ++factor_refused;
          if (error != 0 && (error != kRefused || caller.iparam != before)) ++faults;
        } while (last && error == kRefused);
      }
      factoring = false;
    });
    Caller caller(owner, b);
    for (int afterwards = 0; afterwards < kSolvesAfterwards && faults == 0;) {
      // A call counts as one afterwards only if the other caller had finished before it began.
      afterwards += !factoring;
      const auto before = caller.iparam;
      const int error = caller.call(owner.handle.data(), 33);
      if (error == 0 && relative_error(caller.solution(), expected) < 1e-10) {
        ++solved;
      } else if (error == kRefused && all_nan(caller.x) && caller.iparam == before) {
        ++refused;
      } else {
        ++faults;
      }
    }
    factorizations.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GE(solved, kSolvesAfterwards);
    EXPECT_GT(refused + factor_refused, 0) << "the calls never met";
  }
}

// Two first calls race to give a fresh handle its record: one makes it and solves, and the other is refused, or comes
// after it and solves too. A record made twice would leak one, which the address sanitizer reports.
TEST(Handle, GivesAFreshHandleOneRecordWhenTwoFirstCallsMeet) {
  constexpr int kTries = 50;
  const TestMatrix a = grid_matrix(11, kSmallGrid);
  const Dense b = random_vectors(11, a.n());
  const Dense expected = dense_solve(a.dense(), b);
  int faults = 0, refused = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    Solver owner(a);
    std::array<Caller, 2> callers{Caller(owner, b), Caller(owner, b)};
    std::array<int, 2> errors{};
    // Both spin until both are there, so that they call at once.
    std::atomic<int> arrived = 0;
    {
      std::vector<std::jthread> threads;
      for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
          for (++arrived; arrived < 2;) {
          }
          errors[k] = callers[k].call(owner.handle.data(), 13);
        });
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (errors[k] == kRefused && all_nan(callers[k].x)) {
        ++refused;
      } else if (errors[k] != 0 || relative_error(callers[k].solution(), expected) >= 1e-10) {
        ++faults;
      }
    }
    faults += errors[0] == kRefused && errors[1] == kRefused;
  }
  EXPECT_EQ(faults, 0);
  EXPECT_GT(refused, 0) << "the calls never met";
}

// The iterative mode's callback runs inside its call, which holds the handle and the mode. Calls from it meet both.
struct CallsFromInside {
  Solver* held;  // its handle also holds a direct factor
  Caller* direct;
  Solver* other_iterative;
  Solver* other_direct;
  Dense b;

  bool ran = false;
  int solve = 0, release = 0, release_all = 0, added = 0, other_iterative_solve = 0, other_direct_solve = 0;
  bool solve_wrote = false, factor_written = false;
  Dense other_solution{};

  void run() {
    ran = true;
    void* const handle = held->handle.data();
    direct->message_level = 1;
    const auto before = direct->iparam;
    solve = direct->call(handle, 33);
    solve_wrote = !all_nan(direct->x) || direct->iparam != before;
    release = direct->call(handle, 0);
    release_all = direct->call(handle, -1);
    direct->message_level = 0;
    int one = 1;
    double c = 0, alpha = 1, beta = 1;
    vostrel_add_schur(&one, &one, &one, &one, &alpha, &beta, &c, &one, handle, &one, &one, &direct->matrix.mtype,
                      &added);
    factor_written = ExportedFactor(*held).l.written();

    other_iterative->message_level = 1;
    other_iterative->set_rhs(b);
    other_iterative_solve = other_iterative->run(13);
    other_iterative->message_level = 0;
    other_direct->set_rhs(b);
    other_direct_solve = other_direct->run(13);
    other_solution = other_direct->solution();
  }
};

CallsFromInside* calls_from_inside = nullptr;

int call_from_inside(double b_norm, double r_norm, int, double*, double*, int) {
  if (calls_from_inside && !calls_from_inside->ran) calls_from_inside->run();
  return r_norm <= 1e-6 * b_norm;
}

TEST(Handle, RefusesACallFromInsideItsCallAndTheIterativeModeOneFromAnotherHandle) {
  const TestMatrix a = grid_matrix(-2, kSmallGrid);
  const Dense b = random_vectors(-2, a.n());
  Solver held(a, 2);
  ASSERT_EQ(held.run(12), 0);
  Caller direct(held, b);
  Solver iterative(a, 1, Mode::kIterative), other_iterative(a, 1, Mode::kIterative), other_direct(a, 2);
  other_direct.iparam(8) = kNoRefinement;

  CallsFromInside inside{
      .held = &held, .direct = &direct, .other_iterative = &other_iterative, .other_direct = &other_direct, .b = b};
  calls_from_inside = &inside;
  SetIpoptCallbackFunction(call_from_inside);
  iterative.set_rhs(b);
  const Printed printed = capture([&] {
    // The iterative mode's own arrays, on the handle of the direct factor.
    int error = 0, one = 1, phase = 13, level = 0;
    vostrel(held.handle.data(), &one, &one, &iterative.matrix.mtype, &phase, &iterative.matrix.n,
            iterative.matrix.a.data(), iterative.matrix.ia.data(), iterative.matrix.ja.data(), nullptr, &one,
            iterative.iparams.data(), &level, iterative.b.data(), iterative.x.data(), &error, iterative.dparams.data());
    EXPECT_EQ(error, 0);
  });
  SetIpoptCallbackFunction(nullptr);
  calls_from_inside = nullptr;

  ASSERT_TRUE(inside.ran);
  EXPECT_EQ(inside.solve, kRefused);
  EXPECT_FALSE(inside.solve_wrote);
  EXPECT_EQ(inside.release, kRefused);
  EXPECT_EQ(inside.release_all, kRefused);
  EXPECT_EQ(inside.added, kRefused);
  EXPECT_FALSE(inside.factor_written);
  EXPECT_EQ(inside.other_iterative_solve, kRefused);
  EXPECT_EQ(inside.other_direct_solve, 0);
  EXPECT_LT(relative_error(inside.other_solution, dense_solve(a.dense(), b)), 1e-10);
  EXPECT_NE(printed.err.find("[VOSTREL] *** error vostrel: the handle is in use by another call; a handle serves one "
                             "call at a time\n"),
            std::string::npos)
      << printed.err;
  EXPECT_NE(printed.err.find("[VOSTREL] *** error vostrel: the iterative mode is in use by another call"),
            std::string::npos)
      << printed.err;

  // Once that call has ended, the handle serves them all again, with the factor that it held.
  EXPECT_EQ(direct.call(held.handle.data(), 33), 0);
  EXPECT_LT(relative_error(direct.solution(), dense_solve(a.dense(), b)), 1e-10);
  int one = 1, added = kUnwritten;
  double c = 0, alpha = 1, beta = 1;
  vostrel_add_schur(&one, &one, &one, &one, &alpha, &beta, &c, &one, held.handle.data(), &one, &one, &held.matrix.mtype,
                    &added);
  EXPECT_NE(added, kRefused);  // 1 for a factor without a Schur block
  const ExportedFactor factor(held);
  EXPECT_TRUE(factor.l.written());
  other_iterative.set_rhs(b);
  EXPECT_EQ(other_iterative.run(13), 0);
}

// They read no slot of a handle that is not there.
TEST(Handle, TheExportsOfANullHandleWriteNothing) {
  const Solver solver(grid_matrix(2, kSmallGrid));
  Columns l(solver.matrix, 1), d(solver.matrix, 1);
  std::vector<int> numbers(solver.matrix.n + 1, kUnwritten);
  int one = 1, mtype = 2, nsuper = kUnwritten, added = kUnwritten;
  vostrel_get_factor_csc(nullptr, l.values.data(), l.colptr.data(), l.rowind.data(), d.values.data(), d.colptr.data(),
                         d.rowind.data(), numbers.data(), numbers.data(), numbers.data(), &nsuper, 1);
  vostrel_get_schur(nullptr, &one, &one, &mtype, l.values.data(), l.colptr.data(), l.rowind.data());
  double c = kUnwritten, alpha = 1, beta = 1;
  vostrel_add_schur(&one, &one, &one, &one, &alpha, &beta, &c, &one, nullptr, &one, &one, &mtype, &added);
  EXPECT_FALSE(l.written() || d.written());
  EXPECT_EQ(std::ranges::count(numbers, kUnwritten), solver.matrix.n + 1);
  EXPECT_EQ(nsuper, kUnwritten);
  EXPECT_EQ(c, kUnwritten);
  EXPECT_EQ(added, 1);
}

// ---- A forked child

// The parent's team has run before the fork, and a child has none of its threads. The child solves with the parent's
// factor, and analyses, factors and solves afresh, on as many threads as the parent asked for; a hang is a failure.
TEST(Fork, AChildSolvesOnTheHandlesOfItsParentAndOnItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's OpenMP tool does not survive a fork";
#endif
  const TestMatrix a = grid_matrix(-2, {16, 16, 16});
  const Dense b = random_vectors(-2, a.n());
  Solver parent(a, 4);
  parent.iparam(8) = kNoRefinement;
  parent.set_rhs(b);
  ASSERT_EQ(parent.run(12), 0);
  const ChildOutcome outcome = run_in_child(
      [&] {
        const bool inherited = parent.run(33) == 0 && backward_error(a, parent.solution(), b) < 1e-12;
        Solver own(grid_matrix(11, {16, 16, 16}), 4);
        const Dense x = own.solve(b);
        const bool fresh = backward_error(grid_matrix(11, {16, 16, 16}), x, b) < 1e-12;
        return inherited && fresh ? 0 : 1;
      },
      std::chrono::seconds(15));
  EXPECT_TRUE(outcome.succeeded()) << outcome.what();
  // The parent's team is as it was.
  EXPECT_EQ(parent.run(33), 0);
  EXPECT_LT(backward_error(a, parent.solution(), b), 1e-12);
}

// Children forked while another thread of the parent orders by METIS, which runs behind a lock, order by it too.
TEST(Fork, AChildOrdersByMetisWhileAnotherThreadOfItsParentDoes) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's OpenMP tool does not survive a fork";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator leaves a child its lock held where another thread allocated";
#endif
  const TestMatrix large = grid_matrix(-2, {120, 120}), small = grid_matrix(-2, {12, 12});
  std::atomic<bool> ordering = true;
  std::vector<ChildOutcome> children;
  {
    std::jthread parent([&] {
      Solver solver(large, 1);
      solver.iparam(2) = 3;
      for (int round = 0; round < 4; ++round) EXPECT_EQ(solver.run(11), 0);
      ordering = false;
    });
    while (ordering) {
      children.push_back(run_in_child(
          [&] {
            Solver own(small, 1);
            own.iparam(2) = 3;
            return own.run(11);
          },
          std::chrono::seconds(10)));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  for (const ChildOutcome& child : children) EXPECT_TRUE(child.succeeded()) << child.what();
}

// Holds the iterative mode of a thread of the parent in its callback until the fork is done; forks there itself if
// asked. The first run of the callback does either, and the others only judge.
struct HeldMode {
  std::atomic<bool> inside = false, forked = false;
  bool forks_inside = false;
  ChildOutcome child;
};

HeldMode* held_mode = nullptr;

// In the child, another handle and another matrix take the mode, then release it; 0 if the three calls succeed. In a
// child forked inside the call, that call still holds the mode, so the other is refused: 0 if it is.
int use_iterative_mode_in_child(bool inside_a_call) {
  SetIpoptCallbackFunction(nullptr);
  const TestMatrix a = laplacian_matrix(-2, {8, 8, 8}, 0.3);
  const Dense b = random_vectors(-2, a.n());
  Solver own(a, 1, Mode::kIterative);
  own.set_rhs(b);
  const int error = own.run(13);
  if (inside_a_call) return error == kRefused ? 0 : 1;
  const bool solved = error == 0 && backward_error(a, own.solution(), b) < 1e-5;
  return solved && own.run(-1) == 0 ? 0 : 1;
}

int hold_mode_until_forked(double b_norm, double r_norm, int, double*, double*, int) {
  if (held_mode && !held_mode->inside.exchange(true)) {
    if (held_mode->forks_inside) {
      held_mode->child = run_in_child([] { return use_iterative_mode_in_child(true); }, std::chrono::seconds(30));
    } else {
      while (!held_mode->forked) std::this_thread::yield();
    }
  }
  return r_norm <= 1e-6 * b_norm;
}

// The claim on the iterative mode, which has one state for the whole process, is copied into a child. Where a thread
// of the parent other than the one that forked held it, no call of the child holds it, and the child takes the mode.
TEST(Fork, AChildTakesTheIterativeModeThatAnotherThreadOfItsParentHeld) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's OpenMP tool does not survive a fork";
#endif
  const TestMatrix a = laplacian_matrix(-2, {10, 10, 10}, 0.3);
  const Dense b = random_vectors(-2, a.n());
  for (const bool forks_inside : {false, true}) {
    SCOPED_TRACE(forks_inside ? "forked inside the call" : "forked by another thread");
    HeldMode held;
    held.forks_inside = forks_inside;
    held_mode = &held;
    SetIpoptCallbackFunction(hold_mode_until_forked);
    Solver parent(a, 1, Mode::kIterative);
    parent.set_rhs(b);
    int error = kUnwritten;
    {
      std::jthread caller([&] { error = parent.run(13); });
      if (!forks_inside) {
        while (!held.inside) std::this_thread::yield();
        held.child = run_in_child([] { return use_iterative_mode_in_child(false); }, std::chrono::seconds(30));
        held.forked = true;
      }
    }
    SetIpoptCallbackFunction(nullptr);
    held_mode = nullptr;
    EXPECT_TRUE(held.inside);
    EXPECT_TRUE(held.child.succeeded()) << held.child.what();
    EXPECT_EQ(error, 0);
    // The parent's mode is as it was.
    EXPECT_EQ(parent.run(33), 0);
    EXPECT_LT(backward_error(a, parent.solution(), b), 1e-5);
  }
}

// ---- Many callers at once

// Each start of the iterative mode empties the log; callers that start at once find one log, and no error.
TEST(Log, CallersThatStartTheIterativeModeAtOnceShareOneLog) {
  constexpr int kCallers = 8, kRounds = 20;
  std::atomic<int> waiting = 0;
  const Printed printed = capture([&] {
    std::vector<std::jthread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&] {
        std::array<void*, 64> handle{};
        std::array<int, 64> iparam{};
        std::array<double, 64> dparam{};
        int mtype = -2, iterative = 1, error = 0;
        for (int round = 0; round < kRounds; ++round) {
          // All callers of a round start together.
          waiting.fetch_add(1);
          while (waiting.load() < kCallers * (round + 1)) std::this_thread::yield();
          vostrelinit(handle.data(), &mtype, &iterative, iparam.data(), dparam.data(), &error);
          EXPECT_EQ(error, 0);
        }
      });
    }
  });
  const std::string text = printed.out + printed.err;
  EXPECT_TRUE(text.empty()) << text.substr(0, 200);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("vostrel-ml.out")));
}

}  // namespace
}  // namespace vost::test
