// The exported entries of the nested-dissection engine.
#include <dlfcn.h>

#include <regex>

#include "common/capture.h"
#include "nd/entry_call.h"

namespace vost::test {
namespace {

using Order = std::vector<int>;
using Domains = std::vector<std::pair<int, int>>;

// The first slot, kInUse, is 0, so the call falls back on the defaults. These entries are given
// eight slots, without kMayCompress.
constexpr std::array<int, 8> kDefaultOptions{};

// Isolated vertices, a hub, groups of twins and a mesh.
TestGraph mixed_graph() {
  return side_by_side(side_by_side(random_graph(900, 700, 3), star_graph(300)),
                      side_by_side(blown_up(grid_graph(9, 9), 3), grid_graph(30, 30)));
}

// The order counted from 0, whatever the numbering of the call.
Order serial_order(TestGraph graph, const int* options, int base = 0) {
  for (int& entry : graph.xadj) entry += base;
  for (int& entry : graph.adjncy) entry += base;
  const TestGraph given = graph;
  const int n = graph.size();
  Order perm(n), iperm(n);
  METIS41PARALLELVOSTREL_NodeND(&n, graph.xadj.data(), graph.adjncy.data(), &base, options, perm.data(), iperm.data());
  EXPECT_TRUE(graph.xadj == given.xadj && graph.adjncy == given.adjncy) << "the caller's graph was changed";
  int mismatches = 0;
  for (int position = 0; position < n; ++position) {
    perm[position] -= base;
    // The range is tested first, so that a bad entry is counted and not used as an index. With
    // base 1, a perm[0] of 3 becomes 2, and iperm[2] has to be 1.
    mismatches += perm[position] < 0 || perm[position] >= n || iperm[perm[position]] != position + base;
  }
  EXPECT_EQ(mismatches, 0) << "perm and iperm are not inverse";
  EXPECT_TRUE(is_permutation_of_vertices(perm, n));
  return perm;
}

// Holding a function instead of a graph delays the building until the test runs. The name becomes
// part of the test's name, so it has to be unique and made of letters and digits.
struct Shape {
  const char* name;
  TestGraph (*make)();
};

const Shape kShapes[] = {
    {"Empty", [] { return TestGraph(0, {}); }},
    {"OneVertex", [] { return TestGraph(1, {}); }},
    {"JustAboveALeaf", [] { return grid_graph(201); }},
    {"Grid2d", [] { return grid_graph(190, 170); }},
    {"Grid3d", [] { return grid_graph(22, 23, 24); }},
    {"LongPath", [] { return grid_graph(100001); }},
    {"TwoEqualGrids", [] { return side_by_side(grid_graph(40, 40), grid_graph(40, 40)); }},
    {"Star", [] { return star_graph(20000); }},
    {"Edgeless", [] { return TestGraph(20000, {}); }},
    {"Clique", [] { return clique_graph(300); }},
    {"Twins", [] { return blown_up(grid_graph(80, 80), 3); }},
    {"Mixed", mixed_graph},
};

class EveryShape : public testing::TestWithParam<Shape> {};
INSTANTIATE_TEST_SUITE_P(Dissection, EveryShape, testing::ValuesIn(kShapes),
                         [](auto& info) { return info.param.name; });

TEST_P(EveryShape, HasOneOrderForAllDomainCountsTeamsAndNumberings) {
  const TestGraph graph = GetParam().make();
  const Dissected whole = EntryCall{.domains = 0}(graph);
  // Asking for no domains still gives one that spans all vertices; only the empty graph has none.
  EXPECT_EQ(whole.domains, graph.size() == 0 ? Domains{} : (Domains{{0, graph.size() - 1}}));
  for (EntryCall call : {EntryCall{.domains = 3, .base = 1, .threads = 3}, EntryCall{.domains = 200, .threads = 8}}) {
    const Dissected dissected = call(graph);
    // Neither the number of domains, the numbering nor the team may show in the order; only the
    // list of domains may differ between the calls.
    EXPECT_EQ(dissected.perm, whole.perm);
    expect_sound_domains(graph, dissected);
  }
}

TEST(Dissection, ListsTheDomainsThatTheGraphIsLargeEnoughFor) {
  // With the leaf size of 200, a graph of 200 vertices stays whole though 8 domains are asked for,
  // and one more vertex splits it in two.
  EXPECT_EQ(EntryCall{.domains = 8}(grid_graph(200)).domains, (Domains{{0, 199}}));
  EXPECT_EQ(EntryCall{.domains = 8}(grid_graph(201)).domains.size(), 2U);
  // The number asked for is rounded up to a power of two, 5 to 8 here, and the next line shows the
  // ceiling of 128.
  EXPECT_EQ(EntryCall{.domains = 5}(grid_graph(60, 60)).domains.size(), 8U);
  EXPECT_EQ(EntryCall{.domains = 1000}(grid_graph(60000)).domains.size(), 128U);
  // Two components need no separator between them, so the second domain starts right behind the
  // first, at 400.
  EXPECT_EQ(EntryCall{.domains = 2}(side_by_side(grid_graph(20, 20), grid_graph(20, 20))).domains,
            (Domains{{0, 399}, {400, 799}}));
}

TEST(Dissection, EveryOptionGivesASoundOrderWithLittleFill) {
  std::vector<EntryCall> calls;
  // The base of the calls below. Each changes one or two settings, so a failure, traced by its
  // index in calls, points at the setting.
  const EntryCall plain{.threads = 2};
  for (int type : {1, 2, 4, 23}) calls.push_back(plain.with(kCoarsening, type));
  for (int type : {1, 3, 4, 5}) calls.push_back(plain.with(kRefinement, type));
  for (int flags : {0, 2, 3}) calls.push_back(plain.with(kFlags, flags));
  for (int flags : {0, 1}) calls.push_back(plain.with(kFlags, flags).with(kTries, 3));
  calls.push_back(plain.with(kMayCompress, 0));
  for (int leaf_size : {-1, 1, 20}) calls.push_back({.threads = 2, .leaf_size = leaf_size});
  calls.push_back({.unbalance = 1.4F});

  for (const TestGraph& graph : {mixed_graph(), blown_up(grid_graph(35, 35), 2), grid_graph(13, 13, 13)}) {
    const auto usual_fill = factor_entries(graph, plain(graph).perm);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i << " on " << graph.size() << " vertices");
      const Dissected dissected = calls[i](graph);
      expect_sound_domains(graph, dissected);
      EXPECT_LT(factor_entries(graph, dissected.perm), 1.5 * usual_fill);
    }
    // These two refinement types have to give more fill than the usual order, which shows that the
    // slot has an effect; the domains must be sound all the same.
    for (int unrefined : {0, 15}) {
      const Dissected dissected = plain.with(kRefinement, unrefined)(graph);
      expect_sound_domains(graph, dissected);
      EXPECT_GT(factor_entries(graph, dissected.perm), usual_fill);
    }
  }
}

TEST(Dissection, OptionsThatMeanTheDefaultsGiveTheDefaultOrder) {
  const TestGraph graph = mixed_graph();
  const Order usual = EntryCall{}(graph).perm;
  // Coarsening type 9 must go unread while kInUse is 0. The other calls set values that have to
  // lead to the same order as the defaults.
  for (EntryCall call : {EntryCall{}.with(kInUse, 0).with(kCoarsening, 9), EntryCall{}.with(kInitial, 2),
                         EntryCall{}.with(kPruning, 20), EntryCall{}.with(kTries, 0)}) {
    EXPECT_EQ(call(graph).perm, usual);
  }

  const int n = graph.size(), base = 0, domains = 1;
  Order perm(n), iperm(n);
  int ddist[2], count, error;
  METIS41PARALLELVOSTREL_NodeND_vostrel(&n, graph.xadj.data(), graph.adjncy.data(), &base, kDefaultOptions.data(),
                                        perm.data(), iperm.data(), &domains, ddist, &count, &error);
  EXPECT_EQ(perm, usual);
  // This base hides the outer one. The serial entry has to agree with the parallel one in both
  // numberings.
  for (int base : {0, 1}) EXPECT_EQ(serial_order(graph, kDefaultOptions.data(), base), usual) << base;
}

// Callers may rely on an order staying what it is, and any changed tie rule changes it. The sums are those of a plain
// implementation of the same algorithms, without this one's shortcuts.
TEST(Dissection, GivesTheKnownOrders) {
  const TestGraph mixed = mixed_graph(), cube = grid_graph(17, 18, 19), twins = blown_up(grid_graph(40, 40), 3);
  const auto checksum = [](const Dissected& dissected) {
    // The sum depends on the places of the vertices, not just on their set: 1, 2 gives 1000005 and
    // 2, 1 gives 2000007. Unsigned arithmetic wraps by definition, so the result is the same
    // everywhere.
    return std::accumulate(dissected.perm.begin(), dissected.perm.end(), 0U,
                           [](unsigned sum, int v) { return sum * 1000003U + v; });
  };
  const EntryCall plain;
  EXPECT_EQ(checksum(plain(mixed)), 449934681U);
  EXPECT_EQ(checksum(plain(cube)), 4005154527U);
  EXPECT_EQ(checksum(plain(twins)), 2481682310U);
  EXPECT_EQ(checksum(plain.with(kCoarsening, 2).with(kRefinement, 3).with(kTries, 2)(cube)), 3456480261U);
  EXPECT_EQ(checksum(EntryCall{.leaf_method = 0, .unbalance = 1.02F}.with(kCoarsening, 4).with(kRefinement, 5)(mixed)),
            1198122673U);
}

// On small dense graphs a two-sided pass pulls in more vertices than there are, and bisections leave graphs whole.
TEST(Dissection, TakesSmallDenseGraphsApartCompletely) {
  for (int refinement : {2, 5}) {
    // A leaf size of 0 keeps these graphs, all below 20 vertices, from being ordered whole as a
    // single leaf.
    const EntryCall call = EntryCall{.leaf_size = 0}.with(kRefinement, refinement);
    for (int n = 2; n < 20; ++n) {
      for (unsigned seed = 0; seed < 5; ++seed) {
        // 4 * n is the number of draws, not of edges: loops and repeats drop out, and the smallest
        // graphs come out nearly complete.
        const TestGraph graph = random_graph(n, 4 * n, seed);
        expect_sound_domains(graph, call(graph));
      }
    }
  }
}

TEST(Dissection, KeepsTwinsTogetherUnlessCompressionIsOff) {
  const TestGraph graph = blown_up(grid_graph(25, 25), 2);
  const auto parted_twins = [&](const EntryCall& call) {
    const Order perm = call(graph).perm;
    int parted = 0;
    // Twins are 2m and 2m + 1, so halving gives both the same number. The order 4, 5, 1, 0 parts
    // none, while 4, 1, 5, 0 counts two.
    for (int k = 0; k < graph.size(); k += 2) parted += perm[k] / 2 != perm[k + 1] / 2;
    return parted;
  };
  EXPECT_EQ(parted_twins({}), 0);
  EXPECT_GT(parted_twins(EntryCall{}.with(kMayCompress, 0)), 0);
  EXPECT_GT(parted_twins(EntryCall{}.with(kFlags, 0)), 0);
}

TEST(Dissection, OrdersLeavesByTheMethodAskedFor) {
  // Four vertices are below the leaf size, so the leaf method orders the whole path: first its
  // ends, 3 and 0, then the middle.
  EXPECT_EQ(EntryCall{}(grid_graph(4)).perm, (Order{3, 0, 2, 1}));

  // Compression is off because the two vertices of grid_graph(2) are twins and could be merged.
  // The expected orders are easier to follow from the end, where the visit starts.
  const EntryCall reversed = EntryCall{.leaf_method = 0}.with(kMayCompress, 0);
  EXPECT_EQ(reversed({3, {}}).perm, (Order{0, 1, 2}));
  // Read backwards, the visit takes the isolated vertex 3 first and then the path from 0 to 2.
  EXPECT_EQ(reversed({4, {{0, 1}, {1, 2}}}).perm, (Order{2, 1, 0, 3}));
  // The second component starts at its lowest vertex, and three equal neighbours a, b, c are visited as b, c, a.
  EXPECT_EQ(reversed(side_by_side(grid_graph(2), star_graph(4))).perm, (Order{3, 5, 4, 2, 1, 0}));
}

TEST(Dissection, ByComponentsMakesOneDomainAndKeepsComponentsApart) {
  TestGraph graph = grid_graph(10, 10);
  // Three doublings make 8 copies of the 100-vertex grid, 800 vertices in all.
  for (int copies = 1; copies < 8; copies *= 2) graph = side_by_side(graph, graph);
  Edges interleaved = graph.edges();
  // Vertex v % 100 of copy v / 100 gets a number whose remainder by 8 is the copy: 305 becomes 5 *
  // 8 + 3 = 43. Neighbouring numbers thus belong to different components.
  for (auto& [v, u] : interleaved) v = v % 100 * 8 + v / 100, u = u % 100 * 8 + u / 100;

  const Dissected dissected = EntryCall{}.with(kFlags, 2)({800, interleaved});
  EXPECT_EQ(dissected.domains, (Domains{{0, 799}}));
  // k / 100 * 100 is the first position of the block of k, 200 for k = 257. Each block of 100
  // positions has to hold a single copy.
  for (int k = 0; k < 800; ++k) ASSERT_EQ(dissected.perm[k] % 8, dissected.perm[k / 100 * 100] % 8) << k;
}

TEST(Dissection, SerialEntryPrunesDenseVerticesToTheEnd) {
  Edges edges = grid_graph(30, 30).edges();
  // Vertices 5 and 7 become neighbours of all the others; TestGraph drops the loops and the edges
  // the grid already has.
  for (int v = 0; v < 900; ++v) edges.insert(edges.end(), {{5, v}, {7, v}});
  const std::array options{1, 3, 1, 2, 0, 1, 200, 1};
  const Order perm = serial_order({900, edges}, options.data());
  EXPECT_EQ(Order(perm.end() - 2, perm.end()), (Order{7, 5}));
  // Edgeless graphs have an average degree of zero, and one has no vertices at all. Here the
  // checks inside serial_order are the test.
  for (int n : {0, 1, 2, 300}) serial_order({n, {}}, options.data());
}

TEST(Dissection, PrintsTheReportsAskedForAndOrdersTheSame) {
  const TestGraph graph = grid_graph(15, 15);
  const Order quiet = EntryCall{}(graph).perm;
  // Each bit goes with a pattern for the output. Bit 0 demands silence, and patterns without a
  // closing $ describe only the beginning. The 225 and 840 are the vertices and entries of the 15
  // by 15 grid.
  const std::pair<int, const char*> reports[] = {
      {0, "^$"},
      {1, "^\nTiming Information -{49}\n Multilevel: \t\t +\\d\\.\\d{3}\n[^*]*AUX3: \t\t   0\\.000\n\\*{68}\n$"},
      {4, "^   225     840 \\[40\\] \\[7 225\\]\n   113 "},
      {8, "^Partitions: \\[[ \\d]{13}\\] Nv-Nb\\[[ \\d]{13}\\]\\. ISep: [ \\d]{6}\n\tMinimum sep: [^]*Partitions-N1: "},
      {16, "^Initial Cut: \\d+\n$"},
      {32, "^Moved [ \\d]{6} to   [01], Gain: "},
      {128, "^Nvtxs:    225, \\[[ \\d]{13}     1[45]\\]\n$"},
  };
  for (auto [bit, pattern] : reports) {
    const Printed printed = capture([&, bit = bit] { EXPECT_EQ(EntryCall{}.with(kDebug, bit)(graph).perm, quiet); });
    EXPECT_TRUE(std::regex_search(printed.out, std::regex(pattern))) << bit << ":\n" << printed.out;
  }
}

TEST(Dissection, IsExportedInEverySpelling) {
  const auto expect_spellings = [](auto* entry, const std::string& lower, std::vector<std::string> names) {
    names.insert(names.end(), {lower, lower + "_", lower + "__"});
    for (const std::string& name : names) {
      // Equal addresses mean that each spelling is the same function and not a wrapper. A name
      // that is not exported gives null and fails too.
      EXPECT_EQ(dlsym(RTLD_DEFAULT, name.c_str()), reinterpret_cast<void*>(entry)) << name;
    }
  };
  expect_spellings(METIS41PARALLELVOSTREL_NodeND_vostrel, "metis41parallelvostrel_nodend_vostrel",
                   {"METIS41PARALLELVOSTREL_NODEND_vostrel", "METIS41PARALLELVOSTREL_NODEND_VOSTREL"});
  expect_spellings(METIS41PARALLELVOSTREL_NodeND_vostrel_ord, "metis41parallelvostrel_nodend_vostrel_ord",
                   {"METIS41PARALLELVOSTREL_NODEND_vostrel_ord"});
  expect_spellings(METIS41PARALLELVOSTREL_NodeND, "metis41parallelvostrel_nodend", {"METIS41PARALLELVOSTREL_NODEND"});
}

TEST(DissectionDeathTest, StopsAtAnUnknownCoarseningType) {
  const auto call = [] {
    // A death test matches its pattern against stderr only, so whatever the child prints to stdout
    // is sent there.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    EntryCall{.threads = 2}.with(kCoarsening, 7)(grid_graph(40, 40));
  };
  EXPECT_EXIT(call(), testing::KilledBySignal(SIGABRT), "Error! Unknown CType: 7\n");
}

}  // namespace
}  // namespace vost::test
