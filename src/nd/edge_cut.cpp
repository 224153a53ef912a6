// Balancing and refinement of an edge cut.
#include "nd/edge_cut.h"

#include <cstdlib>

namespace vost::nd {
namespace {

// Improves a given two-sided split by moving single vertices across it. The constructor sums each
// vertex's edge weight to either side, and flip keeps those sums, the side weights, the cut and
// the boundary in agreement, so the other methods change sides through flip alone. Balancing moves
// vertices one way towards the target weights, while refinement runs passes that may go through
// worse cuts and then return to the best one met. The result is left in the caller's side array.
constexpr int kPasses = 4;

}  // namespace

EdgeCut::EdgeCut(Context& context, const Graph& graph, std::span<Side> side, Index left_target)
    : context_(context),
      graph_(graph),
      side_(side),
      edges_(context.arena.take<Edges>(graph.size)),
      moved_(context.arena.take(graph.size, false)),
      boundary_(context.arena, graph.size),
      target_{left_target, graph.total_weight - left_target} {
  for (Index v = 0; v < graph.size; ++v) {
    Index all = 0, external = 0;
    for (Index j = graph.lists[v].begin; j < graph.lists[v].end; ++j) {
      all += graph.edge_weight[j];
      external += graph.edge_weight[j] * (side[graph.adjncy[j]] != side[v]);
    }
    edges_[v] = {all - external, external};
    weight_[side[v]] += graph.weight[v];
    cut_ += external;
    // No gain can leave the range from -gain_bound_ to gain_bound_, since a flip only shifts
    // weight between a vertex's two sums. The queues are sized by this.
    gain_bound_ = std::max(gain_bound_, all);
    if (on_boundary(v)) boundary_.insert(v);
  }
  // Each cut edge was counted from both of its ends.
  cut_ /= 2;
}

// Takes v to the other side, and tells on_neighbour(u, whether u was on the boundary, the change of its gain).
template <class OnNeighbour>
void EdgeCut::flip(Index v, OnNeighbour&& on_neighbour) {
  const auto relist = [&](Index u, bool was_on_boundary) {
    if (was_on_boundary != on_boundary(u)) was_on_boundary ? boundary_.remove(u) : boundary_.insert(u);
  };
  const bool was_on_boundary = on_boundary(v);
  const Side to = opposite(side_[v]);
  // Has to come before the swap below, which reverses the sign of v's gain.
  cut_ -= gain(v);
  weight_[side_[v]] -= graph_.weight[v];
  weight_[to] += graph_.weight[v];
  side_[v] = to;
  std::swap(edges_[v].internal, edges_[v].external);
  relist(v, was_on_boundary);

  for (Index j = graph_.lists[v].begin; j < graph_.lists[v].end; ++j) {
    const Index u = graph_.adjncy[j];
    // For a neighbour, being cut stands for being on the boundary: it has at least this edge, so
    // with positive edge weights its two sums cannot both be zero.
    const bool was_cut = is_cut(u);
    // An edge of weight 3 to a u on the side v joins turns internal: external falls by 3, internal
    // grows by 3, and u's gain changes by -6.
    const Index outward = side_[u] == to ? -graph_.edge_weight[j] : graph_.edge_weight[j];
    edges_[u].external += outward;
    edges_[u].internal -= outward;
    relist(u, was_cut);
    on_neighbour(u, was_cut, 2 * outward);
  }
}

// Keeps a queue of boundary vertices in step with the boundary.
void EdgeCut::requeue(GainQueue& queue, Index v, bool was_on_boundary, Index change) const {
  // A vertex new to the boundary is not queued yet, so it enters with its full gain rather than a
  // change.
  if (!was_on_boundary) return queue.insert(v, gain(v));
  is_cut(v) ? queue.add(v, change) : queue.remove(v);
}

bool EdgeCut::is_balanced() const {
  // Within three average vertex weights counts as balanced: with total weight 1000 on 100
  // vertices, an excess of 29 passes and 30 does not.
  if (std::abs(left_excess()) < 3 * Offset{graph_.total_weight} / graph_.size) return true;
  const Side heavy = left_excess() > 0 ? kLeft : kRight;
  return weight_[heavy] < truncated(static_cast<float>(target_[heavy]) * context_.options.unbalance);
}

void EdgeCut::balance() {
  if (is_balanced()) return;
  const Index excess = std::abs(left_excess());
  const Side from = left_excess() < 0 ? kRight : kLeft, to = opposite(from);
  // A vertex heavier than the initial excess would take its side below the target. Moved vertices
  // fail the side test, so they do not return to the queue.
  const auto may_move = [&](Index v) { return side_[v] == from && graph_.weight[v] <= excess; };

  // Without a boundary the sides are whole components, and every vertex is a candidate.
  const bool from_boundary = boundary_.size() > 0;
  const Arena::Scope scope(context_.arena);
  GainQueue queue(context_.arena, graph_.size, gain_bound_);
  for (Index v = 0; v < graph_.size; ++v) {
    if (may_move(v) && (!from_boundary || on_boundary(v))) queue.insert(v, gain(v));
  }
  // Stops at the first top vertex that would push the lighter side over its target, even if a
  // lighter one waits behind it.
  while (!queue.empty() && weight_[to] + graph_.weight[queue.top()] <= target_[to]) {
    flip(queue.pop(), [&](Index u, bool was_on_boundary, Index change) {
      if (may_move(u)) from_boundary ? requeue(queue, u, was_on_boundary, change) : queue.add(u, change);
    });
  }
}

void EdgeCut::refine() {
  Arena& arena = context_.arena;
  const Arena::Scope scope(arena);
  std::array queues{GainQueue(arena, graph_.size, gain_bound_), GainQueue(arena, graph_.size, gain_bound_)};
  const std::span<Index> moves = arena.take<Index>(graph_.size);
  // Fixed for all passes: a starting excess of 5 with total weight 1000 on 100 vertices allows 5 +
  // 20 = 25.
  const Index allowed_excess = truncated(std::abs(left_excess()) + 2 * Offset{graph_.total_weight} / graph_.size);
  for (int pass = 0; pass < kPasses && refine_pass(queues, moves, allowed_excess); ++pass) continue;
}

// Moves vertices off the heavier side, each at most once, and keeps the best prefix. True if the cut fell.
bool EdgeCut::refine_pass(std::array<GainQueue, 2>& queues, std::span<Index> moves, Index allowed_excess) {
  // One percent of the vertices, within limits: 1000 vertices give 15, 5000 give 50.
  const Index patience = std::clamp(static_cast<Index>(graph_.size * 0.01), 15, 100);
  const Index initial_cut = cut_;
  Index best_cut = cut_, best_excess = std::abs(left_excess()), kept = 0, made = 0;
  for (GainQueue& queue : queues) queue.clear();
  for (Index v : boundary_.vertices()) queues[side_[v]].insert(v, gain(v));

  while (true) {
    const Side from = left_excess() > 0 ? kLeft : kRight;
    if (queues[from].empty()) break;
    const Index v = queues[from].pop();
    const Index cut = cut_ - gain(v);
    const Index excess = std::abs(left_excess() + (from == kLeft ? -graph_.weight[v] : graph_.weight[v]));
    // An equal cut counts only if it is strictly better balanced, which also ends ties. It needs
    // no test against the allowed excess, because best_excess starts within it.
    if ((cut < best_cut && excess <= allowed_excess) || (cut == best_cut && excess < best_excess)) {
      best_cut = cut;
      best_excess = excess;
      // Counts the move about to be made below, so kept is the length of the best prefix.
      kept = made + 1;
    } else if (made - kept >= patience) {
      break;
    }
    moves[made++] = v;
    moved_[v] = true;
    flip(v, [&](Index u, bool was_on_boundary, Index change) {
      if (!moved_[u]) requeue(queues[side_[u]], u, was_on_boundary, change);
    });
  }

  // Only the flags that were set are cleared, which leaves the table ready for the next pass.
  // Flipping a vertex again undoes its move, so going backwards restores cut, weights and boundary
  // as they were after the best prefix.
  for (Index v : moves.first(made)) moved_[v] = false;
  while (made > kept) flip(moves[--made], [](Index, bool, Index) {});
  // A pass that only improved the balance returns false, and so ends the refinement.
  return cut_ < initial_cut;
}

}  // namespace vost::nd
