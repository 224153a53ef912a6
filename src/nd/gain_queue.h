// The priority queue from which the refinements take the vertex of largest gain.
#pragma once

#include "nd/arena.h"

namespace vost::nd {

// Bucket lists for many vertices with small gains, a binary heap otherwise. The two break ties differently (in a
// bucket the latest arrival leaves first), so the rule for choosing is part of what a separator comes out as.
// The caller knows which vertices are queued; the storage of the others is never touched.
class GainQueue {
 public:
  static constexpr Index kFewestForBuckets = 500;
  static constexpr Index kLargestBoundForBuckets = 500;

  // No gain lies below -bound, or above both bound and `largest`.
  GainQueue(Arena& arena, Index vertices, Index bound, Index largest = 0)
      : bucketed_(vertices >= kFewestForBuckets && bound <= kLargestBoundForBuckets), lowest_(-bound), top_(-bound) {
    if (bucketed_) {
      nodes_ = arena.take<Node>(vertices);
      heads_ = arena.take(Offset{bound} + 1 + std::max(bound, largest), kNone);
    } else {
      heap_ = arena.take<Entry>(vertices);
      position_ = arena.take<Index>(vertices);
    }
  }

  bool empty() const { return size_ == 0; }

  void clear() {
    size_ = 0;
    if (bucketed_) std::fill(heads_.data(), &head(top_) + 1, kNone);
    top_ = lowest_;
  }

  Index top() {
    if (!bucketed_) return heap_[0].vertex;
    while (head(top_) == kNone) --top_;
    return head(top_);
  }

  Index pop() {
    const Index v = top();
    remove(v);
    return v;
  }

  void insert(Index v, Index gain) {
    if (bucketed_) {
      link(v, gain);
    } else {
      sift_up(size_, {gain, v});
    }
    ++size_;
  }

  void remove(Index v) {
    --size_;
    if (bucketed_) return unlink(v);
    if (position_[v] != size_) replace(position_[v], heap_[size_]);
  }

  // `change` is not 0.
  void add(Index v, Index change) {
    if (!bucketed_) return replace(position_[v], {heap_[position_[v]].gain + change, v});
    unlink(v);
    link(v, nodes_[v].gain + change);
  }

 private:
  static constexpr Index kNone = -1;

  struct Node {
    Index previous;
    Index next;
    Index gain;
  };
  struct Entry {
    Index gain;
    Index vertex;
  };

  Index& head(Index gain) { return heads_[gain - lowest_]; }

  void link(Index v, Index gain) {
    const Index next = std::exchange(head(gain), v);
    nodes_[v] = {kNone, next, gain};
    if (next != kNone) nodes_[next].previous = v;
    top_ = std::max(top_, gain);
  }

  void unlink(Index v) {
    const auto [previous, next, gain] = nodes_[v];
    (previous == kNone ? head(gain) : nodes_[previous].next) = next;
    if (next != kNone) nodes_[next].previous = previous;
  }

  void place(Index i, Entry entry) {
    heap_[i] = entry;
    position_[entry.vertex] = i;
  }

  void replace(Index i, Entry entry) { entry.gain > heap_[i].gain ? sift_up(i, entry) : sift_down(i, entry); }

  // A moving entry passes only strictly different gains, and of two equal children the left one rises.
  void sift_up(Index i, Entry entry) {
    for (Index parent; i > 0 && heap_[parent = (i - 1) / 2].gain < entry.gain; i = parent) place(i, heap_[parent]);
    place(i, entry);
  }

  void sift_down(Index i, Entry entry) {
    for (const Index size = size_; i < size / 2;) {
      Index child = 2 * i + 1;
      child += heap_[std::min(child + 1, size - 1)].gain > heap_[child].gain;
      if (heap_[child].gain <= entry.gain) break;
      place(i, heap_[child]);
      i = child;
    }
    place(i, entry);
  }

  bool bucketed_;
  Index size_ = 0;

  Index lowest_;
  Index top_;  // no bucket above this gain holds a vertex
  std::span<Node> nodes_;
  std::span<Index> heads_;

  std::span<Entry> heap_;
  std::span<Index> position_;
};

}  // namespace vost::nd
