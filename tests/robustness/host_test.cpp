// The library as a guest: in the host's threads, under its OpenMP settings, its locale and its choice of BLAS.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/capture.h"
#include "common/solver.h"
#include "robustness/child_process.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{9, 9, 8, 1};

// Each caller has a handle, a type and an ordering of its own.
Dense solve_as_caller(int caller) {
  const TestMatrix a = grid_matrix(kAllTypes[caller], kGrid);
  const Dense b = random_vectors(a.mtype(), a.n(), 1 + caller % 2);
  Solver solver(a, 3);
  solver.iparam(8) = 1;
  solver.iparam(28) = caller % 3 == 0;
  const Dense x = solver.solve(b);
  EXPECT_LT(backward_error(a, x, b), 1e-14);
  return x;
}

TEST(Host, HandlesInItsThreadsAndInItsParallelRegionGiveWhatTheyGiveAlone) {
  constexpr int kCallers = kAllTypes.size();
  std::vector<Dense> alone(kCallers), in_threads(kCallers), in_region(kCallers);
  for (int caller = 0; caller < kCallers; ++caller) alone[caller] = solve_as_caller(caller);
  {
    std::vector<std::jthread> threads;
    for (int caller = 0; caller < kCallers; ++caller) {
      threads.emplace_back([&, caller] { in_threads[caller] = solve_as_caller(caller); });
    }
  }
#pragma omp parallel for num_threads(4)
  for (int caller = 0; caller < kCallers; ++caller) {
    if (caller % 2 == 0) {
      in_region[caller] = solve_as_caller(caller);
    } else {
#pragma omp critical
      in_region[caller] = solve_as_caller(caller);
    }
  }
  EXPECT_TRUE(in_threads == alone);
  EXPECT_TRUE(in_region == alone);
}

TEST(Host, ItsRandomNumbersAndItsTeamSizeAreLeftAlone) {
  std::srand(7);
  const int expected = std::rand();
  std::srand(7);
  const TestMatrix a = grid_matrix(2, kGrid);
  const Dense b = random_vectors(2, a.n());
  omp_set_num_threads(3);
  Solver(a, 2).solve(b);
  EXPECT_EQ(omp_get_max_threads(), 3);
  EXPECT_EQ(std::rand(), expected);
}

std::string contents_of(const std::filesystem::path& file) {
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

bool has_decimal_comma(const std::string& text) {
  for (std::size_t k = 1; k + 1 < text.size(); ++k) {
    if (text[k] == ',' && std::isdigit(text[k - 1]) && std::isdigit(text[k + 1])) return true;
  }
  return false;
}

TEST(Host, ADecimalCommaReachesNoFileAndNoReport) {
  ASSERT_EQ(std::system("localedef -i de_DE -f ISO-8859-1 ./comma"), 0) << "this needs Debian's package locales";
  setenv("LOCPATH", std::filesystem::current_path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
  setenv("VOSTREL_WRITE_MAT", "1", 1);
  setenv("OMP_NUM_THREADS", "1", 1);

  const TestMatrix a = grid_matrix(-2, {8, 8});
  const Dense b = random_vectors(-2, a.n());
  std::string text = capture([&] {
                       for (const Mode mode : {Mode::kDirect, Mode::kIterative}) {
                         Solver solver(a, 1, mode);
                         solver.message_level = 1;
                         solver.iparam(50) = mode == Mode::kDirect;  // the factor is written and read back
                         EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-7);
                       }
                     }).out;
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  unsetenv("VOSTREL_WRITE_MAT");
  std::setlocale(LC_NUMERIC, "C");

  for (const auto& file : std::filesystem::directory_iterator(".")) {
    if (file.is_regular_file()) text += contents_of(file);
  }
  EXPECT_NE(text.find("e+00"), std::string::npos);
  EXPECT_FALSE(has_decimal_comma(text));
}

// CTest runs this a second time with OpenBLAS's serial flavour loaded first, which is not safe for threads.
TEST(Host, WhicheverBlasItLoadedGivesRightAnswers) {
  if (std::getenv("VOSTREL_TEST_SERIAL_BLAS")) {
    const auto get_parallel = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_parallel"));
    ASSERT_TRUE(get_parallel && get_parallel() == 0);
  }
  for (const int mtype : {2, 13}) {
    const TestMatrix a = grid_matrix(mtype, {14, 14, 14, 1});
    const Dense b = random_vectors(mtype, a.n(), 16);
    Solver solver(a, 8);
    solver.iparam(8) = kNoRefinement;
    EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-14);
  }
}

// ---- A limit on the size of a file

// The files that a call writes beside the factor's: a dump, the scratch file of phase -22 and the toolkit's log, each
// larger than the limit. A write beyond it would raise SIGXFSZ, whose default disposition ends the process.
struct FileRoad {
  const char* name;
  int phase;
  int error;  // what the call answers: the dump is removed and the call goes on, the log only stops growing
  Mode mode = Mode::kDirect;
  const char* variable = nullptr;
  std::vector<std::pair<int, int>> settings = {};  // iparam(k) = v
};

void PrintTo(const FileRoad& road, std::ostream* out) { *out << road.name; }

const FileRoad kFileRoads[] = {
    {"dump", 12, 0, Mode::kDirect, "VOSTREL_WRITE_MAT"},
    {"scratch_file_of_the_inverse", -22, -7, Mode::kDirect, nullptr, {{36, 2}}},
    {"log_of_the_iterative_mode", 13, 0, Mode::kIterative},
};

constexpr rlim_t kFileSizeLimit = 8192;

// In a forked child, with SIGXFSZ at its default disposition; 0 if the call answered as it should, no file of the
// folder outgrew the limit, none but the log is left, and the disposition is still the default.
int write_under_file_size_limit(const FileRoad& road) {
  const TestMatrix a = road.mode == Mode::kIterative ? laplacian_matrix(-2, {20, 20, 20}, 0.6)
                                                     : grid_matrix(road.phase == -22 ? 11 : 2, {20, 20});
  Solver solver(a, 1, road.mode);
  for (const auto& [k, value] : road.settings) solver.iparam(k) = value;
  solver.message_level = road.mode == Mode::kIterative;
  solver.set_rhs(random_vectors(a.mtype(), a.n()));
  if (road.phase == -22 && solver.run(12) != 0) return 2;
  std::signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{kFileSizeLimit, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
  if (road.variable) setenv(road.variable, "1", 1);
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 2;  // what the call prints would be a file of its own
  const int error = solver.run(road.phase);
  struct sigaction disposition {};
  sigaction(SIGXFSZ, nullptr, &disposition);
  bool files_fit = true, only_the_log = true;
  for (const auto& file : std::filesystem::directory_iterator(".")) {
    files_fit = files_fit && file.file_size() <= kFileSizeLimit;
    only_the_log = only_the_log && file.path().filename() == "vostrel-ml.out";
  }
  std::fprintf(stderr, "error %d\n", error);
  return error == road.error && files_fit && only_the_log && disposition.sa_handler == SIG_DFL ? 0 : 1;
}

class UnderAFileSizeLimit : public testing::TestWithParam<FileRoad> {};

TEST_P(UnderAFileSizeLimit, ACallAnswersAndTheHostLivesWithItsDisposition) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's OpenMP tool does not survive a fork";
#endif
  for (const auto& file : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(file);
  const ChildOutcome outcome =
      run_in_child([] { return write_under_file_size_limit(GetParam()); }, std::chrono::seconds(60));
  EXPECT_TRUE(outcome.succeeded()) << outcome.what();
  for (const auto& file : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(file);
}

INSTANTIATE_TEST_SUITE_P(Host, UnderAFileSizeLimit, testing::ValuesIn(kFileRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Signals

// Every disposition of the process, by signal number.
std::vector<struct sigaction> dispositions() {
  std::vector<struct sigaction> all(NSIG);
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, nullptr, &all[signal]);
  return all;
}

bool same_disposition(const struct sigaction& one, const struct sigaction& other) {
  if (one.sa_sigaction != other.sa_sigaction || one.sa_flags != other.sa_flags) return false;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&one.sa_mask, signal) != sigismember(&other.sa_mask, signal)) return false;
  }
  return true;
}

std::atomic<int> received_signals = 0;

extern "C" void count_signal(int) { received_signals.fetch_add(1, std::memory_order_relaxed); }

// Sends SIGTERM and SIGABRT in turn every 2 ms, each once the host's handler has counted the one before, until it is
// stopped. A signal that the handler has not counted within 5 s, time enough for a busy machine, went elsewhere.
struct SignalSender {
  int sent = 0;
  int missed = 0;
  std::jthread thread{[this](std::stop_token stop) {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGTERM);
    sigaddset(&own, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);  // they go to the threads of the call
    while (!stop.stop_requested()) {
      const int before = received_signals.load();
      kill(getpid(), sent++ % 2 == 0 ? SIGTERM : SIGABRT);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (received_signals.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      missed += received_signals.load() == before;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }};
};

struct SignalRoad {
  const char* name;
  int mtype;
  Mode mode;
  std::vector<std::pair<int, int>> settings;  // iparam(k) = v
  int threads = 1;
};

void PrintTo(const SignalRoad& road, std::ostream* out) { *out << road.name; }

// The roads that call the ordering package: the iterative mode orders its levels by nested dissection, the
// constrained minimum degree partitions the graph, and the dissection of iparam(2) = 3 bisects it.
const SignalRoad kSignalRoads[] = {
    {"iterative_mode", -2, Mode::kIterative, {}},
    {"iterative_mode_unsymmetric", 11, Mode::kIterative, {}},
    {"constrained_minimum_degree", 11, Mode::kDirect, {{2, 1}}, 4},
    {"separators_of_the_ordering_package", 2, Mode::kDirect, {{2, 3}}, 4},
};

// Runs a road with a handler of the host on SIGTERM and SIGABRT, installed with no flags, and signals arriving all
// the while. Ends with 0 if the call succeeded, every signal reached the handler and every disposition of the process
// is as it was.
[[noreturn]] void solve_under_signals(const SignalRoad& road) {
  alarm(60);  // a hang ends the child
  struct sigaction host {};
  host.sa_handler = count_signal;
  sigemptyset(&host.sa_mask);
  for (const int signal : {SIGTERM, SIGABRT}) sigaction(signal, &host, nullptr);
  const std::vector<struct sigaction> before = dispositions();

  const TestMatrix a =
      road.mtype == -2 ? laplacian_matrix(-2, {20, 20, 20}, 0.6) : grid_matrix(road.mtype, {20, 20, 20});
  const Dense b = random_vectors(a.mtype(), a.n());
  Solver solver(a, road.threads, road.mode);
  for (const auto& [k, value] : road.settings) solver.iparam(k) = value;
  solver.set_rhs(b);
  int error = 0, sent = 0, missed = 0;
  {
    SignalSender sender;
    error = solver.run(13);
    sender.thread.request_stop();
    sender.thread.join();
    sent = sender.sent;
    missed = sender.missed;
  }
  const std::vector<struct sigaction> after = dispositions();
  int changed = 0;
  for (int signal = 1; signal < NSIG; ++signal) changed += !same_disposition(before[signal], after[signal]);
  std::fprintf(stderr, "error %d, %d signals sent, %d missed, %d dispositions changed\n", error, sent, missed, changed);
  std::_Exit(error == 0 && sent > 0 && missed == 0 && changed == 0 ? 0 : 1);
}

class Signals : public testing::TestWithParam<SignalRoad> {};

TEST_P(Signals, ReachTheHostsHandlerDuringACallAndFindItsDispositionsAsTheyWere) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under the thread sanitizer and its OpenMP tool, signals sent to a busy process crash it at random";
#endif
  EXPECT_EXIT(solve_under_signals(GetParam()), testing::ExitedWithCode(0),
              "error 0, [0-9]+ signals sent, 0 missed, 0 dispositions changed");
}

INSTANTIATE_TEST_SUITE_P(Host, Signals, testing::ValuesIn(kSignalRoads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vost::test
