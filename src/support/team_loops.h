// Several parallel loops, one after the other, inside one region.
#pragma once

#include <atomic>
#include <utility>

#include "support/team.h"

namespace vost {

// One thread's view of the loops. Every thread of the team makes the same calls, and each call returns when the whole
// loop is done. That waits for the tasks and not, as a barrier does, for the threads: one that is slow to wake, or has
// lost its core, holds nobody up.
class TeamLoops {
 public:
  // Tasks are numbered through all loops.
  struct Counters {
    alignas(64) std::atomic<Offset> taken = 0;
    alignas(64) std::atomic<Offset> finished = 0;
  };

  TeamLoops() = default;  // of a thread that is alone
  explicit TeamLoops(Counters& shared) : shared_(&shared) {}

  // Runs body(task) for the tasks 0 .. count - 1, handed out in that order. It must not throw.
  template <class Body>
  void tasks(Offset count, Body&& body) {
    const Offset first = std::exchange(end_, end_ + count);
    for (Offset task = first; take(task); ++task) {
      body(task - first);
      if (shared_) shared_->finished.fetch_add(1, std::memory_order_release);
    }
    if (shared_) wait_briefly([&] { return shared_->finished.load(std::memory_order_acquire) >= end_; });
  }

  // Runs body(begin, end) on pieces of first .. last - 1, none longer than `length`.
  template <class Body>
  void ranges(Offset first, Offset last, Offset length, Body&& body) {
    tasks(ceil_div(last - first, length),
          [&](Offset piece) { body(first + piece * length, std::min(first + (piece + 1) * length, last)); });
  }

  template <class Body>
  void once(Body&& body) {
    tasks(1, [&](Offset) { body(); });
  }

 private:
  // Takes this task of the present loop, or else the first free one behind it.
  bool take(Offset& task) {
    while (shared_ && task < end_ && !shared_->taken.compare_exchange_weak(task, task + 1, std::memory_order_relaxed)) {
    }
    return task < end_;
  }

  Counters* shared_ = nullptr;
  Offset end_ = 0;
};

// Runs body(loops) on a team of at most `threads`.
template <class Body>
void run_team_loops(int threads, Body&& body) {
  TeamLoops::Counters counters;
  run_team(threads, [&](int, int team) {
    TeamLoops loops = team > 1 ? TeamLoops(counters) : TeamLoops();
    body(loops);
  });
}

}  // namespace vost
