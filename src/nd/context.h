// What the steps of one bisection share: options, scratch, a share of the team, and the reports.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

#include "nd/arena.h"
#include "nd/options.h"
#include "support/job_pool.h"

namespace vost::nd {

enum class Step { kTotal, kCoarsen, kMatch, kContract, kInitial, kSeparate, kUncoarsen, kRefine, kProject, kSplit };

// Processor seconds by step. A dissection that reports anything runs on one thread.
class Times {
 public:
  double& operator[](Step step) { return seconds_[static_cast<int>(step)]; }
  void print();

 private:
  std::array<double, static_cast<int>(Step::kSplit) + 1> seconds_{};
};

// Adds its own lifetime to a step's time, if times are kept.
class Timed {
 public:
  Timed(Times* times, Step step) : seconds_(times ? &(*times)[step] : nullptr) {
    if (seconds_) *seconds_ -= processor_time();
  }
  ~Timed() {
    if (seconds_) *seconds_ += processor_time();
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  static double processor_time() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

  double* seconds_;
};

struct Context {
  const Options& options;
  Arena& arena;
  Times* times;
  int threads;              // how many of the enclosing team's threads are likely to be free for this graph
  JobPool* pool = nullptr;  // the team's, if more than one thread works on the dissection

  bool reports(Report bit) const { return (options.debug & bit) != 0; }
};

// Equal shares of the items 0 .. count - 1, which idle threads of the enclosing team take up as jobs.
class Chunks {
 public:
  // Beyond this many, a step is bound by memory and its chunks' private tables only add to the traffic.
  static constexpr int kMost = 16;

  Chunks(const Context& context, Index items, Offset work)
      : items_(items),
        count_(static_cast<int>(std::clamp<Offset>(work / kGrain, 1, std::min(context.threads, kMost)))),
        pool_(context.pool) {}

  int count() const { return count_; }

  // Runs body(chunk, first item, end), which must not throw.
  template <class Body>
  void run(Body&& body) const {
    const auto run_chunk = [&](int chunk) { body(chunk, first(chunk), first(chunk + 1)); };
    if (count_ == 1) return body(0, 0, items_);
    if (pool_) return pool_->share(count_, run_chunk);
    for (int chunk = 0; chunk < count_; ++chunk) run_chunk(chunk);
  }

 private:
  static constexpr Offset kGrain = 20000;  // list entries

  Index first(int chunk) const { return static_cast<Index>(Offset{items_} * chunk / count_); }

  Index items_;
  int count_;
  JobPool* pool_;
};

// A weight limit from a real one, whatever unbalance factor the caller chose.
inline Index truncated(double limit) {
  constexpr double kLargest = std::numeric_limits<Index>::max();
  return static_cast<Index>(limit < kLargest ? std::max(limit, -kLargest) : kLargest);
}

}  // namespace vost::nd
