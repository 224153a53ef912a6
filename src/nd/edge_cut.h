// A bisection that cuts edges, from which the coarsest graph gets its first separator.
#pragma once

#include "nd/boundary.h"
#include "nd/context.h"
#include "nd/gain_queue.h"
#include "nd/graph.h"
#include "nd/side.h"

namespace vost::nd {

// Improves the sides it is given, kLeft and kRight, towards equal weights, or a left side of `left_target`, and a light
// cut. The graph has edge weights, as a coarse one does.
class EdgeCut {
 public:
  EdgeCut(Context& context, const Graph& graph, std::span<Side> side)
      : EdgeCut(context, graph, side, graph.total_weight / 2) {}
  EdgeCut(Context& context, const Graph& graph, std::span<Side> side, Index left_target);

  // Moves vertices from the heavy side to the light one, unless the weights are close enough.
  void balance();
  // Fiduccia-Mattheyses passes; the cut never grows.
  void refine();

  Index cut() const { return cut_; }
  bool is_cut(Index v) const { return edges_[v].external > 0; }

 private:
  // The weight of a vertex's edges to its own side and to the other.
  struct Edges {
    Index internal;
    Index external;
  };

  Index gain(Index v) const { return edges_[v].external - edges_[v].internal; }
  bool on_boundary(Index v) const { return is_cut(v) || edges_[v].internal == 0; }  // isolated vertices count
  Index left_excess() const { return weight_[kLeft] - target_[kLeft]; }
  bool is_balanced() const;

  template <class OnNeighbour>
  void flip(Index v, OnNeighbour&& on_neighbour);
  void requeue(GainQueue& queue, Index v, bool was_on_boundary, Index change) const;
  bool refine_pass(std::array<GainQueue, 2>& queues, std::span<Index> moves, Index allowed_excess);

  Context& context_;
  const Graph& graph_;
  std::span<Side> side_;
  std::span<Edges> edges_;
  std::span<bool> moved_;
  Boundary boundary_;
  std::array<Index, 2> target_;
  std::array<Index, 2> weight_{};
  Index cut_ = 0;
  Index gain_bound_ = 0;
};

}  // namespace vost::nd
