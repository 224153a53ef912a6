// The size of the host's default team, and of the team that runs.
#include "support/team.h"

#include <pthread.h>

namespace vost {
namespace {

// OpenMP's runtime does not survive a fork: a child's first region waits for the parent's threads, which the child does
// not have. So a child runs on one thread, whether or not the parent had started any.
std::atomic<bool> is_forked_child = false;
[[maybe_unused]] const int kForkWatched =
    pthread_atfork(nullptr, nullptr, [] { is_forked_child.store(true, std::memory_order_relaxed); });

}  // namespace

int default_team_size() {
  const bool may_nest = omp_get_active_level() < omp_get_max_active_levels();
  return may_nest ? std::min(omp_get_max_threads(), omp_get_thread_limit()) : 1;
}

int team_that_runs(int threads) {
  if (threads <= 1 || is_forked_child.load(std::memory_order_relaxed)) return 1;
  return std::min({threads, omp_get_num_procs(), omp_get_thread_limit()});
}

}  // namespace vost
