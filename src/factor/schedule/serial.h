// The schedule of one thread: supernodes and their sources in increasing order.
#pragma once

#include <span>

#include "records/analysis.h"

namespace vost {

// A schedule calls work(s, sources, thread) once for every supernode s of a range. Then sources(apply) calls
// apply(entry) for those entries of its update list that lie in the range, each as soon as that source is finished.
template <class Work>
void run_serially(const UpdateLists& updates, SupernodeRange range, Work&& work) {
  for (Index s = range.begin; s < range.end; ++s) {
    const auto sources = [&](auto&& apply) {
      for (const UpdateEntry& entry : updates.of(s, range)) apply(entry);
    };
    work(s, sources, 0);
  }
}

}  // namespace vost
