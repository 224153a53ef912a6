// Regroups an order. Every layout gives each position a label, and sorts the positions by it.
#include "analysis/arrangement.h"

#include <algorithm>
#include <bit>

#include "analysis/buckets.h"

namespace vost {
namespace {

void set_labels(Array<Index>& labels, Range range, Index label) {
  std::fill(labels.begin() + range.begin, labels.begin() + range.end, label);
}

// The positions by label, each label's in their present order, and where each label starts.
struct Labelled {
  Array<Index> start;
  // Holds the original columns, not positions, so it is already the new order (new to old).
  Array<Index> perm;

  // Reads the start of the following label, so an empty label gives an empty range, and `start`
  // needs one entry behind the last label.
  Range range_of(Index label) const { return {start[label], start[label + 1]}; }
};

Labelled sorted_by_label(const Order& order, const Array<Index>& labels, Index count, Ledger& ledger) {
  Labelled sorted;
  const auto positions = [&](auto emit) {
    // Labels must lie below `count`. Walking k upwards presents the columns of a label in their
    // present order, which keeps the fill-reducing order inside each range.
    for (Index k = 0; k < order.size(); ++k) emit(labels[k], order.perm[k]);
  };
  fill_buckets(count, positions, sorted.start, sorted.perm, ledger, Block::kOrderingWork);
  return sorted;
}

Arrangement with_ranges(Array<Index> perm, Offset leaves, Offset part_separators, Ledger& ledger) {
  const LedgerAllocator<Range> memory(ledger, Block::kOrderingWork);
  Arrangement arrangement{std::move(perm), LedgerVector<Range>(memory), LedgerVector<Range>(memory)};
  // Room for one range even without leaves, since arrange_on_one_level then puts a single range
  // in.
  arrangement.leaves.reserve(std::max(leaves, Offset{1}));
  arrangement.part_separators.reserve(part_separators);
  return arrangement;
}

// Part by part its leaves and then the separators between them; at the end the separators between the parts.
Arrangement arrange_by_parts(const Order& order, Index parts, Ledger& ledger) {
  const auto leaf_count = static_cast<Index>(order.leaves.size());
  // Four leaves in two parts get the labels 0, 1 and 3, 4, the separators of the parts 2 and 5,
  // and the global ones 6. With fewer leaves than parts, per_part would be 0, and leaf_label
  // divides by it.
  const Index per_part = leaf_count / parts;
  const auto leaf_label = [&](Index d) { return d + d / per_part; };
  const auto separator_label = [&](Index part) { return part * (per_part + 1) + per_part; };
  const Index global_label = leaf_count + parts;

  Array<Index> labels(ledger, Block::kOrderingWork, order.size(), separator_label(0));
  for (Index d = 0; d < leaf_count; ++d) {
    const Index next = d + 1 < leaf_count ? order.leaves[d + 1].begin : order.size();
    set_labels(labels, order.leaves[d], leaf_label(d));
    set_labels(labels, {order.leaves[d].end, next}, separator_label(d / per_part));
  }
  // Must follow the loop, which has given every gap behind a leaf to that leaf's part, global
  // separators included.
  for (const Range& separator : order.global_separators) set_labels(labels, separator, global_label);

  Labelled sorted = sorted_by_label(order, labels, global_label + 1, ledger);
  Arrangement result = with_ranges(std::move(sorted.perm), leaf_count, parts, ledger);
  for (Index d = 0; d < leaf_count; ++d) result.leaves.push_back(sorted.range_of(leaf_label(d)));
  for (Index part = 0; part < parts; ++part) result.part_separators.push_back(sorted.range_of(separator_label(part)));
  return result;
}

// Leaf d has the label 2 d + 1. Out of core, the separators before it stay there, with the label 2 d.
Arrangement arrange_on_one_level(const Order& order, const Settings& settings, const Index* flags, Ledger& ledger) {
  const Index n = order.size(), leading = n - settings.analysis.schur_size;
  const auto leaf_count = static_cast<Index>(order.leaves.size());
  const Index top_label = 2 * leaf_count, flagged_label = top_label + 1, schur_label = top_label + 2;
  const bool partial = settings.solve.partial != PartialSolve::kOff;

  Array<Index> labels(ledger, Block::kOrderingWork, n, top_label);
  for (Index d = 0; d < leaf_count; ++d) {
    set_labels(labels, order.leaves[d], 2 * d + 1);
    // Take leaves [0, 4) and [6, 9) of 10 columns. Out of core, columns 4 and 5 get label 2 and
    // stay between the leaves; otherwise they keep label 4 and move up behind both.
    if (d > 0 && settings.analysis.out_of_core()) {
      set_labels(labels, {order.leaves[d - 1].end, order.leaves[d].begin}, 2 * d);
    }
  }
  for (Index k = 0; k < n; ++k) {
    if (partial && flags[order.perm[k]] != 0) labels[k] = flagged_label;
    // Tested second, so that a Schur row that is also flagged stays with the Schur block.
    if (order.perm[k] >= leading) labels[k] = schur_label;
  }

  Labelled sorted = sorted_by_label(order, labels, schur_label + 1, ledger);
  Arrangement result = with_ranges(std::move(sorted.perm), leaf_count, 0, ledger);
  // The last bucket holds exactly the Schur rows, in the order of the ordering. Writing k at
  // position k restores their original order and loses none.
  for (Index k = leading; k < n; ++k) result.perm[k] = k;
  if (partial) result.flagged = n - sorted.start[flagged_label];
  for (Index d = 0; d < leaf_count; ++d) result.leaves.push_back(sorted.range_of(2 * d + 1));
  // A leaf can end up empty if all its columns were Schur rows, or if arrange took its only
  // column. One range then replaces them all, short of the last column or the Schur block: for n =
  // 10 it is [0, 9), with 3 Schur rows [0, 7).
  if (leaf_count == 0 || std::ranges::any_of(result.leaves, &Range::empty)) {
    result.leaves.assign(1, {0, std::min(leading, n - 1)});
  }
  return result;
}

}  // namespace

Arrangement arrange(Order order, const Settings& settings, const Index* flags, Ledger& ledger) {
  if (order.leaves.size() < 2 || settings.solve.partial != PartialSolve::kOff) order.leaves.clear();
  // Something must remain above the leaves.
  if (!order.leaves.empty() && order.leaves.back().end == order.size()) --order.leaves.back().end;

  if (!settings.analysis.by_parts) return arrange_on_one_level(order, settings, flags, ledger);
  // The number of parts is rounded up to a power of two, so 3 parts are laid out as 4.
  return arrange_by_parts(order, static_cast<Index>(std::bit_ceil<unsigned>(settings.analysis.parts)), ledger);
}

}  // namespace vost
