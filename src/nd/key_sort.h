// The sort that numbers the vertices of a compressed graph.
#pragma once

#include <span>

#include "support/scalar.h"

namespace vost::nd {

struct KeyedVertex {
  Index key;
  Index vertex;
};

// Sorts by key. It is not stable, but leaves equal keys in the same arrangement on any number of threads.
void sort_by_key(std::span<KeyedVertex> records, int threads);

}  // namespace vost::nd
