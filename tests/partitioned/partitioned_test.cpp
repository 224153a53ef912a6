// The out-of-core factorization and the two-level scheme, with refinement off.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "common/capture.h"
#include "common/file_size_limit.h"
#include "common/solver.h"
#include "robustness/child_process.h"
#include "vostrel/record_io.h"

namespace vost::test {
namespace {

namespace fs = std::filesystem;

class OutOfCore : public Solver {
 public:
  OutOfCore(const TestMatrix& a, int levels, int threads = 2) : Solver(a, threads) {
    iparam(8) = kNoRefinement;
    iparam(50) = levels;
  }
};

class ByParts : public Solver {
 public:
  ByParts(const TestMatrix& a, int threads, int parts) : Solver(a, threads) {
    iparam(8) = kNoRefinement;
    iparam(51) = 1;
    iparam(52) = parts;
  }
};

constexpr Grid kSpectrumGrid{19, 17, 16};  // enough for 16 domains
constexpr double kShift = 0.7654;

void expect_inertia_and_determinant(Solver& solver) {
  int negative = 0;
  double log_determinant = 0;
  for (const double eigenvalue : laplacian_eigenvalues(kSpectrumGrid, kShift)) {
    negative += eigenvalue < 0;
    log_determinant += std::log(std::abs(eigenvalue));
  }
  EXPECT_EQ(solver.iparam(23), negative);
  EXPECT_EQ(solver.iparam(22), solver.matrix.n - negative);
  EXPECT_NEAR(solver.dparam(33), log_determinant, 1e-8);
}

// Each chain of split solves must end where the whole solve does.
void expect_split_solves_agree(Solver& solver, const Dense& b, std::initializer_list<std::vector<int>> chains) {
  const Dense whole = solver.solve(b);
  for (const std::vector<int>& chain : chains) {
    Dense x = b;
    for (const int mode : chain) {
      solver.iparam(26) = mode;
      x = solver.solve(x, 33);
    }
    EXPECT_LT(relative_error(x, whole), 1e-13) << chain.front();
  }
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void remove_files() {
  for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry);
}

TEST(OutOfCore, SolvesBothTypesWithBothPivotingsAndScaling) {
  const Grid grid{7, 6, 5, 2};
  for (const int mtype : {-2, 6}) {
    for (const int levels : {1, 2, 3}) {
      const bool pairs = levels != 2;
      const TestMatrix a = pairs ? paired_matrix(mtype, grid) : interchange_matrix(mtype, grid);
      const Dense b = random_vectors(mtype, a.n(), levels == 1 ? 1 : 11);
      OutOfCore solver(a, levels);
      solver.iparam(21) = pairs;
      solver.iparam(11) = solver.iparam(13) = levels == 3;
      EXPECT_LT(relative_error(solver.solve(b), dense_solve(a.dense(), b)), 1e-12) << mtype << ' ' << levels;
    }
  }
}

TEST(OutOfCore, ReportsInertiaAndDeterminantWithLessMemory) {
  const TestMatrix a = laplacian_matrix(-2, kSpectrumGrid, kShift);
  OutOfCore solver(a, 3);
  solver.iparam(30) = 2;  // separators of many supernodes
  solver.iparam(11) = solver.iparam(13) = solver.iparam(21) = 1;
  ASSERT_EQ(solver.run(12), 0);
  solver.iparam(8) = 0;   // with any other value, phase 33 reports no determinant
  solver.iparam(33) = 1;  // only now, when D is in its files
  solver.solve(random_vectors(-2, a.n()), 33);
  expect_inertia_and_determinant(solver);

  Solver in_core(a, 2);
  ASSERT_EQ(in_core.run(12), 0);
  EXPECT_LT(solver.iparam(17), in_core.iparam(17));
}

TEST(OutOfCore, RefactorsEverythingAndClearsTheFlagsOfChanges) {
  OutOfCore solver(forest_matrix(-2), 1);
  ASSERT_EQ(solver.run(12), 0);
  const TestMatrix a = forest_matrix(-2, 2);
  const Dense b = random_vectors(-2, a.n());
  solver.set_matrix(a);
  solver.matrix.ja.resize(2 * solver.matrix.nnz());
  solver.matrix.ja.back() = solver.iparam(41) = 1;
  EXPECT_LT(backward_error(a, solver.solve(b, 23), b), 1e-14);
  EXPECT_EQ(solver.matrix.ja.back(), 0);
}

TEST(OutOfCore, SplitSolvesChain) {
  OutOfCore solver(laplacian_matrix(-2, {9, 9}), 2);
  expect_split_solves_agree(solver, random_vectors(-2, 81, 2), {{1, 2}, {-1, -2, -3}, {-12, -23}});
}

// The files hold many chunks of text, which the team converts: a factor written by one team is read by any other.
TEST(OutOfCore, GivesTheSameBitsForEveryTeam) {
  const TestMatrix a = paired_matrix(-2, {25, 24, 2, 2});
  const Dense b = random_vectors(-2, a.n(), 3);
  OutOfCore solver(a, 3, 4);
  solver.iparam(21) = 1;
  const Dense first = solver.solve(b);
  EXPECT_LT(relative_error(first, dense_solve(a.dense(), b)), 1e-13);
  for (const auto& [threads, phase] : {std::pair{1, 33}, {3, 33}, {1, 23}, {4, 33}}) {
    solver.iparam(3) = threads;
    EXPECT_TRUE(solver.solve(b, phase) == first) << threads << " threads, phase " << phase;
  }
}

TEST(OutOfCore, MatricesWithEmptyOrUncoupledPieces) {
  for (const TestMatrix& a : {dense_matrix(-2, 6), forest_matrix(-2), arrow_matrix(6, 40)}) {
    const Dense b = random_vectors(a.mtype(), a.n());
    EXPECT_LT(backward_error(a, OutOfCore(a, 3).solve(b), b), 1e-14);
  }
}

TEST(OutOfCore, WritesItsSixKindsOfFile) {
  const std::string number = R"([ -]{2}\d\.\d{16}e[-+]\d\d)";
  for (const int mtype : {-2, 6}) {
    remove_files();
    const TestMatrix a = grid_matrix(mtype, {30, 30});
    OutOfCore solver(a, 2, 1);
    solver.iparam(21) = mtype == 6;
    ASSERT_EQ(solver.run(12), 0);

    const std::string value = mtype == 6 ? number + ' ' + number : number, coupling = mtype == 6 ? value + ' ' : value;
    for (const auto& [name, format] : {std::pair{"vostrel-ooc-domain-1.mat", value},
                                       {"vostrel-ooc-domain-5.mat", value},
                                       {"vostrel-sep-domain-2.mat", value},
                                       {"small-ooc-domain-4.mat", coupling},
                                       {"small-ooc-sep-2.mat", coupling},
                                       {"vostrel-factor-diag.mat", value}}) {
      const std::vector<std::string> lines = lines_of(name);
      ASSERT_FALSE(lines.empty()) << name;
      EXPECT_TRUE(std::regex_match(lines.front(), std::regex(format))) << name << ": " << lines.front();
    }
    EXPECT_EQ(lines_of("vostrel-factor-diag.mat").front(), lines_of("vostrel-ooc-domain-1.mat").front());
    EXPECT_EQ(lines_of("vostrel-factor-diag2.mat").size(), mtype == 6 ? a.n() : 0);
    EXPECT_FALSE(fs::exists("small-ooc-domain-5.mat"));
  }
}

// One call at message level 1: its code and what it printed on standard error.
std::pair<int, std::string> run_verbosely(Solver& solver, int phase) {
  int error = 0;
  solver.message_level = 1;
  const Printed printed = capture([&] { error = solver.run(phase); });
  solver.message_level = 0;
  return {error, printed.err};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

constexpr char kFileLine[] = "[VOSTREL] *** error vostrel: out of core: ";

TEST(OutOfCore, AFileThatIsNotAsItWasWrittenIsNamed) {
  const TestMatrix a = grid_matrix(-2, {12, 12});
  const std::string replaced = " is not as this factor wrote it; another factorization here may have replaced it";
  const std::pair<std::function<void()>, std::string> mishaps[] = {
      {[] { fs::remove("vostrel-ooc-domain-2.mat"); },
       "cannot read vostrel-ooc-domain-2.mat: No such file or directory"},
      {[] { fs::resize_file("vostrel-factor-diag.mat", 50); }, "vostrel-factor-diag.mat" + replaced},
      {[] { std::fstream("vostrel-ooc-domain-1.mat") << "not a number"; }, "vostrel-ooc-domain-1.mat" + replaced},
      {[] {
         OutOfCore(grid_matrix(-2, {12, 12}, 2), 1).run(12);
       },
       "vostrel-ooc-domain-1.mat" + replaced},
  };
  OutOfCore solver(a, 1);
  solver.set_rhs(random_vectors(-2, a.n()));
  for (const auto& [mishap, line] : mishaps) {
    ASSERT_EQ(solver.run(13), 0);
    mishap();
    const auto [error, printed] = run_verbosely(solver, 33);
    EXPECT_EQ(error, -4);
    EXPECT_NE(printed.find("error_num= -50\n" + std::string(kFileLine) + line + '\n'), std::string::npos) << printed;
  }
  remove_files();
}

// A file that cannot be made fails the factorization with its name and the system's reason, and the files that the
// call did write are removed. The handle is as usable as after any failed factorization.
TEST(OutOfCore, AFileThatCannotBeWrittenIsNamedAndLeavesNoPieces) {
  const TestMatrix a = grid_matrix(-2, {12, 12});
  const Dense b = random_vectors(-2, a.n());
  OutOfCore solver(a, 1);
  // As root, a folder in the way stands in for one that may not be written: of the first file, and of D, the last.
  for (const std::string name : {"small-ooc-domain-1.mat", "vostrel-factor-diag.mat"}) {
    remove_files();
    fs::create_directories(name + "/kept");
    const auto [error, printed] = run_verbosely(solver, 12);
    EXPECT_EQ(error, -4);
    EXPECT_NE(printed.find(kFileLine + ("cannot write " + name) + ": Is a directory\n"), std::string::npos) << printed;
    EXPECT_EQ(names_in("."), std::vector<std::string>{name});
    EXPECT_TRUE(fs::exists(name + "/kept"));
    fs::remove_all(name);
    EXPECT_LT(relative_error(solver.solve(b), dense_solve(a.dense(), b)), 1e-12);
  }

  // A file that outgrows the limit fails as on a full disk, in the middle of writing it.
  remove_files();
  {
    const FileSizeLimit limit(10000);
    const auto [error_when_full, printed_when_full] = run_verbosely(solver, 12);
    EXPECT_EQ(error_when_full, -4);
    EXPECT_TRUE(std::regex_search(printed_when_full,
                                  std::regex(R"(out of core: cannot write [a-z0-9-]+\.mat: File too large\n)")))
        << printed_when_full;
  }
  EXPECT_TRUE(fs::is_empty("."));
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_FALSE(fs::is_empty("."));

  // A working folder that was removed has room for nothing.
  const fs::path home = fs::current_path();
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(home / "gone");
  const auto [error_without_folder, printed_without_folder] = run_verbosely(solver, 12);
  fs::current_path(home);
  EXPECT_EQ(error_without_folder, -4);
  EXPECT_TRUE(std::regex_search(
      printed_without_folder, std::regex(R"(out of core: cannot write [a-z0-9-]+\.mat: No such file or directory\n)")))
      << printed_without_folder;
  remove_files();
}

// Where SIGXFSZ has its default disposition, a write beyond the limit on a file's size would end the process. The
// factorization refuses such a file before it writes it, as it fails where the signal is ignored; the disposition
// stays the host's. The fork keeps the signal from the test; 0 if all is so.
TEST(OutOfCore, AFileSizeLimitFailsTheFactorizationAndLeavesTheHostsSignalAlone) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's OpenMP tool does not survive a fork";
#endif
  const TestMatrix a = grid_matrix(-2, {12, 12});
  remove_files();
  const ChildOutcome outcome = run_in_child(
      [&] {
        OutOfCore solver(a, 1);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{10000, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto [error, printed] = run_verbosely(solver, 12);
        struct sigaction disposition {};
        sigaction(SIGXFSZ, nullptr, &disposition);
        const bool named =
            std::regex_search(printed, std::regex(R"(out of core: cannot write [a-z0-9-]+\.mat: File too large\n)"));
        std::fprintf(stderr, "error %d, %s\n", error, printed.c_str());
        return error == -4 && named && fs::is_empty(".") && disposition.sa_handler == SIG_DFL ? 0 : 1;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(outcome.succeeded()) << outcome.what();
  EXPECT_TRUE(fs::is_empty("."));
  remove_files();
}

// Root may write any folder, so it calls as nobody: glibc changes the effective user of every thread, and that takes
// the capabilities that pass over permissions, until it changes back.
class AsNobody {
 public:
  AsNobody() : was_root_(geteuid() == 0) {
    if (was_root_) changed_ = seteuid(kNobody) == 0;
  }
  ~AsNobody() {
    if (changed_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

  bool holds() const { return !was_root_ || changed_; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool was_root_;
  bool changed_ = false;
};

TEST(OutOfCore, AFolderThatMayNotBeWrittenIsNamed) {
  const TestMatrix a = grid_matrix(-2, {12, 12});
  OutOfCore solver(a, 1);
  const fs::path home = fs::current_path();
  fs::create_directory("closed");
  fs::permissions("closed",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::current_path("closed");
  const auto [error, printed] = [&] {
    const AsNobody nobody;
    EXPECT_TRUE(nobody.holds()) << "root cannot call as another user";
    return run_verbosely(solver, 12);
  }();
  fs::current_path(home);
  EXPECT_EQ(error, -4);
  EXPECT_TRUE(std::regex_search(printed, std::regex(R"(cannot write [a-z0-9-]+\.mat: Permission denied\n)")))
      << printed;
  fs::permissions("closed", fs::perms::owner_all);
  remove_files();
}

// Each file of the factor takes the place of what bore its name: a link to a file elsewhere, a second name of such a
// file, or a link to nowhere. None of those files is written, and nothing is made where a link points.
TEST(OutOfCore, WritesNoFileButItsOwn) {
  const TestMatrix a = grid_matrix(6, {30, 30});
  const Dense b = random_vectors(6, a.n());
  OutOfCore solver(a, 2, 1);
  solver.iparam(21) = 1;
  remove_files();
  ASSERT_EQ(solver.run(12), 0);
  const std::vector<std::string> names = names_in(".");
  ASSERT_GE(names.size(), 9);  // of each case three
  remove_files();

  fs::create_directory("elsewhere");
  const auto victim = [](std::size_t k) { return "elsewhere/" + std::to_string(k); };
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k % 3 != 2) std::ofstream(victim(k)) << "someone else's\n";
    if (k % 3 == 1) {
      fs::create_hard_link(victim(k), names[k]);
    } else {
      fs::create_symlink(victim(k), names[k]);
    }
  }
  EXPECT_LT(relative_error(solver.solve(b), dense_solve(a.dense(), b)), 1e-12);
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(fs::symlink_status(names[k]).type(), fs::file_type::regular) << names[k];
    EXPECT_EQ(fs::hard_link_count(names[k]), 1) << names[k];
    if (k % 3 == 2) {
      EXPECT_FALSE(fs::exists(victim(k))) << names[k];
    } else {
      EXPECT_EQ(lines_of(victim(k)), std::vector<std::string>{"someone else's"}) << names[k];
    }
  }
  remove_files();
}

// A request that cannot be served, which a silent call reports as unclassified.
TEST(OutOfCore, RefusesWhatItHasNoFormFor) {
  for (const auto& [mtype, parameter] : {std::pair{2, 33}, {-4, 33}, {11, 33}, {-2, 29}, {-2, 38}, {6, 31}}) {
    OutOfCore solver(grid_matrix(mtype, {5, 5}), 1);
    solver.iparam(parameter) = 1;
    solver.perm[0] = 1;
    EXPECT_EQ(solver.run(12), -7) << mtype << ' ' << parameter;
  }
}

TEST(OutOfCore, OfTheRecordEntriesOnlyOnePrints) {
  const Printed printed = capture([] {
    for (auto* entry : {br8read, r8read, br8write, r8write, bi4read, i4read, bi4write, i4write, r84rewind}) entry();
  });
  EXPECT_EQ(printed.out + printed.err, "\n");
}

TEST(ByParts, MatchesTheSpectrumForAnyThreadsAndParts) {
  const TestMatrix a = laplacian_matrix(-2, kSpectrumGrid, kShift);
  const Dense b = random_vectors(-2, a.n());
  for (const auto& [threads, parts] : {std::pair{1, 2}, {2, 2}, {3, 3}, {4, 2}, {2, 1}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, " << parts << " parts");
    ByParts solver(a, threads, parts);
    solver.iparam(11) = solver.iparam(13) = parts == 3;
    solver.iparam(21) = threads > 1;
    solver.iparam(33) = 1;
    EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-11);
    expect_inertia_and_determinant(solver);
    // Unlike the one-level factor that a fall-back would have made, this one has no selected inverse.
    EXPECT_NE(solver.run(-22), 0);
  }
}

TEST(ByParts, GivesTheSameBitsForEveryTeam) {
  const TestMatrix a = paired_matrix(-2, {11, 11, 11, 2});
  const Dense b = random_vectors(-2, a.n());
  ByParts solver(a, 4, 2);
  solver.iparam(21) = 1;
  const Dense first = solver.solve(b);
  EXPECT_LT(backward_error(a, first, b), 1e-14);
  for (const int threads : {4, 3, 1}) {
    solver.iparam(3) = threads;
    EXPECT_TRUE(solver.solve(b, 23) == first) << threads;
  }
}

TEST(ByParts, SplitSolvesChainAlsoWithEmptySeparators) {
  for (const TestMatrix& a : {laplacian_matrix(-2, {20, 20}), forest_matrix(2)}) {
    ByParts solver(a, 2, 2);
    solver.matrix.mtype = -2;
    expect_split_solves_agree(solver, random_vectors(-2, a.n()), {{1, 2}, {-1, -2, -3}, {-12, -23}});
  }
}

}  // namespace
}  // namespace vost::test
