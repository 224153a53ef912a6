// Shares the work of a factorization out among threads.
#pragma once

#include <span>

#include "records/analysis.h"

namespace vost {

// The structure and the update lists are complete. The plan is for one thread where a team would not pay. Its memory,
// and that of its making, is under `block`: the work of the numeric phases, unless the analysis keeps it.
FactorPlan plan_factorization(const Structure& structure, const UpdateLists& updates, SupernodeRange range, int threads,
                              Block block = Block::kNumericWork);

// The costs of the model of time, in nanoseconds, that the factorization's plan and the inversion's share. Only their
// proportions matter, and those only roughly.
inline constexpr double kMultiplyAddTime = 0.03;
inline constexpr double kStartSupernodeTime = 50;

// The same for any work on the supernodes, from the nanoseconds that each of them takes.
FactorPlan plan_by_time(const Structure& structure, SupernodeRange range, std::span<const double> time, int threads,
                        Block block = Block::kNumericWork);

}  // namespace vost
