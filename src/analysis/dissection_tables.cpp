// Conversions around the dissection engine.
#include "analysis/dissection_tables.h"

#include <algorithm>

#include "analysis/buckets.h"

namespace vost {
namespace {

constexpr nd::TopSeparator kNotBisected{{-1, -1}, -1, -1, -1};

std::vector<Index> narrowed_from_zero(std::span<const std::int64_t> values) {
  std::vector<Index> result(values.size());
  // The subtraction comes before the range check, so a value one above the largest Index still
  // fits.
  std::ranges::transform(values, result.begin(), [](Offset value) { return checked_count<Index>(value - 1); });
  return result;
}

}  // namespace

FlaggedOrder flag_separators(const Order& order) {
  FlaggedOrder result{order.perm, inverse_of(order.perm)};
  for (Index k = 0; k < order.size(); ++k) {
    // Counting from 1 has to come before the negation, since 0 could not carry a sign.
    ++result.perm[k];
    ++result.iperm[k];
  }
  for (const Range& separator : order.global_separators) {
    for (Index k = separator.begin; k < separator.end; ++k) {
      result.perm[k] *= -1;
      // The lookup uses order.perm, as result.perm is already shifted and negated. For order.perm
      // = {2, 0, 1} with the separator at position 2, perm becomes {3, 1, -2} and iperm {2, -3,
      // 1}. Overlapping ranges would flip a sign back.
      result.iperm[order.perm[k]] *= -1;
    }
  }
  return result;
}

FlaggedOrder flag_separators_with_minus_n(const Order& order) {
  FlaggedOrder result = flag_separators(order);
  // A positive 1, which lies outside the global separators, is left alone.
  std::ranges::replace(result.perm, -1, -order.size());
  std::ranges::replace(result.iperm, -1, -order.size());
  return result;
}

DissectionTree dissection_tree(nd::GraphView graph, const nd::Options& options, int depth, int threads) {
  // A depth of 2 asks for 8 domains, which takes 1 + 2 + 4 = 7 bisections, one node for each.
  const Index domains = 2 << depth;
  nd::Ordering ordering = nd::nested_dissection(graph, options, domains, threads);
  DissectionTree tree{std::move(ordering.perm), std::vector(domains - 1, kNotBisected)};
  for (const nd::TopSeparator& separator : ordering.separators) tree.nodes[separator.node] = separator;
  return tree;
}

WideOrdering dissect_wide(std::span<const std::int64_t> xadj, std::span<const std::int64_t> adjncy,
                          const nd::Options& options, Index domains, int threads) {
  const nd::Ordering ordering =
      nd::nested_dissection({narrowed_from_zero(xadj), narrowed_from_zero(adjncy)}, options, domains, threads);
  // This order lists no global separators, so the call just adds 1 and negates nothing.
  const auto [perm, iperm] = flag_separators({ordering.perm});
  WideOrdering wide{{perm.begin(), perm.end()}, {iperm.begin(), iperm.end()}, {}};
  // Both ends are inclusive: positions 0 to 4 become the pair 1, 5.
  for (const auto& [first, last] : ordering.domains) wide.ddist.insert(wide.ddist.end(), {first + 1, last + 1});
  return wide;
}

}  // namespace vost
