// The thread team's promises: every task once, exceptions delivered, the host's settings kept.
#include "support/team.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/blas_threads.h"

namespace vost {
namespace {

// Runs loops on teams of 1, 3 and 16 threads, throws inside a task, and changes the BLAS thread
// count for a scope. The two loops add one visit each, so a count other than 2 means an item
// skipped or repeated.
TEST(Team, LoopsCoverEveryItemOnceWhateverTheTeam) {
  for (const int threads : {1, 3, 16}) {
    std::vector<int> visits(1001);
    parallel_tasks(1001, threads, [&](Offset task, int) { ++visits[task]; });
    parallel_ranges(1001, 10, threads, [&](Offset begin, Offset end) {
      for (Offset i = begin; i < end; ++i) ++visits[i];
    });
    EXPECT_EQ(visits, std::vector<int>(1001, 2));
  }
}

TEST(Team, AThreadsExceptionReachesTheCaller) {
  const auto fail_once = [](Offset task, int) {
    if (task == 5) throw std::runtime_error("task 5");
  };
  EXPECT_THROW(parallel_tasks(8, 4, fail_once), std::runtime_error);
}

TEST(Team, SerialBlasGivesTheHostsTeamSizeBack) {
  omp_set_num_threads(3);
  {
    // The inner scope ends this object's life before the last check, which needs the 3 set above
    // back.
    const SerialBlas serial;
    EXPECT_EQ(omp_get_max_threads(), 1);
  }
  EXPECT_EQ(omp_get_max_threads(), 3);
}

}  // namespace
}  // namespace vost
