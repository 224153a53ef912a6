// Which stages of a solve a split mode asks for.
#pragma once

#include "records/matrix.h"

namespace vost {

enum class DiagonalStage { kNone, kInverse, kInverseRoot };

// A vector that passes from one stage to the next is in the factor's order, and unscaled on its way in and out.
enum class VectorOrder { kCaller, kFactor };

struct Stages {
  VectorOrder input = VectorOrder::kCaller;
  bool forward = false;
  DiagonalStage diagonal = DiagonalStage::kNone;
  bool backward = false;
  VectorOrder output = VectorOrder::kCaller;

  bool operator==(const Stages&) const = default;
};

// The values of SolveSettings::split. The negative ones name stages by their digits, and need a factor with a D.
enum SplitMode : int {
  kWholeSolve = 0,
  kFirstHalf = 1,
  kSecondHalf = 2,
  kForwardOnly = -1,
  kDiagonalOnly = -2,
  kBackwardOnly = -3,
  kForwardAndRoot = -12,
  kRootAndBackward = -23,
};

constexpr Stages stages_of(MatrixType type, int split) {
  using enum DiagonalStage;
  using enum VectorOrder;
  if (!is_indefinite(type)) {
    return {split == kSecondHalf ? kFactor : kCaller, split <= kFirstHalf, kNone, split != kFirstHalf,
            split == kFirstHalf ? kFactor : kCaller};
  }
  switch (split) {
    case kWholeSolve: return {kCaller, true, kInverse, true, kCaller};
    case kFirstHalf:
    case kForwardOnly: return {kCaller, true, kNone, false, kFactor};
    case kSecondHalf: return {kFactor, false, kInverse, true, kCaller};
    case kDiagonalOnly: return {kFactor, false, kInverse, false, kFactor};
    case kBackwardOnly: return {kFactor, false, kNone, true, kCaller};
    case kForwardAndRoot: return {kCaller, true, kInverseRoot, false, kFactor};
    case kRootAndBackward: return {kFactor, false, kInverseRoot, true, kCaller};
    default: return {};
  }
}

}  // namespace vost
