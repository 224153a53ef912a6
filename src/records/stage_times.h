// The times that the statistics report shows.
#pragma once

#include <array>

#include "support/team.h"

namespace vost {

enum class Stage { kGraph, kOrdering, kSymbolic, kUpdateLists, kAssembly, kFactorization, kSolve, kCgs, kAllocation };
inline constexpr int kStageCount = static_cast<int>(Stage::kAllocation) + 1;

struct StageTime {
  double seconds = 0;
  bool ran = false;  // in this call
};

struct StageTimes {
  std::array<StageTime, kStageCount> stages;

  StageTime& operator[](Stage stage) { return stages[static_cast<int>(stage)]; }
  const StageTime& operator[](Stage stage) const { return stages[static_cast<int>(stage)]; }
};

// Charges its own lifetime to a stage. The first one of a call replaces the time of earlier calls.
class StageTimer {
 public:
  StageTimer(StageTimes& times, Stage stage) : time_(times[stage]) {}
  ~StageTimer() { time_ = {(time_.ran ? time_.seconds : 0) + wall_time() - start_, true}; }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  StageTime& time_;
  double start_ = wall_time();
};

}  // namespace vost
