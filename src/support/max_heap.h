// A binary max-heap of the elements 0 .. capacity - 1 that knows where each one is, over its user's arrays.
#pragma once

#include "support/scalar.h"

namespace vost {

// An element passes another only with a strictly greater priority, and of two equal children the left one rises.
// The matchings' choice among equally good paths rests on this.
struct MaxHeap {
  static constexpr Index kAbsent = -1;

  Index* heap = nullptr;       // the element at each position
  double* priority = nullptr;  // of each element
  Index* position = nullptr;   // of each element, or kAbsent
  Index size = 0;

  bool empty() const { return size == 0; }
  bool contains(Index element) const { return position[element] != kAbsent; }
  Index top() const { return heap[0]; }

  // Inserts the element or raises its priority, unless it is there with at least this one.
  bool offer(Index element, double value) {
    if (contains(element) && priority[element] >= value) return false;
    if (!contains(element)) put(element, size++);
    priority[element] = value;
    sift_up(position[element]);
    return true;
  }

  void remove(Index element) {
    const Index hole = position[element];
    position[element] = kAbsent;
    if (hole == --size) return;
    put(heap[size], hole);
    sift_up(hole);
    sift_down(hole);
  }

  Index pop() {
    const Index element = top();
    remove(element);
    return element;
  }

  void clear() {
    while (size > 0) position[heap[--size]] = kAbsent;
  }

  void sift_up(Index at) {
    const Index element = heap[at];
    for (; at > 0 && priority[element] > priority[heap[(at - 1) / 2]]; at = (at - 1) / 2) put(heap[(at - 1) / 2], at);
    put(element, at);
  }

  void sift_down(Index at) {
    const Index element = heap[at];
    while (at < size / 2) {
      Index child = 2 * at + 1;
      if (child + 1 < size && priority[heap[child + 1]] > priority[heap[child]]) ++child;
      if (!(priority[heap[child]] > priority[element])) break;
      put(heap[child], at);
      at = child;
    }
    put(element, at);
  }

  void put(Index element, Index at) {
    heap[at] = element;
    position[element] = at;
  }
};

}  // namespace vost
