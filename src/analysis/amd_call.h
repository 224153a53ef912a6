// The approximate minimum degree ordering of the AMD library, with its default settings.
#pragma once

#include <span>

#include "support/scalar.h"

namespace vost {

enum class AmdStatus { kOrdered, kOutOfMemory, kInvalid };

// Fills `perm` (new to old) for the pattern of A + A^T, given that of A in compressed rows that count from 0.
AmdStatus approximate_minimum_degree(const Index* row_start, const Index* columns, std::span<Index> perm);

}  // namespace vost
