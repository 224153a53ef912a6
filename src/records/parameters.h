// The caller's phase and two parameter arrays, by the names of their entries. vostrel.h says what each one means.
#pragma once

#include <algorithm>

namespace vost {

// The two digits of a positive phase name its first and its last step: 1 analysis, 2 factorization, 3 solve.
enum class Phase : int {
  kInvert = -22,
  kVersion = -3,
  kIdentify = -2,
  kReleaseAll = -1,
  kReleaseFactor = 0,
  kAnalyse = 11,
  kAnalyseFactor = 12,
  kAnalyseFactorSolve = 13,
  kFactor = 22,
  kFactorSolve = 23,
  kSolve = 33,
};

constexpr int first_step(Phase phase) { return static_cast<int>(phase) / 10; }
constexpr int last_step(Phase phase) { return static_cast<int>(phase) % 10; }

// One of the six phases that run steps.
constexpr bool has_steps(Phase phase) {
  return first_step(phase) >= 1 && first_step(phase) <= last_step(phase) && last_step(phase) <= 3;
}
constexpr bool analyses(Phase phase) { return has_steps(phase) && first_step(phase) == 1; }
constexpr bool factors(Phase phase) { return has_steps(phase) && first_step(phase) <= 2 && last_step(phase) >= 2; }
constexpr bool solves(Phase phase) { return has_steps(phase) && last_step(phase) == 3; }

inline constexpr int kParameterCount = 64;

enum class Iparam {
  kOwnSettings = 1,
  kOrdering = 2,
  kThreads = 3,
  kAcceleration = 4,
  kPermutation = 5,
  kOverwrite = 6,
  kRefinementSteps = 7,
  kRefinement = 8,
  kKeepPrediction = 9,
  kPerturbation = 10,
  kScaling = 11,
  kTranspose = 12,
  kMatching = 13,
  kPerturbedPivots = 14,
  kPeakMemory = 15,
  kPermanentMemory = 16,
  kNumericMemory = 17,
  kFactorEntries = 18,
  kGflop = 19,
  kIterationOutcome = 20,
  kPivoting = 21,
  kPositivePivots = 22,
  kNegativePivots = 23,
  kSchedule = 24,
  kParallelSolve = 25,
  kSplitSolve = 26,
  kParallelDissection = 28,
  kSinglePrecision = 29,
  kMaxWidth = 30,
  kPartialSolve = 31,
  kIterativeMode = 32,
  kDeterminant = 33,
  kFixedOrder = 34,
  kReserved = 35,
  kKeepFactor = 36,
  kFullInverse = 37,
  kSchurSize = 38,
  kSchurEntries = 39,
  kPivotOrder = 40,
  kSelective = 41,
  kKrylovMethod = 42,
  kIterativeOption = 48,
  kOutOfCore = 50,
  kByParts = 51,
  kParts = 52,
  kBlockSize = 53,
  kDenseColumns = 54,
  kDissectionOptions = 55,  // the first of eight
};

// What the shortcut for diagonal matrices leaves in iparam(12). It does not ask for the transpose.
inline constexpr int kShortcutMark = -1;

enum class Dparam {
  kMaxIterations = 1,
  kTolerance = 2,
  kExactOrder = 3,
  kMaxLevels = 4,
  kDropTolerance = 5,
  kSchurDropTolerance = 6,
  kMaxFill = 7,
  kInverseBound = 8,
  kPatience = 9,
  kDeterminantArgument = 32,
  kLogDeterminant = 33,
  kResidual = 34,
  kIterations = 35,
};

// A view: like a span's, its constness is not that of the entries.
template <class Name, class Value>
class Parameters {
 public:
  explicit Parameters(Value* entries) : entries_(entries) {}

  Value& operator[](Name name) const { return entries_[static_cast<int>(name) - 1]; }
  Value* data() const { return entries_; }

  void clear(Name first, Name last = Name{kParameterCount}) const { std::fill(&(*this)[first], &(*this)[last] + 1, 0); }

 private:
  Value* entries_;
};

using IntegerParameters = Parameters<Iparam, int>;
using RealParameters = Parameters<Dparam, double>;

}  // namespace vost
