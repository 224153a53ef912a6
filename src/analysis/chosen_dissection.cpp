// The front ends of the dissections: they turn the caller's options into those of the engine or of METIS.
#include "analysis/chosen_dissection.h"

#include <algorithm>
#include <bit>

#include "analysis/metis_dissection.h"
#include "analysis/streamline.h"
#include "nd/engine.h"

namespace vost {
namespace {

constexpr int kDeepestDomains = 30;
constexpr Index kDenseShare = 8;  // a graph is worth pruning if some vertex reaches one in so many of the others
constexpr Index kDensePruneFactor = 200;  // vertices of 20 times the average degree are ordered last
constexpr Index kMostDomainsOfFallBack = 64;

// The caller's eight options.
enum Slot { kInUse, kCoarsening, kInitialSeparator, kRefinement, kDebug, kFlags, kPruneFactor, kSeparatorTries };

int levels_for(Index count) { return std::bit_width<unsigned>(std::max(count, 1) - 1); }

Index default_prune_factor(GraphView graph) {
  Index longest = 1;
  for (Index v = 0; v < graph.size(); ++v) longest = std::max(longest, graph.degree(v));
  return graph.size() / kDenseShare <= longest ? kDensePruneFactor : 0;
}

void require(bool supported) {
  if (!supported) throw Failure(ErrorCode::kReordering, kOrderingFailed);
}

nd::Options engine_options(GraphView graph, const AnalysisSettings& settings) {
  nd::Options options = nd::decode_options(settings.dissection_options);
  require(options.coarsening >= nd::Coarsening::kFirstFree && options.coarsening <= nd::Coarsening::kSortedHeavyEdge);
  if (settings.dissection_options[kInUse] == 0) options.prune_factor = default_prune_factor(graph);
  options.bisect_small_root = true;
  options.patient = true;
  options.leaf_method = nd::LeafMethod::kHaloMinimumDegree;
  return options;
}

metis::Options metis_options(GraphView graph, const AnalysisSettings& settings) {
  const auto& slots = settings.dissection_options;
  if (slots[kInUse] == 0) return {.prune_factor = default_prune_factor(graph)};

  metis::Options options{.refinement = slots[kRefinement],
                         .debug = slots[kDebug],
                         .prune_factor = slots[kPruneFactor],
                         .separator_tries = slots[kSeparatorTries]};
  if (slots[kCoarsening] == 1) options.coarsening = metis::kRandomMatching;
  if (slots[kCoarsening] == 2 || slots[kCoarsening] == 3) options.coarsening = metis::kSortedHeavyEdgeMatching;
  require(options.refinement == metis::kDefault || options.refinement == metis::kTwoSidedRefinement ||
          options.refinement == metis::kOneSidedRefinement);
  require(options.prune_factor >= metis::kDefault);
  require(options.separator_tries == metis::kDefault || options.separator_tries > 0);
  return options;
}

// The separators of the top `global_levels` are global, and so is what was pruned.
Order to_order(nd::Ordering ordering, int global_levels = 0) {
  Order order{std::move(ordering.perm)};
  for (const auto& [first, last] : ordering.domains) order.leaves.push_back({first, last + 1});
  for (const nd::TopSeparator& separator : ordering.separators) {
    const auto [first, last] = separator.positions;
    if (separator.depth() < global_levels) order.global_separators.push_back({first, last + 1});
  }
  if (ordering.pruned > 0) order.global_separators.push_back({order.size() - ordering.pruned, order.size()});
  return order;
}

// The default dissection, by the engine. If there are too few leaves for the parts, it settles for those of one part.
Order dissect_with_engine(GraphView graph, std::span<const Index> weights, const Settings& settings) {
  const nd::Options options = engine_options(graph, settings.analysis);
  const Index domains = requested_domains(settings), parts = settings.analysis.parts;
  nd::Ordering ordering = nd::nested_dissection(graph, options, domains, settings.threads, weights);
  const auto found = static_cast<Index>(ordering.domains.size());
  if (parts == 1 || found == domains) return to_order(std::move(ordering), levels_for(parts));

  const auto fewer = static_cast<Index>(
      std::bit_floor<unsigned>(std::clamp(std::min(found, domains / parts), 1, kMostDomainsOfFallBack)));
  return to_order(nd::nested_dissection(graph, options, fewer, settings.threads, weights));
}

Order dissect_as_chosen(GraphView graph, std::span<const Index> weights, const Settings& settings, Ledger& ledger) {
  const Index domains = requested_domains(settings);
  if (!is_tailored_dissection(settings.analysis)) {
    return to_order(nd::nested_dissection(graph, {}, std::min(domains, nd::kMostDomains), settings.threads));
  }
  if (settings.analysis.ordering == Ordering::kDissection) return dissect_with_engine(graph, weights, settings);
  return dissect_with_metis(graph, metis_options(graph, settings.analysis), levels_for(domains), settings.threads,
                            ledger);
}

}  // namespace

Index requested_domains(const Settings& settings) {
  const int for_threads = levels_for(settings.threads) + levels_for(settings.analysis.parts);
  return Index{1} << std::min(std::max(for_threads, settings.analysis.out_of_core_levels), kDeepestDomains);
}

bool is_tailored_dissection(const AnalysisSettings& settings) {
  return settings.ordering == Ordering::kMetis5Dissection ||
         (settings.ordering == Ordering::kDissection && !settings.parallel_dissection);
}

Order dissect(GraphView graph, std::span<const Index> weights, const Settings& settings, Ledger& ledger) {
  Order order;
  try {
    order = dissect_as_chosen(graph, weights, settings, ledger);
  } catch (const std::bad_alloc&) {
    // A dissection has one error code, whatever the cause, unless the caller tells a lack of memory apart.
    if (OrderingsReportMemory::active()) throw;
    throw Failure(ErrorCode::kReordering, kOrderingFailed);
  }
  if (is_tailored_dissection(settings.analysis)) streamline(order, graph, settings.threads, ledger);
  return order;
}

}  // namespace vost
