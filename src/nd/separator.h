// A vertex separator under refinement. Every refiner makes the same kind of move: a separator vertex goes to one
// side, and its neighbours on the opposite side are pulled into the separator.
#pragma once

#include "nd/boundary.h"
#include "nd/context.h"
#include "nd/gain_queue.h"
#include "nd/graph.h"
#include "nd/side.h"

namespace vost::nd {

// Works on the caller's sides, in arena memory. Apart from finding the separator once, it visits only its surroundings.
class Separator {
 public:
  Separator(Context& context, const Graph& graph, std::span<Side> side, SideWeights weights);

  // What the options ask for on every level.
  void refine();

  // How a two-sided pass chooses the side of its next move.
  enum class Choice { kByGain, kByWeight };
  void refine_two_sided(Choice choice);

  const SideWeights& weights() const { return weight_; }
  std::span<const Index> vertices() const { return boundary_.vertices(); }

 private:
  // Known only while a vertex is in the separator.
  struct Member {
    std::array<Index, 2> adjacent;  // the weight of its neighbours on either side
    std::array<bool, 2> queued;
  };

  struct Move {
    Index vertex;
    Offset first_pulled;
  };

  // The best separator that a pass has met, and how many moves lead to it.
  struct Best {
    Index weight;
    Index imbalance;
    Index moves;
  };

  Index gain(Index v, Side to) const { return graph_.weight[v] - members_[v].adjacent[opposite(to)]; }
  Side lighter_side() const { return weight_[kLeft] < weight_[kRight] ? kLeft : kRight; }
  bool fits(Side to) { return weight_[to] + graph_.weight[queues_[to].top()] <= heaviest_side_; }

  template <class Wanted>
  std::span<const Index> gather(Index v, std::span<Index> found, Wanted wanted) const;
  std::span<const Index> enter(Index v);
  void enqueue(Index v, Side to);
  Index dequeue(Side to);
  void start_queues(std::initializer_list<Side> targets);
  void move(Index v, Side to);
  void pull(Index v, Side to);
  void undo_last_move();

  template <class Choose, class Report>
  bool run_pass(Choose&& choose, Report&& report);
  Side choose_side(Choice choice, int pass);
  void refine_one_sided();
  void balance();
  void report_start(const char* title, const char* suffix) const;

  Context& context_;
  const Graph graph_;
  std::span<Side> side_;
  SideWeights weight_;
  Index heaviest_side_;
  Boundary boundary_;
  std::span<Member> members_;
  std::array<GainQueue, 2> queues_;  // by the gain of a move to kLeft and to kRight

  std::span<Move> moves_;
  Index move_count_ = 0;
  std::span<Index> pulled_;  // a pass can pull a vertex twice: before it has moved, and after
  Offset pulled_count_ = 0;
  std::span<bool> locked_;  // moved in this pass; only two-sided passes can meet such a vertex again

  std::span<Index> affected_;  // scratch: neighbours of the vertex that moves
  std::span<Index> near_;      // scratch: neighbours of one that enters or leaves the separator
};

}  // namespace vost::nd
