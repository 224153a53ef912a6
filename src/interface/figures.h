// The sizes that the caller is told: of the memory, in kilobytes, and of the factor.
#pragma once

#include "interface/handle.h"
#include "records/parameters.h"

namespace vost {

// Rounded up, and never 0.
int kilobytes(Offset bytes);

// What the handle's own records count for.
int record_kilobytes(int max_fac_store);

// Takes the peak and the permanent figure from the ledger, which holds no factor yet.
void measure_analysis_memory(Basic& basic);

// The figure of one factor, with the work that its solves have needed.
void measure_numeric_memory(Basic& basic, const Factor& factor);

void write_memory_figures(const MemoryFigures& figures, IntegerParameters iparam);

// Whole panels. An array that is not in memory counts as one entry.
struct FactorSize {
  Offset l = 0;
  Offset u = 0;
};
FactorSize factor_size(const Analysis& analysis);

// Only if the caller asks, by a negative entry.
void write_factor_size(const Analysis& analysis, IntegerParameters iparam);

}  // namespace vost
