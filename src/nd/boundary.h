// The list of the vertices on a cut or in a separator. Its order decides ties in the refinements.
#pragma once

#include "nd/arena.h"

namespace vost::nd {

// Only the entries of listed vertices are ever read, so a boundary costs nothing for the rest of the graph.
class Boundary {
 public:
  Boundary(Arena& arena, Index vertices) : list_(arena.take<Index>(vertices)), position_(arena.take<Index>(vertices)) {}

  Index size() const { return size_; }
  std::span<const Index> vertices() const { return list_.first(size_); }

  void insert(Index v) {
    position_[v] = size_;
    list_[size_++] = v;
  }

  // The last vertex takes its place.
  void remove(Index v) {
    const Index last = list_[--size_];
    list_[position_[v]] = last;
    position_[last] = position_[v];
  }

 private:
  std::span<Index> list_;
  std::span<Index> position_;
  Index size_ = 0;
};

}  // namespace vost::nd
