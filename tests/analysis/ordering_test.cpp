// The orderings as a caller sees them: the permutation, the size of the factor, and what is refused.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "analysis/reference.h"
#include "common/capture.h"
#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

constexpr int kReorderingError = -3;

// Pairs of an entry of iparam and its value.
using Parameters = std::vector<std::pair<int, int>>;

// The comparison covers all three members, so two equal results agree in error, count and
// permutation at once.
struct Result {
  int error;
  int entries;
  std::vector<int> perm;  // counted from 0

  bool operator==(const Result&) const = default;
};

// Asks for the order, or gives one.
Result analyse(const TestMatrix& a, const Parameters& parameters, int threads = 1, const std::vector<int>& given = {}) {
  // A new solver for each call means that iparam(18) holds no count from an earlier analysis,
  // which would be left as it is.
  Solver solver(a, threads);
  solver.iparam(5) = given.empty() ? -1 : 1;
  if (!given.empty()) solver.perm = given;
  for (const auto& [k, value] : parameters) solver.iparam(k) = value;
  const int error = solver.run(11);
  // The solver counts from 1. A given permutation is lowered too, even when it was refused.
  for (int& v : solver.perm) --v;
  return {error, solver.iparam(18), solver.perm};
}

// As iparam(18) has it: whole panels, and at least one entry for U.
int expected_entries(const TestMatrix& a, const std::vector<int>& perm, int max_width) {
  const Pattern pattern = eliminate(a, perm, perm);
  // For a triangle type both arguments start from the same count, so the result is that count plus
  // 1. For the others the second wins only if U has no entries of its own.
  return std::max(panel_entries(pattern, max_width, !is_triangle_type(a.mtype())),
                  panel_entries(pattern, max_width, false) + 1);
}

std::vector<int> counting(int n, int first) {
  std::vector<int> numbers(n);
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

TEST(Ordering, FactorSizeIsThatOfEliminationInTheReturnedOrder) {
  for (const int mtype : {-2, 3}) {
    for (const TestMatrix& a : {grid_matrix(mtype, {19, 16}), forest_matrix(mtype), arrow_matrix(mtype, 150),
                                dense_matrix(mtype, 11), dense_matrix(mtype, 2)}) {
      for (int ordering = 0; ordering <= 4; ++ordering) {
        for (const auto& [width, threads] : {std::pair(1, 1), std::pair(4, 3), std::pair(50, 8)}) {
          SCOPED_TRACE(testing::Message() << "order " << a.n() << ", ordering " << ordering << ", width " << width);
          const Result result = analyse(a, {{2, ordering}, {30, width}}, threads);
          ASSERT_EQ(result.error, 0);
          ASSERT_TRUE(std::ranges::is_permutation(result.perm, counting(a.n(), 0)));
          // The expected size is worked out from the permutation that came back, so the count and
          // the returned order must belong together, whatever the number of threads.
          EXPECT_EQ(result.entries, expected_entries(a, result.perm, width));
        }
      }
    }
  }
}

TEST(Ordering, DissectionsBeatMinimumDegreeOnACubeAndPutDenseRowsLast) {
  const TestMatrix cube = grid_matrix(2, {20, 20, 20}), arrow = arrow_matrix(2, 2000, 2);
  const int by_amd = analyse(cube, {{2, 4}, {30, 2}}).entries;
  for (const int ordering : {2, 3}) {
    EXPECT_LT(analyse(cube, {{2, ordering}, {30, 2}}, 4).entries, 0.85 * by_amd);
    // Each of the 1998 sparse columns holds its diagonal and two dense rows, 3 entries. The two
    // dense columns form a panel stored as a whole 2 x 2 square, and 1 is added for U. A dense row
    // taken early would fill in and exceed this.
    EXPECT_EQ(analyse(arrow, {{2, ordering}, {30, 2}}, 4).entries, 3 * 1998 + 4 + 1);
  }
}

// Phase 11 tells which ordering gives the smaller factor, as the guide says, if iparam(18) is negative before each
// analysis: a count that it holds already is left as it is.
TEST(Ordering, CountsTheFactorOnlyWhereIparam18AsksForIt) {
  const TestMatrix cube = grid_matrix(2, {12, 12, 12});
  const int by_amd = analyse(cube, {{2, 4}}).entries;
  Solver solver(cube);
  ASSERT_EQ(solver.run(11), 0);
  const int by_dissection = solver.iparam(18);
  // Were the two counts equal, the next check could not tell a count left alone from one made
  // anew.
  ASSERT_NE(by_dissection, by_amd);
  solver.iparam(2) = 4;
  ASSERT_EQ(solver.run(11), 0);
  EXPECT_EQ(solver.iparam(18), by_dissection);
  solver.iparam(18) = -1;
  ASSERT_EQ(solver.run(11), 0);
  EXPECT_EQ(solver.iparam(18), by_amd);
}

TEST(Ordering, ConstrainedMinimumDegreeKeepsTheInterfaceForLast) {
  const TestMatrix path = grid_matrix(2, {101});
  const Result plain = analyse(path, {{2, 0}});
  // On one thread there is nothing to divide, so the constrained ordering must give the very
  // result of the plain one.
  EXPECT_EQ(analyse(path, {{2, 1}}), plain);

  // Two parts meet near the middle, so that both ends are eaten up first, but for the last two interior vertices.
  const std::vector<int> perm = analyse(path, {{2, 1}}, 2).perm;
  EXPECT_NE(perm, plain.perm);
  EXPECT_TRUE(std::any_of(perm.end() - 3, perm.end(), [](int v) { return std::abs(v - 50) < 5; }));
}

TEST(Ordering, TheCallersOrderIsTakenAsItIs) {
  const TestMatrix a = saddle_point_matrix(-2, {6, 5}, 8);
  // The same rotation twice: order counts from 0, as analyse returns it, and given from 1, as the
  // solver takes it.
  std::vector<int> order = counting(a.n(), 0), given = counting(a.n(), 1);
  std::rotate(order.begin(), order.begin() + 7, order.end());
  std::rotate(given.begin(), given.begin() + 7, given.end());
  for (const int matching : {0, 1}) {
    EXPECT_EQ(analyse(a, {{13, matching}, {30, 3}}, 4, given), Result(0, expected_entries(a, order, 3), order));
  }
  // Zero, a negative label, one past the end and a duplicate of the second label. The last stops
  // one short of the smallest int because analyse lowers each label by 1, which would otherwise
  // overflow.
  for (const int bad : {0, -5, a.n() + 1, given[1], std::numeric_limits<int>::min() + 1}) {
    given[0] = bad;
    EXPECT_EQ(analyse(a, {}, 1, given).error, kReorderingError) << bad;
  }
}

TEST(Ordering, DissectionOptionsAreUsedOrRefused) {
  const TestMatrix a = grid_matrix(2, {20, 20});
  const auto with_options = [&](int ordering, const std::vector<int>& options) {
    Parameters parameters = {{2, ordering}, {30, 5}};
    // The options fill iparam from 55 upwards; those beyond the list keep the value that the
    // solver object starts with.
    for (int k = 0; k < std::ssize(options); ++k) parameters.emplace_back(55 + k, options[k]);
    return analyse(a, parameters, 2);
  };
  for (const int ordering : {2, 3}) {
    EXPECT_EQ(with_options(ordering, {1}).error, kReorderingError);
    // The second would prune every vertex, and orders by components.
    for (const auto& options : {std::vector{1, 1, 1, 2, 0, 0, 0, 3}, std::vector{1, 3, 1, 2, 0, 3, 1, 1}}) {
      const Result result = with_options(ordering, options);
      ASSERT_EQ(result.error, 0);
      EXPECT_EQ(result.entries, expected_entries(a, result.perm, 5));
    }
    // Here the ordering prints, and the output must open with the number of vertices, 20 * 20 =
    // 400.
    const Printed printed = capture([&] { with_options(ordering, {1, 3, 1, 2, ordering == 2 ? 128 : 64, 1, 0, 1}); });
    EXPECT_TRUE(printed.out.starts_with("Nvtxs:    400, [")) << printed.out;
  }
}

TEST(Ordering, IsTheSameWhenHandlesWorkAtOnceAndLeavesRandAlone) {
  const TestMatrix a = grid_matrix(2, {30, 30});
  for (const int ordering : {1, 2, 3}) {
    std::srand(5);
    std::rand();
    const int next = std::rand();
    std::srand(5);
    // One number is drawn before the analyses, so the next must be the second of the sequence. A
    // draw by the library would skip it, and a reseeding, even with 5, would start over.
    std::rand();

    const Result alone = analyse(a, {{2, ordering}}, 2);
    std::vector<std::jthread> others;
    for (int k = 0; k < 4; ++k) others.emplace_back([&] { EXPECT_EQ(analyse(a, {{2, ordering}}, 2), alone); });
    // Clearing joins the threads, so all analyses have ended before rand is looked at.
    others.clear();
    EXPECT_EQ(std::rand(), next);
  }
}

// A grid of blocks of 3, bordered by two dense rows.
TestMatrix bordered_blocks(int mtype) {
  const TestMatrix blocks = grid_matrix(mtype, {9, 8, 1, 3});
  TestMatrix a(mtype, blocks.n() + 2);
  for (int i = 0; i < a.n(); ++i) {
    // Only the upper triangle is set here, and i == j can hold for the last two rows alone: they
    // get 50 on the diagonal, and the dense columns 0.01 elsewhere.
    for (int j = std::max(i, blocks.n()); j < a.n(); ++j) a.set(i, j, i == j ? 50 : 0.01);
    if (i >= blocks.n()) continue;
    for (const auto& [j, value] : blocks.row(i)) a.set(i, j, value);
  }
  return a;
}

TEST(Compression, KeepsBlocksTogetherAndDenseColumnsLast) {
  const TestMatrix a = bordered_blocks(-2);
  for (const int ordering : {0, 2, 4}) {
    const Result result = analyse(a, {{2, ordering}, {53, 3}, {54, 2}, {30, 3}}, 2);
    EXPECT_EQ(result.entries, expected_entries(a, result.perm, 3));
    // Positions go in threes, each holding one block in its own order: if perm[3] is 12, perm[4]
    // must be 13 and perm[5] must be 14. For k divisible by 3 it says that a block starts there.
    for (int k = 0; k < a.n() - 2; ++k) ASSERT_EQ(result.perm[k], result.perm[k - k % 3] / 3 * 3 + k % 3);
    EXPECT_EQ(std::vector(result.perm.end() - 2, result.perm.end()), counting(2, a.n() - 2));
    // A different permutation from that of a plain analysis shows that the two options had an
    // effect.
    EXPECT_NE(result.perm, analyse(a, {{2, 0}}).perm);
  }
}

TEST(Compression, IsIgnoredWhereItDoesNotApply) {
  TestMatrix ragged = bordered_blocks(2);
  // Row 4 now reaches column 100 while rows 3 and 5 of its block do not, so the rows of the block
  // no longer share one pattern.
  ragged.set(4, 100, 0.01);
  struct Case {
    TestMatrix a;
    int block_size, dense_columns;
    Parameters others = {};
  };
  for (Case c : {Case{bordered_blocks(1), 3, 2}, Case{bordered_blocks(4), 3, 2}, Case{ragged, 3, 2},
                 Case{bordered_blocks(2), 2, 2}, Case{bordered_blocks(2), 3, 0}, Case{bordered_blocks(2), 0, 5},
                 Case{bordered_blocks(2), 0, 1000}, Case{bordered_blocks(-2), 3, 2, {{13, 1}}},
                 Case{bordered_blocks(-2), 3, 2, {{38, 4}}}}) {
    // The common parameters go in before the plain analysis, and 53 and 54 only after it, so the
    // two runs differ in nothing but the compression.
    c.others.insert(c.others.end(), {{2, 0}, {30, 6}});
    const Result plain = analyse(c.a, c.others);
    c.others.insert(c.others.end(), {{53, c.block_size}, {54, c.dense_columns}});
    EXPECT_EQ(analyse(c.a, c.others), plain) << c.a.mtype() << ' ' << c.block_size << ' ' << c.dense_columns;
  }
}

TEST(Analysis, NeverWritesToThePattern) {
  const TestMatrix a = bordered_blocks(-2);
  const Dense b = random_vectors(-2, a.n());
  for (const Parameters& parameters : {Parameters{{53, 3}, {54, 2}}, Parameters{{13, 2}, {11, 1}, {2, 3}},
                                       Parameters{{13, 3}, {2, 1}}, Parameters{{2, 4}}}) {
    Solver s(a, 2);
    for (const auto& [k, value] : parameters) s.iparam(k) = value;
    s.set_rhs(b);
    const std::size_t bytes = (s.matrix.ia.size() + s.matrix.ja.size()) * sizeof(int);
    // Protection works on whole pages, so both arrays go into a mapping of their own. It is
    // writable while it is filled and read-only afterwards, when any write to the pattern ends the
    // test with a signal.
    int* ia = static_cast<int*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The copy returns the place behind ia, where ja begins.
    int* ja = std::ranges::copy(s.matrix.ia, ia).out;
    std::ranges::copy(s.matrix.ja, ja);
    ASSERT_EQ(mprotect(ia, bytes, PROT_READ), 0);

    int phase = 13, error = -1;
    // Called directly, because the solver object would hand over its own writable arrays.
    vostrel(s.handle.data(), &s.max_fac_store, &s.matrix_number, &s.matrix.mtype, &phase, &s.matrix.n,
            s.matrix.a.data(), ia, ja, s.perm.data(), &s.nb, s.iparams.data(), &s.message_level, s.b.data(), s.x.data(),
            &error, s.dparams.data());
    munmap(ia, bytes);
    EXPECT_EQ(error, 0);
    EXPECT_LT(backward_error(a, s.solution(), b), 1e-14);
  }
}

}  // namespace
}  // namespace vost::test
