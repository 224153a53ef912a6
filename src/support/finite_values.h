// The one pass over the caller's values that refuses a NaN or an infinity before any phase computes with it.
#pragma once

#include <atomic>

#include "records/matrix.h"
#include "support/team.h"

namespace vost {

// The first row, counting from 1, with a value that is not finite; 0 if there is none. The answer does not depend on
// the number of threads.
inline Index first_non_finite_row(const CsrMatrix& matrix, MatrixType type, int threads) {
  constexpr Offset kRowsPerThread = 20000;
  // A complex value is finite when both its parts are, so both types look at doubles.
  const double* const values = matrix.values<double>();
  const Offset width = has_complex_values(type) ? 2 : 1;
  std::atomic<Index> first{matrix.n};
  parallel_ranges(matrix.n, kRowsPerThread, threads, [&](Offset begin, Offset end) {
    for (Offset row = begin; row < end && row < first.load(std::memory_order_relaxed); ++row) {
      const double* const from = values + width * matrix.row_begin(static_cast<Index>(row));
      const double* const to = values + width * matrix.row_end(static_cast<Index>(row));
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
  return first.load() == matrix.n ? 0 : first.load() + 1;
}

}  // namespace vost
