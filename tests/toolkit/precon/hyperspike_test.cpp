// The hyper-spike drivers, against a dense solve.
#include <unistd.h>

#include "toolkit/solver_fixtures.h"

namespace vost::test {
namespace {

using Driver = decltype(xxyurkxxhyperpspike_)*;

// [D 0 B^T; 0 H C^T; B C 0], with the rows of H moved up to `dense_start`.
TestMatrix spike_matrix(int ns, int k, int dense_start) {
  TestMatrix a(-2, 2 * ns + k);
  // Row i of D keeps its place before `dense_start` and moves down by k from there on. With ns =
  // 7, k = 3 and dense_start = 2, rows 0 and 1 stay and rows 2 to 6 become 5 to 9, which leaves 2
  // to 4 to H.
  const auto in_d = [&](int i) { return i < dense_start ? i : i + k; };
  // H and B are built with order 1 at least, so that k = 0 or ns = 0 can be asked for; the loops
  // below then read nothing of them.
  const Dense h = dense_matrix(2, std::max(k, 1)).dense(), c = random_vectors(2, ns, k);
  const TestMatrix b = grid_matrix(kGeneral, {std::max(ns, 1)});
  for (int i = 0; i < ns; ++i) {
    a.set(in_d(i), in_d(i), 1 + i);
    for (const auto& [j, value] : b.row(i)) a.set(ns + k + i, in_d(j), value);
    for (int j = 0; j < k; ++j) a.set(ns + k + i, dense_start + j, c(i, j));
  }
  for (int i = 0; i < k * k; ++i) a.set(dense_start + i / k, dense_start + i % k, h(i / k, i % k));
  return a;
}

struct Call {
  Call(Driver entry, const TestMatrix& a, int dense_order)
      : driver(entry), stored(a.stored()), k(dense_order), b(pack(random_vectors(2, a.n()), 2)), x(b.size()) {}

  int operator()(int phase) {
    return driver(&phase, &stored.n, &k, stored.ia.data(), stored.ja.data(), stored.a.data(), b.data(), x.data());
  }

  Driver driver;
  StoredMatrix stored;
  int k;
  // x takes its size from b in the constructor, so b must stay declared before it.
  std::vector<double> b, x;
};

TEST(Hyperspike, SolvesThroughItsPhases) {
  const std::tuple<Driver, int, int, int> cases[] = {{xxyurkxxhyperpspike_, 7, 3, 7},
                                                     {xxyurkxxhyperpspike_, 7, 0, 7},
                                                     {xxyurkxxhyperpspike_, 0, 3, 0},
                                                     {xxyurkxxhyperpspikebounds_, 7, 3, 7},
                                                     {xxyurkxxhyperpspikebounds_, 7, 3, 2}};
  for (const auto& [driver, ns, k, dense_start] : cases) {
    const TestMatrix a = spike_matrix(ns, k, dense_start);
    // The constructor of Call packs the same `random_vectors`, so both solves get the same two
    // right-hand sides.
    const Dense expected = dense_solve(a.dense(), random_vectors(2, a.n()));
    Call call(driver, a, k);
    // Phase 33 before a factorization returns 0, where the phases below return 1.
    EXPECT_EQ(call(33), 0);
    for (const int phase : {13, 22, 11, 33}) {
      // Cleared each time, so that the answer left by phase 13 cannot pass for one of phase 22 or
      // 11. Only the phases that end in 3 may fill x with the solution.
      std::ranges::fill(call.x, 0);
      EXPECT_EQ(call(phase), 1);
      EXPECT_EQ(relative_error(unpack(call.x, a.n(), 2), expected) < 1e-12, phase % 10 == 3) << phase;
    }
    EXPECT_EQ(call.stored.ja, a.stored().ja);
    EXPECT_EQ(call(-1) + call(-1), 2);
  }
}

TEST(Hyperspike, StopsOnAMatrixOfAnotherForm) {
  TestMatrix coupled = spike_matrix(4, 2, 4), singular = coupled;
  coupled.set(0, 1, 1);
  singular.set(2, 2, 0);
  EXPECT_EXIT(Call(xxyurkxxhyperpspike_, coupled, 2)(12), testing::ExitedWithCode(9), "");
  EXPECT_EXIT(Call(xxyurkxxhyperpspike_, singular, 2)(12), testing::ExitedWithCode(9), "");
  // The matrix has order 10 and was built with k = 2. Told k = 4, the driver has (10 - 4) / 2 = 3
  // rows left for D, and the blocks no longer lie where it expects them.
  EXPECT_EXIT(Call(xxyurkxxhyperpspike_, spike_matrix(4, 2, 4), 4)(12), testing::ExitedWithCode(9), "");
}

// So do arrays that cannot be read, before either driver reads a row.
TEST(Hyperspike, StopsOnArraysOutsideTheMatrixOrMissing) {
  // The indices count from 1, so both 0 and n + 1 are outside. Swapping with a temporary gives the
  // storage away, where clear() would keep the old pointer.
  const std::pair<const char*, void (*)(Call&)> faults[] = {
      {"a row start past the entries", [](Call& call) { call.stored.ia[5] = call.stored.ia.back() + 50; }},
      {"a column past the order", [](Call& call) { call.stored.ja[3] = call.stored.n + 1; }},
      {"a column of 0", [](Call& call) { call.stored.ja[3] = 0; }},
      {"no row starts", [](Call& call) { decltype(call.stored.ia)().swap(call.stored.ia); }},
      {"no columns", [](Call& call) { decltype(call.stored.ja)().swap(call.stored.ja); }},
  };
  for (const Driver driver : {xxyurkxxhyperpspike_, xxyurkxxhyperpspikebounds_}) {
    for (const auto& [name, spoil] : faults) {
      SCOPED_TRACE(name);
      Call call(driver, spike_matrix(4, 2, 4), 2);
      spoil(call);
      const auto factorize = [&] {
        // The death test matches its pattern against stderr only, so stdout is joined to it. The
        // exit with 0 turns a driver that returns into a failure instead of letting the child run
        // on.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        call(12);
        std::exit(0);
      };
      EXPECT_EXIT(factorize(), testing::ExitedWithCode(9), "HYPERPSPIKE: the matrix is not consistent");
    }
  }
}

// B with a row of stored zeros, or with a row that repeats the next, whatever the dense block; neither is regular.
TEST(Hyperspike, StopsOnASingularB) {
  const TestMatrix b = grid_matrix(kGeneral, {7});
  for (const auto& [driver, k, dense_start] : {std::tuple<Driver, int, int>{xxyurkxxhyperpspike_, 0, 7},
                                               {xxyurkxxhyperpspike_, 3, 7},
                                               {xxyurkxxhyperpspikebounds_, 3, 2}}) {
    for (const bool repeats : {false, true}) {
      TestMatrix a = spike_matrix(7, k, dense_start);
      const auto in_d = [&](int j) { return j < dense_start ? j : j + k; };
      // Row 2 of B is cleared on its own pattern first, since row 3 need not cover it. Then the
      // pattern of row 3 is written over it, with values or zeros. For k = 3 this is row 12 of the
      // whole matrix.
      for (const auto& [j, value] : b.row(2)) a.set(7 + k + 2, in_d(j), 0);
      for (const auto& [j, value] : b.row(3)) a.set(7 + k + 2, in_d(j), repeats ? value : 0);
      const auto solve = [&] {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Call(driver, a, k)(13);
        std::exit(0);
      };
      EXPECT_EXIT(solve(), testing::ExitedWithCode(9), "Matrix B is singular") << k << " " << repeats;
    }
  }
}

}  // namespace
}  // namespace vost::test
