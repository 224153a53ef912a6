// Breadth-first growing of one side, and its conversion into a separator.
#include "nd/initial_separator.h"

#include <bit>

#include "nd/edge_cut.h"

namespace vost::nd {
namespace {

// Stands in for a random number: growing starts, and restarts, at this rank among the untouched vertices.
constexpr Index kFixedDraw = 154320986;

// The vertices that the search has not reached. A graph of many components asks for one by rank over and over, so
// they are counted in a Fenwick tree, which learns of the touched ones only when it is asked.
class Untouched {
 public:
  Untouched(Arena& arena, Index size) : counts_(arena.take<Index>(Offset{size} + 1)) {
    for (Index i = 1; i <= size; ++i) counts_[i] = i & -i;
  }

  // `touched` extends the list given in the previous call.
  Index draw(std::span<const Index> touched) {
    const std::size_t size = counts_.size() - 1;
    for (; known_ < touched.size(); ++known_) {
      for (std::size_t i = touched[known_] + 1; i <= size; i += i & -i) --counts_[i];
    }
    auto rank = static_cast<Index>(kFixedDraw % (size - known_));
    std::size_t v = 0;
    for (std::size_t step = std::bit_floor(size); step > 0; step /= 2) {
      if (v + step <= size && counts_[v + step] <= rank) rank -= counts_[v += step];
    }
    return static_cast<Index>(v);
  }

 private:
  std::span<Index> counts_;
  std::size_t known_ = 0;
};

void grow_left_side(Context& context, const Graph& graph, std::span<Side> side) {
  const float unbalance = context.options.unbalance;
  const Index target = graph.total_weight - graph.total_weight / 2;
  const Index most_right = truncated(static_cast<float>(target) * unbalance);
  const Index least_right = truncated(1.0 / unbalance * target);

  const Arena::Scope scope(context.arena);
  const std::span<Index> queue = context.arena.take<Index>(graph.size);
  const std::span<bool> touched = context.arena.take(graph.size, false);
  Untouched untouched(context.arena, graph.size);
  Index queued = 0, right = graph.total_weight;
  const auto touch = [&](Index v) {
    if (!std::exchange(touched[v], true)) queue[queued++] = v;
  };

  std::ranges::fill(side, kRight);
  touch(untouched.draw({}));
  for (Index next = 0; next < queued;) {
    const Index v = queue[next++];
    if (right - graph.weight[v] < least_right) continue;
    side[v] = kLeft;
    right -= graph.weight[v];
    if (right <= most_right) return;
    for (Index u : graph.neighbours(v)) touch(u);
    if (next == queued && queued < graph.size) touch(untouched.draw(queue.first(queued)));
  }
}

}  // namespace

SideWeights initial_separator(Context& context, const Graph& graph, std::span<Side> side) {
  const Timed timed(context.times, Step::kInitial);
  grow_left_side(context, graph, side);

  const Arena::Scope scope(context.arena);
  EdgeCut edge_cut(context, graph, side);
  edge_cut.balance();
  edge_cut.refine();
  if (context.reports(kReportInitialCut)) std::printf("Initial Cut: %d\n", edge_cut.cut());

  SideWeights weights{};
  for (Index v = 0; v < graph.size; ++v) {
    if (edge_cut.is_cut(v)) side[v] = kSeparator;
    weights[side[v]] += graph.weight[v];
  }
  return weights;
}

}  // namespace vost::nd
