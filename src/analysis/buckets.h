// The counting sort by which graphs, cost matrices, the entry map and the update lists are all built.
#pragma once

#include <limits>

#include "records/failure.h"
#include "support/memory.h"

namespace vost {

template <class Integer>
Integer checked_count(Offset count) {
  if (count > std::numeric_limits<Integer>::max()) throw Failure(ErrorCode::kOverflow, kIndexOverflow);
  return static_cast<Integer>(count);
}

// produce(emit) calls emit(bucket, item) for every item, and is run twice: to count and to place. Afterwards bucket b
// is items[start[b] .. start[b + 1] - 1], in the order of emission. Threads may emit at once to different buckets.
template <class Start, class Item, class Producer>
void fill_buckets(Index buckets, Producer&& produce, Array<Start>& start, Array<Item>& items, Ledger& ledger,
                  Block block) {
  start = Array<Start>(ledger, block, Offset{buckets} + 1, 0);
  // Shifted by one, a bucket's cursor ends up as the start of the next.
  Start* const cursor = start.data() + 1;
  produce([&](Index bucket, const Item&) { ++cursor[bucket]; });

  Offset total = 0;
  for (Index b = 0; b < buckets; ++b) total += std::exchange(cursor[b], static_cast<Start>(total));
  items = Array<Item>(ledger, block, checked_count<Start>(total));
  produce([&](Index bucket, const Item& item) { items[cursor[bucket]++] = item; });
}

}  // namespace vost
