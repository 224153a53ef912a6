// What callers of the engine see when memory runs out. Each test limits the address space of a child process.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "common/solver.h"
#include "nd/entry_call.h"

namespace vost::test {
namespace {

// Enough for the graph and its compression, but not for the dissection.
constexpr int kVertices = 500000;
constexpr rlim_t kSpareBytes = 64 * kVertices;

class OutOfMemoryDeathTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot run under a limit on the address space";
#endif
  }

  static void limit_memory() {
    omp_set_num_threads(1);
    rlim_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * getpagesize() + kSpareBytes, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
  }
};

TEST_F(OutOfMemoryDeathTest, ParallelEntryReturnsOneAndSerialEntryStops) {
  const TestGraph graph = grid_graph(kVertices);
  const int base = 0, domains = 1, options[8] = {};
  std::vector<int> perm(kVertices), iperm(kVertices);
  // In either numbering the caller's graph is given back as it was.
  const auto parallel = [&](int numflag) {
    TestGraph shifted = graph;
    for (int& entry : shifted.xadj) entry += numflag;
    for (int& entry : shifted.adjncy) entry += numflag;
    const TestGraph given = shifted;
    int ddist[2], count, error = 0;
    limit_memory();
    const int result =
        METIS41PARALLELVOSTREL_NodeND_vostrel(&kVertices, shifted.xadj.data(), shifted.adjncy.data(), &numflag, options,
                                              perm.data(), iperm.data(), &domains, ddist, &count, &error);
    const bool unchanged = shifted.xadj == given.xadj && shifted.adjncy == given.adjncy;
    std::_Exit(result + error + (unchanged ? 0 : 4));
  };
  for (int numflag : {0, 1}) EXPECT_EXIT(parallel(numflag), testing::ExitedWithCode(2), "") << numflag;

  const auto serial = [&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    limit_memory();
    METIS41PARALLELVOSTREL_NodeND(&kVertices, graph.xadj.data(), graph.adjncy.data(), &base, options, perm.data(),
                                  iperm.data());
  };
  EXPECT_EXIT(serial(), testing::KilledBySignal(SIGABRT), "Error! \\*\\*\\*Memory allocation failed for ");
}

TEST_F(OutOfMemoryDeathTest, AnalysisReportsAFailedOrdering) {
  const auto analyse = [] {
    const TestMatrix path = laplacian_matrix(2, {kVertices});  // kept, or its freed memory would be there to use
    Solver solver(path);
    solver.iparam(28) = 1;
    limit_memory();
    std::_Exit(-solver.run(11));
  };
  EXPECT_EXIT(analyse(), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace vost::test
