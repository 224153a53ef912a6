// A call of the engine's general entry, with everything counted from 0 on the test's side.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <array>

#include "nd/graphs.h"
#include "vostrel/nd.h"

namespace vost::test {

// The values are the indices into the options array, so their order matters. kMayCompress is the
// ninth slot.
enum OptionSlot { kInUse, kCoarsening, kInitial, kRefinement, kDebug, kFlags, kPruning, kTries, kMayCompress };

// Both members are counted from 0 whatever the base of the call. A domain is its first and last
// position, both included.
struct Dissected {
  std::vector<int> perm;
  std::vector<std::pair<int, int>> domains;
};

// An aggregate, so a test names just the fields it changes, in the order declared here. with()
// returns a changed copy, which lets calls be chained and a shared plain call stay as it is.
struct EntryCall {
  std::array<int, 9> options{1, 3, 1, 2, 0, 1, 0, 1, 1};
  int domains = 4;
  int base = 0;
  int threads = 1;
  int leaf_method = 1;
  int leaf_size = 200;
  float unbalance = 1.1F;

  EntryCall with(OptionSlot slot, int value) const {
    EntryCall changed = *this;
    changed.options[slot] = value;
    return changed;
  }

  Dissected operator()(TestGraph graph) const {
    for (int& entry : graph.xadj) entry += base;
    for (int& entry : graph.adjncy) entry += base;
    const TestGraph given = graph;
    const int n = graph.size(), host_threads = omp_get_max_threads();
    // The entry may return more domains than asked for, up to the next power of two and at most
    // 128: 5 needs 8 slots, 200 needs 128. Starting error at -1 exposes a call that never sets it.
    int slots = 1, count = -1, error = -1;
    while (slots < std::min(domains, 128)) slots *= 2;
    std::vector<int> perm(n), iperm(n), ddist(2 * slots);
    omp_set_num_threads(threads);
    const int result = METIS41PARALLELVOSTREL_NodeND_vostrel_ord(
        &n, graph.xadj.data(), graph.adjncy.data(), &base, options.data(), perm.data(), iperm.data(), &domains,
        ddist.data(), &count, &leaf_method, &leaf_size, &error, &unbalance);
    // The thread count outlives the call, so the former one is put back for the tests that follow.
    omp_set_num_threads(host_threads);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(graph.xadj == given.xadj && graph.adjncy == given.adjncy) << "the caller's graph was changed";

    Dissected dissected;
    int mismatches = 0;
    for (int position = 0; position < n; ++position) {
      dissected.perm.push_back(perm[position] - base);
      // at() throws on an entry out of range, where plain indexing would read outside iperm.
      mismatches += iperm.at(perm[position] - base) != position + base;
    }
    EXPECT_EQ(mismatches, 0) << "perm and iperm are not inverse";
    for (int d = 0; d < count; ++d) dissected.domains.emplace_back(ddist.at(2 * d) - base, ddist.at(2 * d + 1) - base);
    return dissected;
  }
};

// The domains are in order and apart, and every edge that leaves one goes to a separator above it.
inline void expect_sound_domains(const TestGraph& graph, const Dissected& dissected) {
  const int n = graph.size();
  // domain_at holds the first position of the domain around each position, and -1 for a
  // separator's.
  std::vector<int> position(n), domain_at(n, -1);
  for (int k = 0; k < n; ++k) position[dissected.perm[k]] = k;
  int previous_last = -1;
  for (auto [first, last] : dissected.domains) {
    ASSERT_TRUE(previous_last < first && first <= last && last < n) << first << ".." << last;
    std::fill(&domain_at[first], &domain_at[last] + 1, first);
    previous_last = last;
  }
  for (auto [v, u] : graph.edges()) {
    const auto [early, late] = std::minmax(position[v], position[u]);
    // With a domain at 10..19, an edge from 12 may end at 15 or at a later separator, but not in a
    // later domain. A separator placed before a neighbour in a domain fails as well.
    ASSERT_TRUE(domain_at[late] == -1 || domain_at[late] == domain_at[early]) << v << "-" << u;
  }
}

}  // namespace vost::test
