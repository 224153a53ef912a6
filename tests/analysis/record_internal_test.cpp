// The analysis record against Boolean elimination, for every way in which it can come about.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "analysis/analyse.h"
#include "analysis/factor_pattern.h"
#include "analysis/graph.h"
#include "analysis/reference.h"
#include "analysis/streamline.h"
#include "common/generators.h"
#include "nd/engine.h"
#include "nd/graphs.h"

namespace vost::test {
namespace {

using Change = std::function<void(Settings&)>;

constexpr std::array kOrderings = {Ordering::kMinimumDegree, Ordering::kConstrainedMinimumDegree, Ordering::kDissection,
                                   Ordering::kMetis5Dissection, Ordering::kAmd};

// A matrix and its analysis, which has been checked.
class Analysed {
 public:
  // The checks run in the constructor, so making a temporary is already a complete test. They are
  // separate void methods because ASSERT macros return from the function they stand in; a failure
  // ends one check and the next still runs.
  Analysed(const TestMatrix& a, const Change& change, const std::vector<int>& caller_perm = {})
      : a_(a), stored_(a.stored()) {
    Settings settings;
    settings.type = static_cast<MatrixType>(a.mtype());
    settings.analysis.max_width = 6;
    // The change comes after the defaults, so it may override the type and the width as well.
    change(settings);
    StageTimes times;
    const CsrMatrix matrix{stored_.n, stored_.ia.data(), stored_.ja.data(), stored_.a.data()};
    record_ = analyse(settings, matrix, caller_perm.data(), ledger_, times);
    check_structure();
    check_entry_map();
    check_updates();
    check_domains();
  }

  // Gives the tests read access to the record itself.
  const Analysis* operator->() const { return &record_; }

  Index columns_in(SupernodeRange range) const {
    return record_.structure.first_column(range.end) - record_.structure.first_column(range.begin);
  }

 private:
  // The rows of one column of the factor, from its diagonal down. All columns of a supernode share
  // one row list, so the rows above the diagonal are skipped: in a supernode that starts at 4,
  // column 5 begins at place 1.
  std::set<int> rows_of(Index column) const {
    const Supernode node = record_.structure.supernode(record_.structure.snode[column]);
    std::set<int> rows;
    for (Index place = column - node.first; place < node.height(); ++place) {
      // Strictly ascending rows also rule out duplicates, which the set would hide. EXPECT is used
      // because ASSERT cannot return from a function with a result.
      EXPECT_TRUE(rows.empty() || node.rows[place] > *rows.rbegin());
      rows.insert(node.rows[place]);
    }
    return rows;
  }

  void check_structure() const {
    std::vector<int> rows, columns;
    for (Index k = 0; k < a_.n(); ++k) {
      // invp must be the inverse of the column order, since later checks find the place of a
      // variable through it.
      ASSERT_EQ(record_.invp[record_.input_column(k)], k);
      rows.push_back(record_.input_row(k));
      columns.push_back(record_.input_column(k));
    }
    const Matching matching = record_.settings.analysis.matching;
    const bool padded = matching == Matching::kProductPadded || matching == Matching::kConstrainedPadded;
    const Pattern pattern = eliminate(a_, rows, columns);
    for (Index k = 0; k < a_.n(); ++k) {
      // Padded matchings may store rows that elimination does not need, so the true pattern need
      // only be contained. Without padding the two must be equal.
      ASSERT_TRUE(padded ? std::ranges::includes(rows_of(k), pattern[k]) : rows_of(k) == pattern[k]) << "column " << k;
    }
    EXPECT_LE(record_.structure.max_width, record_.settings.analysis.max_width);
  }

  void check_entry_map() const {
    std::vector<int> row_of_entry, times_mapped(stored_.nnz());
    // Entries are stored by rows and ia counts from 1, so growing the list to ia[i + 1] - 1
    // appends i once for each entry of row i. With ia = {1, 3, 4} the list becomes 0, 0, 1.
    for (int i = 0; i < stored_.n; ++i) row_of_entry.resize(stored_.ia[i + 1] - 1, i);
    for (Index column = 0; column < a_.n(); ++column) {
      const Supernode node = record_.structure.supernode(record_.structure.snode[column]);
      for (const MapEntry& entry : record_.entry_map.of(column)) {
        const Index row = node.rows[entry.place];
        ++times_mapped[entry.entry];
        // A transposed entry sits in the factor with its indices exchanged, so the column of the
        // factor is then the row of the input.
        ASSERT_EQ(record_.input_row(entry.transposed ? column : row), row_of_entry[entry.entry]);
        ASSERT_EQ(record_.input_column(entry.transposed ? row : column), stored_.ja[entry.entry] - 1);
        // A triangle type keeps everything on or below the diagonal. Otherwise the panel of L
        // holds the whole diagonal block, upper half included, and only entries to the right of it
        // are stored transposed.
        ASSERT_TRUE(is_triangle_type(a_.mtype()) ? row >= column : !entry.transposed || row >= node.end());
      }
    }
    // Each stored entry is mapped exactly once: a missing one would be lost from the factor, and a
    // double one counted twice.
    EXPECT_EQ(times_mapped, std::vector<int>(stored_.nnz(), 1));
  }

  void check_updates() const {
    const Structure& structure = record_.structure;
    std::vector<std::map<Index, Index>> expected(structure.nsuper);
    for (Index s = 0; s < structure.nsuper; ++s) {
      const Supernode node = structure.supernode(s);
      for (Index place = node.width; place < node.height(); ++place) {
        // emplace keeps the value already there, and places ascend, so what remains is the first
        // row of s that falls into the target. If places 2, 3 and 4 belong to supernodes 5, 5 and
        // 7, then 5 gets place 2 and 7 gets place 4.
        expected[structure.snode[node.rows[place]]].emplace(s, place);
      }
      // The parent is the supernode of the first row below the diagonal block, or none if there is
      // no such row.
      ASSERT_EQ(structure.parent[s],
                node.height() > node.width ? structure.snode[node.rows[node.width]] : kNoSupernode);
    }
    for (Index target = 0; target < structure.nsuper; ++target) {
      // The map is sorted by source, so the updates must be listed with ascending sources, too.
      ASSERT_TRUE(std::ranges::equal(record_.updates.of(target), expected[target], [](UpdateEntry entry, auto pair) {
        return entry.source == pair.first && entry.place == pair.second;
      }));
    }
  }

  // The ranges follow one another, and neither a leaf nor a part is updated from outside.
  void check_domains() const {
    const Domains& domains = record_.domains;
    // A range is closed if all updates of its supernodes come from within it, so it can be
    // factored without waiting for others.
    const auto expect_closed = [&](SupernodeRange range) {
      for (Index s = range.begin; s < range.end; ++s) {
        for (const UpdateEntry& entry : record_.updates.of(s)) ASSERT_TRUE(range.contains(entry.source));
      }
    };
    const std::size_t parts = domains.part_separators.size(), per_part = parts ? domains.leaves.size() / parts : 0;
    // These are the settings kept in the record, not those asked for: where two levels cannot be
    // made, by_parts must have been switched off in them.
    EXPECT_EQ(parts > 0, record_.settings.analysis.by_parts);
    Index end = 0;
    for (std::size_t d = 0; d < domains.leaves.size(); ++d) {
      const SupernodeRange leaf = domains.leaves[d];
      // Out of core, separators lie between the leaves and gaps are allowed. Otherwise each leaf
      // starts where the last range ended.
      EXPECT_TRUE(record_.settings.analysis.out_of_core_levels > 0 ? leaf.begin >= end : leaf.begin == end);
      expect_closed(leaf);
      end = leaf.end;
      // The separator of a part follows its last leaf. With 4 leaves in 2 parts, per_part is 2,
      // and the separators are checked after leaves 1 and 3.
      if (parts == 0 || (d + 1) % per_part != 0) continue;
      const SupernodeRange separator = domains.part_separators[d / per_part];
      // The exchange moves end past the separator, so the range checked next reaches from the
      // first leaf of the part to the end of its separator.
      EXPECT_EQ(separator.begin, std::exchange(end, separator.end));
      expect_closed({domains.leaves[d + 1 - per_part].begin, end});
    }
    EXPECT_EQ(domains.top.begin, end);
    EXPECT_EQ(domains.top.end, record_.structure.nsuper);
    // The top may begin before the Schur rows but not after them, so no leaf and no part holds any
    // of these rows.
    EXPECT_LE(domains.top.begin, record_.first_schur_supernode);
  }

  // Members are destroyed in reverse order, so the stored matrix and the ledger, both handed to
  // analyse, outlive the record.
  TestMatrix a_;
  StoredMatrix stored_;
  Ledger ledger_;
  Analysis record_;
};

TEST(AnalysisRecord, HoldsForEveryOrderingAndShape) {
  for (const int mtype : {2, 1, 11}) {
    for (const TestMatrix& a :
         {grid_matrix(mtype, {21, 17}), grid_matrix(mtype, {4, 4, 3, 3}), forest_matrix(mtype),
          arrow_matrix(mtype, 300, 2), dense_matrix(mtype, 15), dense_matrix(mtype, 2), dense_matrix(mtype, 1)}) {
      for (const Ordering ordering : kOrderings) {
        SCOPED_TRACE(testing::Message() << mtype << ", order " << a.n() << ", ordering " << static_cast<int>(ordering));
        Analysed(a, [&](Settings& settings) {
          // The type also selects the path: type 1 runs on one thread, the others on four, and
          // type 11 alone takes the parallel dissection.
          settings.threads = mtype == 1 ? 1 : 4;
          settings.analysis.ordering = ordering;
          settings.analysis.parallel_dissection = mtype == 11;
        });
      }
    }
  }
}

TEST(AnalysisRecord, HoldsWhenTheStepsRunOnSeveralThreads) {
  // 15000 unknowns in a strip only 5 wide give the threads enough to divide while the factor stays
  // small enough for Boolean elimination.
  Analysed(grid_matrix(1, {3000, 5}), [](Settings& settings) { settings.threads = 4; });
}

TEST(AnalysisRecord, HoldsForEveryMatchingWithAndWithoutSchurRows) {
  for (const TestMatrix& a : {saddle_point_matrix(-2, {12, 11}, 60), saddle_point_matrix(11, {9, 9}, 30),
                              paired_matrix(6, {9, 7, 1, 2}), with_rotated_rows(grid_matrix(13, {9, 8}), 5)}) {
    for (int mode = 1; mode <= 4; ++mode) {
      for (const Ordering ordering : kOrderings) {
        // The size alternates between 0 and 7 as the mode grows, so each ordering meets both.
        const Index schur = (mode + static_cast<int>(ordering)) % 2 * 7;
        SCOPED_TRACE(testing::Message() << a.mtype() << ", mode " << mode << ", ordering "
                                        << static_cast<int>(ordering));
        const Analysed analysed(a, [&](Settings& settings) {
          settings.threads = 2;
          settings.analysis.ordering = ordering;
          settings.analysis.matching = static_cast<Matching>(mode);
          settings.analysis.scaling = true;
          settings.analysis.schur_size = schur;
        });
        // A supernode boundary must lie exactly in front of the Schur rows. Without any, the
        // column behind the last is n itself.
        EXPECT_EQ(analysed->structure.first_column(analysed->first_schur_supernode), a.n() - schur);
        for (Index k = a.n() - schur; k < a.n(); ++k) {
          // Schur rows keep their place and are not scaled, so the complement comes out in the
          // caller's own numbering and units.
          EXPECT_EQ(std::pair(analysed->input_row(k), analysed->input_column(k)), std::pair(k, k));
          EXPECT_EQ(std::pair(analysed->scaling.of_row(k), analysed->scaling.of_column(k)), std::pair(1.0, 1.0));
        }
      }
    }
  }
}

TEST(AnalysisRecord, PaddingGivesBothColumnsOfAPivotOnePattern) {
  const TestMatrix a = saddle_point_matrix(-2, {12, 11}, 60);
  const Analysed analysed(a, [&](Settings& settings) {
    settings.threads = 4;
    settings.analysis.matching = Matching::kConstrainedPadded;
    // With room for all columns in one panel, the limit on the width cannot be what separates a
    // pair.
    settings.analysis.max_width = a.n();
  });
  for (Index constraint = a.n() - 60; constraint < a.n(); ++constraint) {
    // A constraint comes second in its pivot: the column before it must be a variable that it is
    // coupled to, in the same supernode.
    const Index k = analysed->invp[constraint];
    ASSERT_GT(k, 0);
    EXPECT_NE(a.at(constraint, analysed->input_column(k - 1)), 0.0);
    EXPECT_EQ(analysed->structure.snode[k - 1], analysed->structure.snode[k]);
  }
}

TEST(AnalysisRecord, FlaggedVariablesComeLastAndBeforeTheSchurRows) {
  const TestMatrix a = grid_matrix(-2, {20, 20});
  std::vector<int> flags(a.n());
  // With a partial solve the caller's array is read as flags, one for each variable, and not as a
  // permutation.
  flags[3] = flags[77] = flags[210] = 1;
  for (const Index schur : {0, 5}) {
    const auto change = [&](Settings& settings) {
      settings.threads = 4;
      settings.solve.partial = PartialSolve::kFullVectors;
      settings.analysis.schur_size = schur;
    };
    const Analysed analysed(a, change, flags);
    const Index first = a.n() - 3 - schur;
    EXPECT_EQ(analysed->flagged, 3 + schur);
    // No supernode straddles the start of the flagged variables, so a solve can stop or begin
    // there.
    EXPECT_EQ(analysed->structure.first_column(analysed->structure.snode[first]), first);
    for (Index k = first; k < first + 3; ++k) EXPECT_EQ(flags[analysed->input_column(k)], 1);
    EXPECT_EQ(analysed->domains.leaves.size(), 1U);
  }
}

TEST(AnalysisRecord, TheSchurBlockStaysOutOfTheDomains) {
  // Of 400 unknowns these leave 150, 1 and none to be eliminated, so the last case has only the
  // Schur block.
  for (const Index schur : {250, 399, 400}) {
    for (const bool engine : {false, true}) {
      Analysed(grid_matrix(2, {20, 20}), [&](Settings& settings) {
        settings.threads = 4;
        settings.analysis.parallel_dissection = engine;
        settings.analysis.schur_size = schur;
      });
    }
  }
}

TEST(AnalysisRecord, OutOfCoreKeepsSeparatorsBetweenTheLeaves) {
  for (const Ordering ordering : {Ordering::kDissection, Ordering::kMetis5Dissection}) {
    const Analysed analysed(grid_matrix(-2, {40, 40}), [&](Settings& settings) {
      settings.analysis.ordering = ordering;
      settings.analysis.out_of_core_levels = 2;
    });
    const auto& leaves = analysed->domains.leaves;
    ASSERT_EQ(leaves.size(), 4U);
    // The separator of the first two leaves follows directly behind them, so it is the gap between
    // leaves 1 and 2.
    EXPECT_GT(analysed.columns_in({leaves[1].end, leaves[2].begin}), 10);
  }
}

TEST(AnalysisRecord, TwoLevelsAreMadeWhereTheyCanBe) {
  struct Case {
    const char* name;
    int threads, parts;
    std::size_t expected_leaves, expected_parts;
    Change change = [](Settings&) {};
  };
  // Threads and parts are each rounded up to a power of two and multiplied: 1 thread and 3 parts
  // give 1 * 4 leaves, 3 threads and 1 part give 4 * 1. Where two levels cannot be made there are
  // no parts, and the leaves go by the threads alone, or there is just one without a dissection.
  const std::vector<Case> cases = {
      {"two by two", 2, 2, 4, 2},
      {"counts are rounded up", 1, 3, 4, 4},
      {"one part", 3, 1, 4, 1},
      {"pivot graph", 2, 2, 4, 2, [](Settings& s) { s.analysis.matching = Matching::kProductPadded; }},
      {"too few leaves", 8, 8, 8, 0},
      {"no flags from METIS", 2, 2, 2, 0, [](Settings& s) { s.analysis.ordering = Ordering::kMetis5Dissection; }},
      {"no dissection", 2, 2, 1, 0, [](Settings& s) { s.analysis.ordering = Ordering::kAmd; }},
      {"definite", 2, 2, 2, 0, [](Settings& s) { s.type = MatrixType::kRealPositiveDefinite; }},
      {"Schur block", 2, 2, 2, 0, [](Settings& s) { s.analysis.schur_size = 3; }},
      {"out of core", 2, 2, 2, 0, [](Settings& s) { s.analysis.out_of_core_levels = 1; }},
  };
  const TestMatrix a = paired_matrix(-2, {30, 30, 1, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysed analysed(a, [&](Settings& settings) {
      settings.threads = c.threads;
      settings.analysis.by_parts = true;
      settings.analysis.parts = c.parts;
      c.change(settings);
    });
    EXPECT_EQ(analysed->domains.leaves.size(), c.expected_leaves);
    EXPECT_EQ(analysed->domains.part_separators.size(), c.expected_parts);
  }
}

TEST(AnalysisRecord, CountsOperationsAndChains) {
  struct Case {
    int mtype;
    Index schur;
    double operations;
    Index longest_chain;
  };
  // Two panels of 6 columns. The first has 6 rows below it, and updates the second by a 6 x 6 x 6 product.
  constexpr double kCholesky = 72 - 9 + 2, kLu = 144 - 18 + 5, kSolve = 216, kUpdate = 432;
  // Type 2 factors both panels, with one solve and one update between them: 130 + 216 + 432 = 778.
  // Type 6 leaves its second panel to the Schur complement and counts each complex operation as 4.
  // Type 1 needs a second solve, for U, and a Schur block of full order leaves nothing to count.
  for (const auto& [mtype, schur, operations, longest_chain] :
       {Case{2, 0, 2 * kCholesky + kSolve + kUpdate, 12}, Case{6, 6, 4 * (kCholesky + kSolve + kUpdate), 11},
        Case{1, 0, 2 * kLu + 2 * kSolve + kUpdate, 12}, Case{11, 12, 0, 12}}) {
    const Index schur_size = schur;
    const Analysed analysed(dense_matrix(mtype, 12), [&](Settings& s) { s.analysis.schur_size = schur_size; });
    EXPECT_DOUBLE_EQ(analysed->gflop, operations / 1e9) << mtype;
    EXPECT_EQ(analysed->longest_chain, longest_chain) << mtype;
  }
}

TEST(AnalysisRecord, StreamliningJoinsRowsAndKeepsTheFill) {
  const TestMatrix a = grid_matrix(2, {24, 24, 24});
  const StoredMatrix stored = a.stored();
  Ledger ledger;
  const Graph graph = matrix_graph({stored.n, stored.ia.data(), stored.ja.data()}, {}, ledger, 1);
  const nd::Ordering dissection = nd::nested_dissection(graph.view(), {}, 4, 1);
  Order order{dissection.perm};
  // The dissection gives the last position of a domain, the leaves the one behind it.
  for (const auto& [first, last] : dissection.domains) order.leaves.push_back({first, last + 1});

  // Reads order anew at each call, so the same lambda measures the factor before and after
  // streamlining.
  const auto entries_and_runs = [&] {
    const FactorPattern pattern({graph.view(), order.perm, inverse_of(order.perm), order.leaves}, 4, ledger);
    // The pattern leaves out the diagonal, so the count starts at one entry for each column.
    Offset entries = a.n(), runs = 0;
    for (Index k = 0; k < a.n(); ++k) {
      entries += pattern.count(k);
      // A run is counted wherever a row does not follow the one before, starting from the
      // diagonal. Column 4 with rows 5, 6, 9 and 10 has one, which starts at 9.
      for (Index previous = k; const Index row : pattern.rows(k)) runs += std::exchange(previous, row) != row - 1;
    }
    return std::pair(entries, runs);
  };
  const auto [entries, runs] = entries_and_runs();
  // The count from the pattern must first agree with an independent one, or comparing it later
  // would prove little.
  EXPECT_EQ(entries, factor_entries(grid_graph(24, 24, 24), order.perm));
  streamline(order, graph.view(), 4, ledger);
  EXPECT_EQ(factor_entries(grid_graph(24, 24, 24), order.perm), entries);
  EXPECT_LT(entries_and_runs().second, runs / 2);
}

// Two matrices whose graphs have no edges: a diagonal, and pairs of rows that a matching makes 2x2 pivots.
TestMatrix diagonal_matrix(int mtype, int n) {
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) a.set(i, i, 1.0 + i);
  return a;
}

TestMatrix isolated_pairs(int n) {
  TestMatrix a(-2, n);
  // The diagonal stays zero, so each variable can be matched only to its partner.
  for (int k = 0; k + 1 < n; k += 2) a.set(k, k + 1, 1.0 + k);
  return a;
}

TEST(AnalysisRecord, HoldsForGraphsWithoutEdges) {
  // The matching must stay the last of these, because the loop below finds it by its position.
  const std::vector<Change> changes = {
      [](Settings&) {},
      [](Settings& s) { s.analysis.parallel_dissection = true; },
      [](Settings& s) {
        s.analysis.by_parts = true;
        s.analysis.parts = 2;
      },
      [](Settings& s) { s.analysis.out_of_core_levels = 2; },
      [](Settings& s) { s.analysis.schur_size = 7; },
      [](Settings& s) {
        s.analysis.matching = Matching::kProductPadded;
        s.analysis.scaling = true;
      },
  };
  for (const TestMatrix& a : {diagonal_matrix(2, 50), diagonal_matrix(11, 50), isolated_pairs(40)}) {
    for (const Ordering ordering : kOrderings) {
      for (std::size_t change = 0; change < changes.size(); ++change) {
        // Type 2 is positive definite and is not tried with a matching.
        if (change + 1 == changes.size() && a.mtype() == 2) continue;
        SCOPED_TRACE(testing::Message() << a.mtype() << ", ordering " << static_cast<int>(ordering) << ", change "
                                        << change);
        Analysed(a, [&](Settings& settings) {
          settings.threads = 4;
          settings.analysis.ordering = ordering;
          changes[change](settings);
        });
      }
    }
  }
}

}  // namespace
}  // namespace vost::test
