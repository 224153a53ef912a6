// The processor time of the process, as the C library counts it.
#pragma once

#include <sys/times.h>
#include <unistd.h>

namespace vost {

// Returns the clock in ticks. Their number in a second is looked up if the caller does not know it yet.
inline clock_t process_ticks(tms& used, long& ticks_per_second) {
  if (ticks_per_second == 0) ticks_per_second = sysconf(_SC_CLK_TCK);
  return times(&used);
}

}  // namespace vost
