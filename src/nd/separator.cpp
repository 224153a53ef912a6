// Balancing of a vertex separator, and its refinement by passes of Fiduccia-Mattheyses type.
#include "nd/separator.h"

#include <cstdlib>
#include <cstring>

namespace vost::nd {
namespace {

constexpr int kPasses = 8;

// How many moves a pass makes beyond the best separator it has met.
Index patience_for(const Options& options, Offset separator_size) {
  if (options.patient) return truncated(5.0 * separator_size);
  return options.compress ? std::min<Offset>(5 * separator_size, 400) : std::min<Offset>(2 * separator_size, 300);
}

// A move loses at most the weight of a vertex's neighbours. The largest such weight is needed only as far as it
// decides the queues' form, so neighbourhoods that cannot be too heavy for buckets are not summed.
std::array<GainQueue, 2> make_queues(Arena& arena, const Graph& graph) {
  Index bound = GainQueue::kLargestBoundForBuckets, heaviest = 1;
  if (graph.size >= GainQueue::kFewestForBuckets) {
    for (Index v = 0; v < graph.size; ++v) heaviest = std::max(heaviest, graph.weight[v]);
    const Index safe_degree = bound / heaviest;
    for (Index v = 0; v < graph.size && bound == GainQueue::kLargestBoundForBuckets; ++v) {
      if (graph.degree(v) <= safe_degree) continue;
      Index around = 0;
      for (Index u : graph.neighbours(v)) around += graph.weight[u];
      bound = std::max(bound, around);
    }
  }
  return {GainQueue(arena, graph.size, bound, heaviest), GainQueue(arena, graph.size, bound, heaviest)};
}

}  // namespace

Separator::Separator(Context& context, const Graph& graph, std::span<Side> side, SideWeights weights)
    : context_(context),
      graph_(graph),
      side_(side),
      weight_(weights),
      heaviest_side_(truncated(context.options.unbalance * static_cast<float>(graph.total_weight) * 0.5F)),
      boundary_(context.arena, graph.size),
      members_(context.arena.take<Member>(graph.size)),
      queues_(make_queues(context.arena, graph)),
      moves_(context.arena.take<Move>(graph.size)),
      pulled_(context.arena.take<Index>(2 * Offset{graph.size})),
      affected_(context.arena.take<Index>(graph.size)),
      near_(context.arena.take<Index>(graph.size)) {
  for (Index v = 0; v < graph.size; ++v) {
    const void* found = std::memchr(&side[v], kSeparator, graph.size - v);
    if (!found) break;
    v = static_cast<Index>(static_cast<const Side*>(found) - side.data());
    enter(v);
  }
}

// The neighbours on a side that `wanted` accepts. Gathering them first spares the callers an unpredictable branch.
template <class Wanted>
std::span<const Index> Separator::gather(Index v, std::span<Index> found, Wanted wanted) const {
  std::size_t count = 0;
  for (Index u : graph_.neighbours(v)) {
    found[count] = u;
    count += wanted(u, side_[u]);
  }
  return found.first(count);
}

// Returns the neighbours that were in the separator already.
std::span<const Index> Separator::enter(Index v) {
  std::uint64_t adjacent = 0;  // the weight on the left in the low half, that on the right in the high one
  const std::span<const Index> members = gather(v, near_, [&](Index u, Side side) {
    constexpr std::uint64_t kHalf[] = {1, std::uint64_t{1} << 32, 0};
    adjacent += graph_.weight[u] * kHalf[side];
    return side == kSeparator;
  });
  side_[v] = kSeparator;
  members_[v] = {{static_cast<Index>(adjacent), static_cast<Index>(adjacent >> 32)}, {}};
  boundary_.insert(v);
  return members;
}

void Separator::enqueue(Index v, Side to) {
  queues_[to].insert(v, gain(v, to));
  members_[v].queued[to] = true;
}

// The best vertex for this side leaves both queues.
Index Separator::dequeue(Side to) {
  const Index v = queues_[to].pop();
  if (members_[v].queued[opposite(to)]) queues_[opposite(to)].remove(v);
  members_[v].queued = {};
  return v;
}

void Separator::start_queues(std::initializer_list<Side> targets) {
  move_count_ = 0;
  pulled_count_ = 0;
  for (Side to : targets) queues_[to].clear();
  for (Index v : boundary_.vertices()) {
    members_[v].queued = {};
    for (Side to : targets) enqueue(v, to);
  }
}

void Separator::move(Index v, Side to) {
  const Side away = opposite(to);
  const Index weight = graph_.weight[v];
  moves_[move_count_++] = {v, pulled_count_};
  boundary_.remove(v);
  side_[v] = to;
  weight_[to] += weight;
  weight_[kSeparator] -= weight;
  for (Index u : gather(v, affected_, [&](Index, Side side) { return side != to; })) {
    if (side_[u] == kSeparator) {
      members_[u].adjacent[to] += weight;
      if (members_[u].queued[away]) queues_[away].add(u, -weight);
    } else {
      pull(u, to);
    }
  }
}

// v joins the separator from the side opposite `to`. For the rest of the pass it can only go on to `to`.
void Separator::pull(Index v, Side to) {
  const Side away = opposite(to);
  const Index weight = graph_.weight[v];
  pulled_[pulled_count_++] = v;
  weight_[away] -= weight;
  weight_[kSeparator] += weight;
  for (Index u : enter(v)) {
    members_[u].adjacent[away] -= weight;
    if (members_[u].queued[to]) queues_[to].add(u, weight);
  }
  if (locked_.empty() || !locked_[v]) enqueue(v, to);
}

void Separator::undo_last_move() {
  const auto shift_weight = [&](Side side, Index weight, std::span<const Index> members) {
    weight_[side] += weight;
    weight_[kSeparator] -= weight;
    for (Index u : members) members_[u].adjacent[side] += weight;
  };
  const auto [v, first_pulled] = moves_[--move_count_];
  const Side to = side_[v];
  shift_weight(to, -graph_.weight[v], enter(v));
  for (Index u : pulled_.subspan(first_pulled, pulled_count_ - first_pulled)) {
    side_[u] = opposite(to);
    boundary_.remove(u);
    shift_weight(opposite(to), graph_.weight[u], gather(u, near_, [](Index, Side side) { return side == kSeparator; }));
  }
  pulled_count_ = first_pulled;
}

// Moves towards choose() until that gives kSeparator or patience runs out, then returns to the lightest separator
// met, the best balanced among equals. True if that is lighter than the first.
template <class Choose, class Report>
bool Separator::run_pass(Choose&& choose, Report&& report) {
  const Index patience = patience_for(context_.options, boundary_.size());
  const Index initial_weight = weight_[kSeparator];
  Best best{initial_weight, std::abs(weight_[kLeft] - weight_[kRight]), 0};
  for (Side to; (to = choose()) != kSeparator;) {
    const Index v = dequeue(to);
    const Index won = gain(v, to);
    const Index weight = weight_[kSeparator] - won;
    const Index imbalance = std::abs(weight_[to] + graph_.weight[v] - weight_[opposite(to)] + (graph_.weight[v] - won));
    if (weight < best.weight || (weight == best.weight && imbalance < best.imbalance)) {
      best = {weight, imbalance, move_count_ + 1};
    } else if (move_count_ - best.moves >= patience) {
      break;
    }
    move(v, to);
    if (!locked_.empty()) locked_[v] = true;
    if (context_.reports(kReportMoves)) report(v, to, won, patience);
  }

  while (move_count_ > best.moves) undo_last_move();
  if (context_.reports(kReportPasses)) {
    std::printf("\tMinimum sep: %6d at %5d, PWGTS: [%6d %6d], NBND: %6d\n", best.weight, best.moves - 1, weight_[kLeft],
                weight_[kRight], boundary_.size());
  }
  return best.weight < initial_weight;
}

// Passes alternate between the sides and are judged in pairs.
void Separator::refine_one_sided() {
  report_start("Partitions-N1", "");
  Side to = lighter_side();
  for (int pass = 0; pass < kPasses; ++pass, to = opposite(to)) {
    start_queues({to});
    const bool improved = run_pass([&] { return !queues_[to].empty() && fits(to) ? to : kSeparator; },
                                   [&](Index v, Side, Index won, Index patience) {
                                     std::printf("Moved %6d to %3d, Gain: %5d [%5d] \t[%5d %5d %5d] [%3d %2d]\n", v, to,
                                                 won, graph_.weight[v], weight_[kLeft], weight_[kRight],
                                                 weight_[kSeparator], move_count_ - 1, patience);
                                   });
    if (pass % 2 == 1 && !improved) return;
  }
}

// kSeparator if no move is possible.
Side Separator::choose_side(Choice choice, int pass) {
  const bool both_offer = !queues_[kLeft].empty() && !queues_[kRight].empty();
  if (choice == Choice::kByWeight && (!both_offer || weight_[kLeft] != weight_[kRight])) {
    return queues_[lighter_side()].empty() ? kSeparator : lighter_side();
  }
  if (!both_offer) {
    const Side to = queues_[kLeft].empty() ? kRight : kLeft;
    return !queues_[to].empty() && fits(to) ? to : kSeparator;
  }
  const Index left = gain(queues_[kLeft].top(), kLeft), right = gain(queues_[kRight].top(), kRight);
  const Side to = (left == right ? pass % 2 == 0 : left > right) ? kLeft : kRight;
  return choice == Choice::kByWeight || fits(to) ? to : opposite(to);
}

void Separator::refine_two_sided(Choice choice) {
  report_start("Partitions", "");
  Index rival_gain = 0, rival_weight = 0;  // of the other queue's best vertex, for the report
  const auto report = [&](Index v, Side to, Index won, Index) {
    std::printf("Moved %6d to %3d, Gain: %5d [%5d] [%4d %4d] \t[%5d %5d %5d]\n", v, to, won, rival_gain,
                graph_.weight[v], rival_weight, weight_[kLeft], weight_[kRight], weight_[kSeparator]);
  };
  const auto note_rival = [&](Side side) {
    rival_gain = queues_[side].empty() ? 0 : gain(queues_[side].top(), side);
    rival_weight = queues_[side].empty() ? 0 : graph_.weight[queues_[side].top()];
  };

  const Arena::Scope scope(context_.arena);
  locked_ = context_.arena.take<bool>(graph_.size);
  for (int pass = 0; pass < kPasses; ++pass) {
    std::ranges::fill(locked_, false);
    start_queues({kLeft, kRight});
    const auto choose = [&] {
      const Side to = choose_side(choice, pass);
      if (to != kSeparator && context_.reports(kReportMoves)) note_rival(opposite(to));
      return to;
    };
    if (!run_pass(choose, report)) break;
  }
  locked_ = {};
}

// Moves towards the lighter side until it is the heavier, whatever that costs the separator.
void Separator::balance() {
  const Index imbalance = std::abs(weight_[kLeft] - weight_[kRight]);
  if (imbalance < truncated((weight_[kLeft] + weight_[kRight]) * (context_.options.unbalance - 1.0))) return;
  if (imbalance < 3 * Offset{graph_.total_weight} / graph_.size) return;

  report_start("Partitions", " [B]");
  const Side to = lighter_side(), away = opposite(to);
  start_queues({to});
  Index steps = 0;
  for (; !queues_[to].empty(); ++steps) {
    const Index v = dequeue(to);
    if (weight_[away] - members_[v].adjacent[away] < (weight_[kLeft] + weight_[kRight]) / 2) continue;
    const Index won = gain(v, to);
    move(v, to);
    if (context_.reports(kReportMoves)) {
      std::printf("Moved %6d to %3d, Gain: %3d, \t[%5d %5d %5d]\n", v, to, won, weight_[kLeft], weight_[kRight],
                  weight_[kSeparator]);
    }
    if (weight_[to] > weight_[away]) break;
  }
  if (context_.reports(kReportPasses)) {
    std::printf("\tBalanced sep: %6d at %4d, PWGTS: [%6d %6d], NBND: %6d\n", weight_[kSeparator], steps, weight_[kLeft],
                weight_[kRight], boundary_.size());
  }
}

void Separator::refine() {
  using enum Refinement;
  const Refinement type = context_.options.refinement;
  if (type == kNone) return;
  balance();
  if (type == kTwoSided || type == kTwoSidedThenOneSided) refine_two_sided(Choice::kByGain);
  if (type == kOneSided || type == kTwoSidedThenOneSided || type == kOneSidedThenTwoSided) refine_one_sided();
  if (type == kOneSidedThenTwoSided) refine_two_sided(Choice::kByGain);
  if (type == kEqualWeight) refine_two_sided(Choice::kByWeight);
}

void Separator::report_start(const char* title, const char* suffix) const {
  if (!context_.reports(kReportPasses)) return;
  std::printf("%s: [%6d %6d] Nv-Nb[%6d %6d]. ISep: %6d%s\n", title, weight_[kLeft], weight_[kRight], graph_.size,
              boundary_.size(), weight_[kSeparator], suffix);
}

}  // namespace vost::nd
