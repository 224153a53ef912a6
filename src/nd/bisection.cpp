// The multilevel scheme as a recursion over the levels, whose storage comes and goes with the arena's scopes.
#include "nd/bisection.h"

#include "nd/coarsening.h"
#include "nd/initial_separator.h"
#include "nd/separator.h"

namespace vost::nd {
namespace {

constexpr Index kMostCoarseVertices = 100;
constexpr Index kFewestCoarseVertices = 40;

// The smallest graphs on which several separators are tried, if compressed and if not.
constexpr Index kFewestForFineTries = 1000;
constexpr Index kFewestForCoarseTries = 2000;

// When coarsening ends, and how heavy it may make a vertex.
struct Goal {
  Index size;
  Index max_weight;
};

Goal goal_for(const Graph& graph) {
  const Index size = std::clamp(graph.size / 8, kFewestCoarseVertices, kMostCoarseVertices);
  return {size, static_cast<Index>(1.5 * (graph.total_weight / size))};
}

struct Level {
  Graph graph;
  std::span<const Index> cmap;  // from the next finer graph
  std::span<Side> side;
  bool is_coarsest;
};

struct Result {
  SideWeights weights;
  std::vector<Index> separator;
};

void report_level(const Context& context, const Graph& graph, Goal goal) {
  if (!context.reports(kReportCoarsening)) return;
  std::printf("%6d %7d [%d] [%d %d]\n", graph.size, graph.entries, goal.size, goal.max_weight, graph.total_weight);
}

// Coarsening also ends when it stops paying, and when hardly any edges are left.
Level coarsen(Context& context, const Graph& fine, int level, Goal goal) {
  const Timed timed(context.times, Step::kCoarsen);
  report_level(context, fine, goal);
  const Matching matching = match(context, fine, level, goal.max_weight);
  const Graph coarse = contract(context, fine, matching);
  const bool is_coarsest =
      coarse.size <= goal.size || 0.9 * fine.size <= coarse.size || coarse.entries <= coarse.size / 2;
  if (is_coarsest) report_level(context, coarse, goal);
  return {coarse, matching.cmap, context.arena.take<Side>(coarse.size), is_coarsest};
}

void refine(Context& context, Separator& separator) {
  const Timed uncoarsening(context.times, Step::kUncoarsen), refining(context.times, Step::kRefine);
  separator.refine();
}

void project(Context& context, const Level& coarse, std::span<Side> side) {
  const Timed uncoarsening(context.times, Step::kUncoarsen), projecting(context.times, Step::kProject);
  std::ranges::transform(coarse.cmap, side.begin(), [from = coarse.side](Index c) { return from[c]; });
}

// Sets the sides of `graph` from a refined separator of the next coarser graph. The weights carry over unchanged.
SideWeights inherit_sides(Context& context, const Graph& graph, int level, Goal goal, std::span<Side> side) {
  const Arena::Scope scope(context.arena);
  const Level coarse = coarsen(context, graph, level, goal);
  const SideWeights weights = coarse.is_coarsest ? initial_separator(context, coarse.graph, coarse.side)
                                                 : inherit_sides(context, coarse.graph, level + 1, goal, coarse.side);
  Separator separator(context, coarse.graph, coarse.side, weights);
  if (coarse.is_coarsest) {
    const Timed timed(context.times, Step::kSeparate);
    separator.refine_two_sided(Separator::Choice::kByGain);
  }
  refine(context, separator);
  project(context, coarse, side);
  return separator.weights();
}

Result refine_sides(Context& context, const Graph& graph, std::span<Side> side, SideWeights weights) {
  const Arena::Scope scope(context.arena);
  Separator separator(context, graph, side, weights);
  refine(context, separator);
  return {separator.weights(), {separator.vertices().begin(), separator.vertices().end()}};
}

Result bisect_once(Context& context, const Graph& graph, int level, std::span<Side> side) {
  return refine_sides(context, graph, side, inherit_sides(context, graph, level, goal_for(graph), side));
}

// Nothing is random, so all tries find the same separator, and only a report makes it worth repeating them. The
// separator that is kept is listed afresh.
Result best_of_tries(Context& context, const Graph& graph, int level, std::span<Side> side) {
  const bool repeats = (context.options.debug & ~(kReportTimes | kReportSeparators)) != 0;
  Result result = bisect_once(context, graph, level, side);
  for (Index tries = 1; repeats && tries < context.options.separator_tries && !result.separator.empty(); ++tries) {
    bisect_once(context, graph, level, side);
  }
  std::ranges::sort(result.separator);
  return result;
}

// The tries share the first level of coarsening, which is held to the weight limit of a large graph.
SideWeights inherit_best_sides(Context& context, const Graph& graph, std::span<Side> side) {
  const Arena::Scope scope(context.arena);
  const Level coarse = coarsen(context, graph, 0, {graph.size - 1, goal_for(graph).max_weight});
  const SideWeights best = best_of_tries(context, coarse.graph, 1, coarse.side).weights;
  const SideWeights refined = refine_sides(context, coarse.graph, coarse.side, best).weights;
  project(context, coarse, side);
  return refined;
}

Result bisect_as_asked(Context& context, const Graph& graph, std::span<Side> side) {
  const Options& options = context.options;
  if (options.separator_tries == 1 || graph.size < (options.compress ? kFewestForFineTries : kFewestForCoarseTries)) {
    return bisect_once(context, graph, 0, side);
  }
  if (options.compress) return best_of_tries(context, graph, 0, side);
  return refine_sides(context, graph, side, inherit_best_sides(context, graph, side));
}

}  // namespace

std::vector<Index> find_separator(Context& context, const Graph& graph, std::span<Side> side) {
  auto [weights, separator] = bisect_as_asked(context, graph, side);
  if (context.reports(kReportSeparators)) {
    std::printf("Nvtxs: %6d, [%6d %6d %6d]\n", graph.size, weights[kLeft], weights[kRight], weights[kSeparator]);
  }
  return std::move(separator);
}

}  // namespace vost::nd
