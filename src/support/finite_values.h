// The one pass over the caller's values that refuses a NaN or an infinity before any phase computes with it.
#pragma once

#include <atomic>

#include "support/scalar.h"
#include "support/team.h"

namespace vost {

// Of `rows` rows, whose entries are `width` doubles each and start at the positions that `row_starts` gives counting
// from 1, as a caller's compressed rows do: the first row, counting from 1, with a value that is not finite; 0 if there
// is none. The answer does not depend on the number of threads.
inline Index first_non_finite_row(Index rows, const Index* row_starts, const double* values, Offset width,
                                  int threads) {
  constexpr Offset kRowsPerThread = 20000;
  std::atomic<Index> first{rows};
  parallel_ranges(rows, kRowsPerThread, threads, [&](Offset begin, Offset end) {
    for (Offset row = begin; row < end && row < first.load(std::memory_order_relaxed); ++row) {
      const double* const from = values + width * (row_starts[row] - 1);
      const double* const to = values + width * (row_starts[row + 1] - 1);
      // Adding zero times the values keeps the loop free of branches: the sum is NaN exactly when one is not finite.
      double sum = 0;
      for (const double* v = from; v < to; ++v) sum += 0 * *v;
      if (sum != 0) {
        Index seen = first.load();
        while (row < seen && !first.compare_exchange_weak(seen, static_cast<Index>(row))) {
        }
        return;
      }
    }
  });
  return first.load() == rows ? 0 : first.load() + 1;
}

}  // namespace vost
