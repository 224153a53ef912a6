// The size of the host's default team.
#include "support/team.h"

namespace vost {

int default_team_size() {
  const bool may_nest = omp_get_active_level() < omp_get_max_active_levels();
  return may_nest ? std::min(omp_get_max_threads(), omp_get_thread_limit()) : 1;
}

}  // namespace vost
