// The order in which the threshold kernels try a front's candidates: a panel at a time, those that fail set aside
// behind the others, and the whole sweep repeated while it takes pivots.
#pragma once

#include <algorithm>
#include <ranges>

#include "support/scalar.h"

namespace vost {

// Places among the leading rows and columns of a front, which only move among themselves:
//   [0, eliminated)             hold the factor;
//   [panel, end)                the panel, whose pivots so far are [panel, eliminated);
//   [end, untried_end)          the candidates that the sweep has not tried yet;
//   [untried_end, candidates)   those that failed in it.
struct CandidateRanges {
  Index candidates = 0;
  Index width = 1;
  Index eliminated = 0;
  Index panel = 0;
  Index end = 0;
  Index untried_end = 0;

  // Makes candidate r, which lies beyond the panel, the panel's last one; returns its place. One that had failed
  // leaves the failed ones first, so that each range keeps what it held.
  template <class Swap>
  Index admit(Index r, Swap&& swap) {
    if (r >= untried_end) {
      swap(untried_end, r);
      r = untried_end++;
    }
    swap(end, r);
    return end++;
  }
};

// Takes pivots among the panel's candidates round and round: try(j) tests candidate j and takes it if it passes, and
// settled(j) says that it failed with the pivots as they are. A candidate that fails is tried again only once the
// others have had their turn, and a round that takes nothing ends the panel; where forced, take_best(j) then takes
// the best pivot that candidate j offers, and the rounds go on.
template <class Try, class TakeBest, class Settled>
void take_panel_pivots(const CandidateRanges& ranges, bool forced, Try&& try_pivot, TakeBest&& take_best,
                       Settled&& settled) {
  Index j = ranges.eliminated, failures = 0;
  while (ranges.eliminated < ranges.end) {
    if (failures >= ranges.end - ranges.eliminated) {
      if (!forced) return;
      take_best(ranges.eliminated);
      j = ranges.eliminated;
      failures = 0;
      continue;
    }
    if (j >= ranges.end || j < ranges.eliminated) j = ranges.eliminated;
    if (!settled(j) && try_pivot(j)) {
      failures = 0;
    } else {
      ++failures;
      ++j;
    }
  }
}

// A kernel offers factor_panel(forced), which takes pivots among the panel's candidates, update_trailing(), which
// brings the columns beyond the panel up to date with its pivots, swap_candidates(i, j), and settled(i), whether
// candidate i failed its test with the pivots as they are now. One sweep tries every candidate left; it tells whether
// it took any pivot.
template <class Kernel>
bool sweep_candidates(Kernel& kernel, CandidateRanges& ranges, bool forced) {
  const Index start = ranges.eliminated;
  ranges.untried_end = ranges.candidates;
  while (ranges.eliminated < ranges.untried_end) {
    // Candidates that failed with the pivots as they are would fail again, so the sweep leaves them where they are,
    // unless it is forced to take them.
    const auto untried = [&](Index i) { return !kernel.settled(i); };
    if (!forced && std::ranges::none_of(std::views::iota(ranges.eliminated, ranges.untried_end), untried)) {
      ranges.untried_end = ranges.eliminated;
      break;
    }
    ranges.panel = ranges.eliminated;
    ranges.end = std::min(ranges.eliminated + ranges.width, ranges.untried_end);
    kernel.factor_panel(forced);
    kernel.update_trailing();
    // Failures go behind the untried candidates. Every column is up to date now, so any interchange is allowed.
    for (Index i = ranges.end - 1; i >= ranges.eliminated; --i) kernel.swap_candidates(i, --ranges.untried_end);
  }
  return ranges.eliminated > start;
}

// A candidate that fails may pass once others have been eliminated, so sweeps are repeated until one takes nothing;
// where the elimination is forced, a last sweep then takes every candidate left.
template <class Kernel>
void eliminate_candidates(Kernel& kernel, CandidateRanges& ranges, bool force) {
  while (sweep_candidates(kernel, ranges, false)) {
  }
  if (force) sweep_candidates(kernel, ranges, true);
}

}  // namespace vost
