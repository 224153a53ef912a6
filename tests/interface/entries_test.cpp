// The exported names, the defaults, and the calls that need no matrix.
#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>

#include "interface/fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

using Settings = std::map<int, int>;

// These tests check the library's C entry points from outside: which exported names share an
// address, what initialisation and a first analysis write into the parameter arrays, and which
// calls work or are refused with little or no matrix. Arrays are filled with marker values before
// a call, so that an entry the library leaves alone can be told from one it sets. Expected
// parameters are kept as maps from the 1-based number to the value, and an entry missing from a
// map must be 0. Refusals are compared with the exact report at message level 1 and with the bare
// error code at level 0.
std::string upper(std::string name) {
  // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
  // the unsigned parameter.
  std::ranges::transform(name, name.begin(), [](unsigned char letter) { return std::toupper(letter); });
  return name;
}

void expect_same_entry(const std::string& name, const std::string& entry) {
  void* address = dlsym(RTLD_DEFAULT, name.c_str());
  // Without this check two names that are both missing would compare as equal null addresses.
  EXPECT_NE(address, nullptr) << name;
  EXPECT_EQ(address, dlsym(RTLD_DEFAULT, entry.c_str())) << name;
}

void expect_four_spellings(const std::string& name, const std::string& entry) {
  // For vostrel_d these are vostrel_d, vostrel_d_, VOSTREL_D and VOSTREL_D_.
  for (const std::string& spelling : {name, name + "_", upper(name), upper(name) + "_"}) {
    expect_same_entry(spelling, entry);
  }
}

TEST(Entries, EverySpellingLeadsToItsEntry) {
  // Here the suffix makes no difference: 3 entries with 3 suffixes in 4 spellings give 36 names
  // for 3 addresses.
  for (const std::string entry : {"vostrel", "vostrelinit", "vostrel_residual"}) {
    for (const char* suffix : {"", "_d", "_z"}) expect_four_spellings(entry + suffix, entry);
  }
  for (const std::string entry : {"vostrel_exist_parallel", "vostrel_ipopt_newinterface"}) {
    expect_four_spellings(entry, entry);
  }
  for (const std::string real : {"vostrel_chkmatrix", "vostrel_chkvec", "vostrel_printstats"}) {
    for (const std::string suffix : {"", "_d", "_z"}) {
      // The complex variant of these checks has an entry of its own, while the plain name and _d
      // share one: vostrel_chkvec_d leads to vostrel_chkvec, but vostrel_chkvec_z to itself.
      const std::string entry = suffix == "_z" ? real + suffix : real;
      expect_four_spellings(real + suffix, entry);
      expect_same_entry(real + suffix + "__", entry);
    }
    if (real == "vostrel_chkmatrix") continue;
    // A lower-case name with an upper-case suffix, such as vostrel_chkvec_D_, which the four
    // spellings do not cover.
    for (const char* suffix : {"_D", "_D_", "_D__"}) expect_same_entry(real + suffix, real);
  }
  EXPECT_EQ(vostrel_exist_parallel() + vostrel_ipopt_newinterface(), 0);
}

// The entries that are not 0.
Settings non_zero(const std::array<int, 64>& iparam) {
  Settings settings;
  // k counts from 1, as the interface numbers its parameters, so iparam(k) is at index k - 1.
  for (int k = 1; k <= 64; ++k) {
    if (iparam[k - 1] != 0) settings[k] = iparam[k - 1];
  }
  return settings;
}

// Calls vostrelinit on arrays full of markers: non-null handle slots, and 77 in both parameter
// arrays. Whatever still holds its marker afterwards was not written. The error starts at 1, so
// the 0 must come from the call too.
struct Initialised {
  Initialised(int mtype, int solver) {
    handle.fill(this);
    iparam.fill(77);
    dparam.fill(77);
    int error = 1;
    vostrelinit(handle.data(), &mtype, &solver, iparam.data(), dparam.data(), &error);
    EXPECT_EQ(error, 0);
  }
  std::array<void*, 64> handle;
  std::array<int, 64> iparam;
  std::array<double, 64> dparam;
};

TEST(Entries, InitialisationWritesTheDefaultsOfTheType) {
  // What each type adds to the settings common to all of them, which are inserted below.
  const std::map<int, Settings> by_type = {{2, {}},
                                           {4, {}},
                                           {-2, {{10, 8}}},
                                           {-4, {{10, 8}, {11, 1}, {21, 1}}},
                                           {6, {{10, 8}, {11, 1}, {21, 1}}},
                                           {1, {{10, 13}}},
                                           {3, {{10, 13}}},
                                           {11, {{10, 12}, {11, 1}, {13, 1}}},
                                           {13, {{10, 12}, {11, 1}, {13, 1}}}};
  for (auto [mtype, expected] : by_type) {
    // The 77 for iparam(3) is the marker: initialisation leaves the thread count to the caller.
    expected.insert({{1, 1}, {2, 2}, {3, 77}, {18, -1}, {19, -1}, {24, 1}, {25, 1}});
    const Initialised direct(mtype, 0);
    EXPECT_EQ(non_zero(direct.iparam), expected) << mtype;
    EXPECT_EQ(std::ranges::count(direct.handle, nullptr), 64);
    // For the direct solver dparam keeps all its markers.
    EXPECT_EQ(std::ranges::count(direct.dparam, 77), 64);
    // With solver 1, iparam(32) becomes 1 for these three types and 0 for the others.
    EXPECT_EQ(Initialised(mtype, 1).iparam[32 - 1], mtype == -2 || mtype == 6 || mtype == 11) << mtype;
  }
}

TEST(Entries, TheIterativeChoiceSetsItsParametersAndStartsTheLog) {
  // A log from an earlier run would make the check at the end pass by itself.
  std::filesystem::remove("vostrel-ml.out");
  // The uneven decimals are 1e-6, 0.01 and 0.005 in single precision, widened to double; the
  // comparison is exact, so rounded values would fail. The 55 entries not listed must be 0, not
  // the marker 77.
  const std::array<double, 64> expected = {
      300, 9.999999974752427e-07, 5000, 10, 0.009999999776482582, 0.004999999888241291, 10, 500, 25};
  EXPECT_EQ(Initialised(11, 11).dparam, expected);
  EXPECT_TRUE(std::filesystem::exists("vostrel-ml.out"));
}

TEST(Entries, AnAnalysisWithoutSettingsUsesTheDefaultTable) {
  // This is not the table of vostrelinit: type 11 gets 13 and not 12 in iparam(10), type 6 has no
  // 1 in iparam(11), and iparam(24) and iparam(25) end at 0 and not at 1.
  const std::map<int, Settings> by_type = {
      {2, {}}, {6, {{10, 8}, {21, 1}}}, {3, {{10, 13}}}, {11, {{10, 13}, {11, 1}, {13, 1}}}};
  for (auto [mtype, expected] : by_type) {
    const TestMatrix a = grid_matrix(mtype, {6, 6});
    Solver solver(a);
    // A 0 in iparam(1) asks for the defaults, so the 9s written next must all be replaced.
    solver.iparam(1) = 0;
    for (const int k : {2, 4, 5, 6, 8, 10, 11, 12, 13, 21, 24, 25, 28, 29, 31, 33, 38, 50, 51, 52, 55}) {
      solver.iparam(k) = 9;
    }
    EXPECT_TRUE(solves(solver, a, 13));
    // These results depend on the matrix, so they are just checked to be positive. The exchange
    // sets them to 0, which keeps them out of the comparison below.
    for (const int result : {15, 16, 17, 18}) EXPECT_GT(std::exchange(solver.iparam(result), 0), 0);
    expected.insert({{2, 2}, {3, 1}, {52, 1}, {56, 3}, {57, 1}, {58, 2}, {60, 1}, {62, 1}});
    EXPECT_EQ(non_zero(solver.iparams), expected) << mtype;
  }
}

// Passes null for everything but the handle, the phase, iparam and the error, so a phase that
// reads any other argument cannot pass for one that needs none.
int run_bare(void* handle, int phase, int* iparam) {
  int error = 1;
  vostrel(handle, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, iparam,
          nullptr, nullptr, nullptr, &error, nullptr);
  return error;
}

TEST(Entries, QueriesAndTheFinalReleaseNeedNoMatrix) {
  Solver solver(grid_matrix(2, {4, 4}));
  ASSERT_EQ(solver.run(12), 0);
  // Phase -3 answers through the error argument, even with a null handle and null parameters.
  EXPECT_EQ(run_bare(nullptr, -3, nullptr), 720000);
  EXPECT_EQ(run_bare(nullptr, -2, solver.iparams.data()), 18);
  EXPECT_EQ(solver.iparam(1), 23);
  // The second release finds a handle whose slots are already null and must still succeed.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(run_bare(solver.handle.data(), -1, solver.iparams.data()), 0);
    EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);
  }
}

// A handle that vostrelinit never cleared looks held by another call: the refusal says where a handle comes from.
TEST(Entries, AHandleThatWasNeverInitialisedIsRefusedWithItsOrigin) {
  const TestMatrix a = grid_matrix(2, {4, 4});
  Solver solver(a);
  // Fills every slot with a non-null pattern, as uninitialised memory might.
  std::memset(solver.handle.data(), 0x5a, sizeof(solver.handle));
  solver.set_rhs(random_vectors(2, a.n()));
  const Reported report = run_verbosely(solver, 13);
  EXPECT_EQ(report.error, -1);
  EXPECT_EQ(report.err,
            "[VOSTREL] *** error vostrel: the handle is in use by another call; a handle serves one call at a time\n"
            "[VOSTREL] *** error vostrel: a handle comes from vostrelinit and must not be copied\n");
  // Null slots are what vostrelinit leaves, so after this the same solver can start from nothing.
  solver.handle.fill(nullptr);
  EXPECT_TRUE(solves(solver, a, 13));
}

// Whatever its arrays, a matrix without rows is no empty diagonal one, on any road; nor is a matrix without entries
// one that the iterative mode can take.
TEST(Entries, AMatrixWithoutRowsOrEntriesIsRefusedWithItsReason) {
  const std::string check = "[VOSTREL] *** Input check: ";
  const std::string no_rows = "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= 7\n" + check +
                              "neqns_new 0\n" + check + "neqns, the order of the matrix, must be at least 1\n";
  for (const Mode mode : {Mode::kDirect, Mode::kIterative}) {
    for (const int phase : {11, 12, 13, 22, 23, 33, -22}) {
      SCOPED_TRACE(phase);
      Solver solver(grid_matrix(-2, {3}), 1, mode);
      solver.matrix.n = 0;
      // A single 1 is the consistent ia of a matrix with no rows, so the order is what gets
      // refused.
      solver.matrix.ia = {1};
      solver.set_rhs(Dense(0, 1));
      const Reported report = run_verbosely(solver, phase);
      EXPECT_EQ(report.error, -1);
      EXPECT_EQ(report.err, no_rows);
      // Only the direct solver's input check answers -7 at message level 0.
      const bool checked = mode == Mode::kDirect && phase != -22;
      // run_verbosely has put the message level back to 0, so this repeats the call silently. In
      // direct mode -7 replaces the -1 of level 1, except in phase -22.
      const Printed quiet = capture([&] { EXPECT_EQ(solver.run(phase), checked ? -7 : -1); });
      EXPECT_EQ(quiet.out + quiet.err, "");
    }
  }
  Solver solver(grid_matrix(-2, {3}), 1, Mode::kIterative);
  // Three empty rows: ia(4) - 1 = 0 entries, where order 3 needs at least 3.
  solver.matrix.ia = {1, 1, 1, 1};
  solver.matrix.ja.clear();
  solver.matrix.a.clear();
  solver.set_rhs(random_vectors(-2, 3));
  const Reported report = run_verbosely(solver, 13);
  EXPECT_EQ(report.error, -1);
  EXPECT_EQ(report.err,
            "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= 8\n" + check +
                "ia(neqns+1)_new 0 _old 0 are incompatible\n" + check +
                "a matrix of order 3 needs at least 3 entries, which ia(neqns+1) - 1 counts; ia and ja hold "
                "32-bit indices from 1, and 64-bit ones give such a count\n");
}

// The iterative mode takes no team of iparam(3): its direct solve of the last level takes the environment's. So it
// leaves a 0 there, where the direct solver writes back the team that it takes.
TEST(Entries, OnlyTheDirectSolverWritesBackItsThreadCount) {
  for (const Mode mode : {Mode::kDirect, Mode::kIterative}) {
    const TestMatrix a = grid_matrix(-2, {5, 5});
    // The 0 asks for no particular number of threads, which leaves the choice to the solver.
    Solver solver(a, 0, mode);
    solver.set_rhs(random_vectors(-2, a.n()));
    ASSERT_EQ(solver.run(13), 0);
    EXPECT_EQ(solver.iparam(3), mode == Mode::kIterative ? 0 : std::min(omp_get_max_threads(), omp_get_thread_limit()));
  }
}

TEST(Entries, TheThreadCountComesFromTheEnvironment) {
  // Runs in the child process of EXPECT_EXIT, so neither the changed environment nor the exit
  // reaches the other tests. The exit status carries the count back, which works up to 255.
  const auto ask = [](const char* setting) {
    setting ? setenv("OMP_NUM_THREADS", setting, 1) : unsetenv("OMP_NUM_THREADS");
    int count = 0;
    get_proc_vostrel(&count);
    std::exit(count);
  };
  EXPECT_EXIT(ask("3"), testing::ExitedWithCode(3), "");
  // Without it, the team that a region would get.
  EXPECT_EXIT(ask(nullptr), testing::ExitedWithCode(std::min(omp_get_max_threads(), omp_get_thread_limit())), "");
}

}  // namespace
}  // namespace vost::test
