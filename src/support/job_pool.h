// Jobs that the threads of one team hand each other, in place of OpenMP's tasks. The runtime allocates a task's memory
// itself and ends the process when it has none; here a job's place comes from operator new, and without it the thread
// that wanted to hand the job out does it itself.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "support/team.h"

namespace vost {

class JobPool {
 public:
  // Runs first() on one thread of a team of at most `threads`, and on every thread of it the jobs that are added
  // meanwhile, until none is left. The first exception of a job is rethrown afterwards.
  template <class First>
  void run(int threads, First&& first) {
    pending_.store(1, std::memory_order_relaxed);
    run_team(threads, [&](int thread, int) {
      if (thread == 0) {
        failure_.guard(first);
        finish_one();
      }
      work_until_done();
    });
    failure_.rethrow();
  }

  // Adds a job for any thread of the team; from a thread of the team, while run() lasts. Returns false, and adds
  // nothing, if there is no room for it.
  template <class Job>
  bool add(const Job& job) noexcept {
    // Counted before any thread can take it, so that the count never reaches 0 while a job is left.
    pending_.fetch_add(1, std::memory_order_relaxed);
    try {
      std::function<void()> wrapped(job);
      const std::scoped_lock lock(mutex_);
      jobs_.push_back(std::move(wrapped));
      queued_.fetch_add(1, std::memory_order_release);
    } catch (const std::bad_alloc&) {
      finish_one();
      return false;
    }
    tell_idle_threads(false);
    return true;
  }

  // Runs body(k) for k = 0 .. count - 1, which idle threads of the team may share, and returns when all are done. The
  // body must not throw. Without room for helpers, the calling thread does the items that they would have done.
  template <class Body>
  void share(int count, Body&& body) {
    std::shared_ptr<Loop> loop;
    try {
      loop = std::make_shared<Loop>(count, std::function<void(int)>(std::ref(body)));
    } catch (const std::bad_alloc&) {
      for (int k = 0; k < count; ++k) body(k);
      return;
    }
    // A helper that comes late finds every item taken, and never calls the body, which lives on this stack.
    for (int helper = 1; helper < count && add([loop] { loop->run_some(); }); ++helper) {
    }
    loop->run_some();
    wait_until([&] { return loop->done.load(std::memory_order_acquire) == count; });
  }

 private:
  // The items of one share(), taken in turn by whoever runs first.
  struct Loop {
    Loop(int items, std::function<void(int)> work) : count(items), body(std::move(work)) {}
    void run_some() {
      for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        body(k);
        done.fetch_add(1, std::memory_order_release);
      }
    }
    const int count;
    const std::function<void(int)> body;
    std::atomic<int> next = 0;
    std::atomic<int> done = 0;
  };

  void finish_one() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) tell_idle_threads(true);
  }

  // Wakes one thread that sleeps for want of a job, or all of them once every job is done.
  void tell_idle_threads(bool all) {
    news_.fetch_add(1, std::memory_order_release);
    all ? news_.notify_all() : news_.notify_one();
  }

  // The job that was added first, if there is one: the oldest are the largest, whose threads then share the rest out.
  std::function<void()> take() {
    std::function<void()> job;
    if (queued_.load(std::memory_order_acquire) == 0) return job;  // an idle thread does not contend for the lock
    const std::scoped_lock lock(mutex_);
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    return job;
  }

  // Takes jobs until every job that was added has been done. A thread that has found none for a millisecond sleeps
  // until there is news, as OpenMP's idle threads do, rather than take a core from the threads that work.
  void work_until_done() {
    Backoff backoff;
    double idle_since = -1;
    for (;;) {
      // The news is read before the count: the end of the last job, which tells after it counts, then cannot come
      // between the two unseen, and leave this thread asleep for news that came.
      const int seen = news_.load(std::memory_order_acquire);
      if (pending_.load(std::memory_order_acquire) == 0) return;
      std::function<void()> job = take();
      if (job) {
        idle_since = -1;
        backoff.reset();
        failure_.guard(job);
        job = nullptr;  // what it holds goes before it counts as done
        finish_one();
      } else if (idle_since < 0) {
        idle_since = wall_time();
      } else if (wall_time() - idle_since < kRestlessSeconds) {
        backoff.pause();
      } else {
        news_.wait(seen, std::memory_order_acquire);
      }
    }
  }

  static constexpr double kRestlessSeconds = 1e-3;

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<Offset> queued_ = 0;   // in jobs_
  std::atomic<Offset> pending_ = 0;  // added, or the first, and not yet done
  std::atomic<int> news_ = 0;        // counts the jobs added, and the end of the last
  FirstException failure_;
};

}  // namespace vost
