// The scatters of complex values through a map.
#include "factor/value_scatter.h"

#include <cstdlib>

#include "support/team.h"

namespace vost {
namespace {

// Writes each complex value to the place its map entry names, with the entries or rows split among
// threads. They write without a lock, so no two map entries may name the same place.
constexpr Offset kItemsPerThread = 1 << 12;

// Places count from 1, which leaves the sign free as a flag even for the first: 5 and -5 both give
// 4.
Index place_of(Index map_entry) { return std::abs(map_entry) - 1; }

template <bool Hermitian>
void scatter(std::span<const Index> map, const Complex* values, Complex* out, int threads) {
  parallel_ranges(std::ssize(map), kItemsPerThread, threads, [&](Index begin, Index end) {
    for (Index e = begin; e < end; ++e)
      out[place_of(map[e])] = map[e] < 0 ? conjugate_if<Hermitian>(values[e]) : values[e];
  });
}

}  // namespace

void scatter_complex_values(std::span<const Index> map, const CsrMatrix& matrix, MatrixType type,
                            const double* column_scaling, const double* row_scaling, Complex* out, int threads) {
  const Complex* const a = matrix.values<Complex>();
  // Both scalings are read only for unsymmetric types, below, and there the sign of a map entry
  // has no effect on the value.
  if (!is_unsymmetric(type)) return scatter<false>(map, a, out, threads);
  parallel_ranges(matrix.n, kItemsPerThread, threads, [&](Index first, Index last) {
    for (Index row = first; row < last; ++row) {
      for (Index e = matrix.row_begin(row); e < matrix.row_end(row); ++e) {
        out[place_of(map[e])] = a[e] * column_scaling[matrix.column(e)] * row_scaling[row];
      }
    }
  });
}

void scatter_complex_mirrored(std::span<const Index> map, const Complex* values, Complex* out, int threads) {
  scatter<true>(map, values, out, threads);
}

}  // namespace vost
