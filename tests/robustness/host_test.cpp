// The library as a guest: in the host's threads, under its OpenMP settings, its locale and its choice of BLAS.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/capture.h"
#include "common/solver.h"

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

}  // namespace
}  // namespace vost::test
