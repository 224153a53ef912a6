// The size of the host's default team, and of the team that runs.
#include "support/team.h"

namespace vost {

int default_team_size() {
  const bool may_nest = omp_get_active_level() < omp_get_max_active_levels();
  return may_nest ? std::min(omp_get_max_threads(), omp_get_thread_limit()) : 1;
}

int team_that_runs(int threads) {
  return threads > 1 ? std::min({threads, omp_get_num_procs(), omp_get_thread_limit()}) : 1;
}

}  // namespace vost
