// The vectors that a solve works on, in the factor's order and precision.
#pragma once

#include <algorithm>

#include "support/scalar.h"
#include "support/simd.h"

namespace vost {

// Several vectors are interleaved, `lanes` of them to a slice, so that one row of a slice fills a vector register:
// however scattered the rows of a supernode are, every operation on them is then a vector operation.
template <class T>
struct WorkVectors {
  T* data = nullptr;
  Index lanes = 1;
  Index slices = 1;
  Offset slice_rows = 0;  // distance between slices

  static WorkVectors single(T* values) { return {values}; }

  bool is_single() const { return lanes == 1 && slices == 1; }
  T* at(Offset row, Index slice) const { return data + (slice * slice_rows + row) * lanes; }
  WorkVectors from(Offset row) const { return {at(row, 0), lanes, slices, slice_rows}; }

  void clear(Offset rows) const {
    for (Index slice = 0; slice < slices; ++slice) std::fill_n(at(0, slice), rows * lanes, T{0});
  }
  void assign(const WorkVectors& source, Offset rows) const {
    for (Index slice = 0; slice < slices; ++slice) std::copy_n(source.at(0, slice), rows * lanes, at(0, slice));
  }
  bool is_zero(Offset rows) const {
    for (Index slice = 0; slice < slices; ++slice) {
      if (std::any_of(at(0, slice), at(rows, slice), [](const T& value) { return value != T{0}; })) return false;
    }
    return true;
  }
};

// The lanes for this many vectors: those of the narrowest register that holds them all, or of the widest there is.
template <class T>
Index lanes_for(Index vectors) {
  constexpr Offset kNarrowestVectorBytes = 16;
  if (vectors == 1) return 1;
  Offset bytes = kNarrowestVectorBytes;
  while (bytes < widest_vector_bytes() && bytes < vectors * Offset{sizeof(T)}) bytes *= 2;
  return static_cast<Index>(bytes / sizeof(T));
}

}  // namespace vost
