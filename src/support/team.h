// The thread team: parallel regions and loops that let no exception escape, and waiting on other threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "support/scalar.h"

namespace vost {

// How many threads a region opened here would get by default.
int default_team_size();

// One thread, or all of them if the work has a `grain` for at least two. Nothing in between: the runtime ends the
// threads that a smaller team leaves over, and starting them again costs as much as fifty regions.
inline int threads_for(Offset work, Offset grain, int threads) { return work < 2 * grain ? 1 : std::max(threads, 1); }

// The most threads that a region asking for `threads` runs: no more than the processors, since more would only wait
// for each other, nor than the runtime's limit. Regions are capped by it and per-thread blocks sized by it. It is the
// same inside a caller's own region, so that an analysis is too. In a child that the process forked it is 1.
int team_that_runs(int threads);

// Keeps the first exception of a team's threads until the region has ended.
class FirstException {
 public:
  template <class Body>
  void guard(Body&& body) noexcept {
    try {
      body();
    } catch (...) {
      if (!raised_.exchange(true)) exception_ = std::current_exception();
    }
  }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }
  void rethrow() const {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  std::atomic<bool> raised_ = false;
  std::exception_ptr exception_;
};

// The threads that the runtime keeps for this thread's next region: those of its last one. It ends the threads that a
// smaller team leaves over, and starts them again for a larger one.
inline thread_local int kept_threads = 1;

// The threads of the library's region that this thread works in, 1 outside any: how many of the call's threads may
// call BLAS at once with it.
inline thread_local int threads_of_region = 1;

// Sets threads_of_region for the life of a thread's share of a region.
class RegionScope {
 public:
  explicit RegionScope(int threads) : outer_(threads_of_region) { threads_of_region = threads; }
  ~RegionScope() { threads_of_region = outer_; }
  RegionScope(const RegionScope&) = delete;
  RegionScope& operator=(const RegionScope&) = delete;

 private:
  int outer_;
};

// Runs body(thread, team) on a team of at most `threads`; the runtime may grant fewer. One thread needs no region.
template <class Body>
void run_team(int threads, Body&& body) {
  threads = team_that_runs(threads);
  if (threads == 1) return body(0, 1);
  kept_threads = threads;
  FirstException failure;
#pragma omp parallel num_threads(threads)
  failure.guard([&] {
    const RegionScope region(omp_get_num_threads());
    body(omp_get_thread_num(), threads_of_region);
  });
  failure.rethrow();
}

// Runs body(task, thread) for the tasks 0 .. count - 1, handed out in that order.
template <class Body>
void parallel_tasks(Offset count, int threads, Body&& body) {
  std::atomic<Offset> next = 0;
  run_team(threads_for(count, 1, threads), [&](int thread, int) {
    for (Offset task; (task = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(task, thread);
  });
}

// Runs body(begin, end) on equal shares of 0 .. count - 1, of which none is empty. Two of `grain` items pay for a
// region.
template <class Body>
void parallel_ranges(Offset count, Offset grain, int threads, Body&& body) {
  run_team(threads_for(count, grain, threads), [&](int thread, int team) {
    const Offset begin = count * thread / team, end = count * (thread + 1) / team;
    if (begin < end) body(begin, end);
  });
}

// Runs body(begin, end) on 0 .. count - 1 in chunks of `size`, handed out in that order: for items of unequal cost.
template <class Body>
void parallel_chunks(Offset count, Offset size, int threads, Body&& body) {
  parallel_tasks(ceil_div(count, size), threads,
                 [&](Offset chunk, int) { body(chunk * size, std::min(count, (chunk + 1) * size)); });
}

// One thread's patience: it spins briefly, then gives its core away, since threads may outnumber cores.
class Backoff {
 public:
  explicit Backoff(int patience = kSpinsBeforeYield) : patience_(patience) {}

  void pause() {
    if (spins_ < patience_) {
      ++spins_;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  void reset() { spins_ = 0; }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  int patience_;
  int spins_ = 0;
};

template <class Condition>
void wait_until(Condition&& holds) {
  for (Backoff backoff; !holds();) backoff.pause();
}

// For a team that has a core for each thread, and waits of microseconds. To yield would hand the core to some other
// process for a whole time slice.
template <class Condition>
void wait_briefly(Condition&& holds) {
  constexpr int kSpins = 1 << 13;
  for (Backoff backoff(kSpins); !holds();) backoff.pause();
}

// Wall-clock time in seconds.
inline double wall_time() { return omp_get_wtime(); }

}  // namespace vost
