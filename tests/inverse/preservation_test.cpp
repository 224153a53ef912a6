// What becomes of the factor in phase -22, what the phase prints, and how it refuses or fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <sstream>

#include "common/capture.h"
#include "common/solver.h"

namespace {
std::atomic<std::size_t> refused_bytes = SIZE_MAX;
}

// The library's large arrays come from here, so a test can refuse all from some size on.
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return bytes < refused_bytes ? operator new(bytes, alignment) : nullptr;
}

namespace vost::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

Names files() {
  Names names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) names.insert(entry.path().filename());
  return names;
}

// A factored matrix in an empty folder.
class Preservation : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    for (const std::string& name : files()) fs::remove_all(name);
    solver_.iparam(8) = kNoRefinement;
    x_ = solver_.solve(b_, 13);
  }

  int invert(int mode, std::size_t refused = SIZE_MAX) {
    solver_.set_matrix(a_);
    solver_.iparam(36) = mode;
    refused_bytes = refused;
    const int error = solver_.run(-22);
    refused_bytes = SIZE_MAX;
    return error;
  }

  // What a call at message level 1 prints on standard error.
  template <class Call>
  std::string capture_report(Call&& call) {
    solver_.message_level = 1;
    const std::string lines = capture(call).err;
    solver_.message_level = 0;
    return lines;
  }

  bool matrix_is_unchanged() const { return solver_.matrix.a == a_.stored().a; }
  bool factor_is_unchanged() { return solver_.solve(b_, 33) == x_; }

  // iparam(18) counts one value for the U that a triangle does not have.
  std::size_t factor_bytes() {
    return (solver_.iparam(18) - is_triangle_type(a_.mtype())) * (is_complex_type(a_.mtype()) ? 16 : 8);
  }

  Names scratch_files() const {
    return is_triangle_type(a_.mtype()) ? Names{"vostrel_inverse.dat"}
                                        : Names{"vostrel_inverse_L.dat", "vostrel_inverse_U.dat"};
  }

  const TestMatrix a_ = grid_matrix(GetParam(), {60, 60});
  const Dense b_ = random_vectors(GetParam(), a_.n());
  Solver solver_{a_};
  Dense x_;
};

TEST_P(Preservation, AllWaysGiveOneInverseAndOnlyTheLastLosesTheFactor) {
  ASSERT_EQ(invert(1), 0);
  const std::vector<double> inverse = solver_.matrix.a;
  EXPECT_FALSE(matrix_is_unchanged());
  EXPECT_TRUE(factor_is_unchanged());
  EXPECT_EQ(files(), Names{});

  for (const int mode : {2, 2, 0}) {
    EXPECT_TRUE(factor_is_unchanged());
    ASSERT_EQ(invert(mode), 0);
    EXPECT_TRUE(solver_.matrix.a == inverse) << mode;
    EXPECT_EQ(files(), scratch_files());
  }

  EXPECT_EQ(invert(1), -1);
  EXPECT_TRUE(matrix_is_unchanged());
  EXPECT_EQ(solver_.run(33), -7);

  // Not even a selective refactorization, with nothing flagged as changed, may keep a panel of the inverse.
  solver_.iparam(41) = 1;
  solver_.matrix.ja.resize(2 * solver_.matrix.ja.size());
  ASSERT_EQ(solver_.run(22), 0);
  EXPECT_TRUE(factor_is_unchanged());
}

TEST_P(Preservation, FallsBackOnFilesOfOneRecordEachIfTheCopyDoesNotFit) {
  ASSERT_EQ(invert(1), 0);
  const std::vector<double> inverse = solver_.matrix.a;
  ASSERT_EQ(invert(1, factor_bytes()), 0);
  EXPECT_TRUE(solver_.matrix.a == inverse);
  EXPECT_TRUE(factor_is_unchanged());
  ASSERT_EQ(files(), scratch_files());

  std::size_t saved = 0;
  for (const std::string& name : files()) {
    std::int32_t length = 0;
    std::ifstream(name, std::ios::binary).read(reinterpret_cast<char*>(&length), sizeof length);
    EXPECT_EQ(fs::file_size(name), length + 2 * sizeof length);
    saved += length;
  }
  EXPECT_EQ(saved, factor_bytes());
}

TEST_P(Preservation, AFailureChangesNothing) {
  solver_.iparam(37) = 1;
  const Printed printed = capture([&] { EXPECT_EQ(invert(0, 100'000), 5014); });
  EXPECT_TRUE(is_triangle_type(GetParam()) ? printed.out.empty() : printed.out.starts_with(" ALLOCATION ERROR "));
  EXPECT_TRUE(matrix_is_unchanged());
  // At message level 1 it tells, as any lack of memory does, what the memory was for and how much was asked.
  const std::string lines = capture_report([&] { EXPECT_EQ(invert(0, 100'000), 5014); });
  EXPECT_TRUE(
      lines.starts_with("[VOSTREL] *** error VOSTREL  (insufficient_memory     ) error_num= -1200\n"
                        "*** error vostrel (memory allocation) WORK_R0 , size to allocate: "))
      << lines;
  EXPECT_TRUE(lines.find("\ntotal memory wanted here: ") != std::string::npos) << lines;
  EXPECT_TRUE(matrix_is_unchanged());

  // A scratch file names itself and the system's reason.
  fs::create_directory(*scratch_files().rbegin());
  EXPECT_EQ(invert(2), -7);
  EXPECT_EQ(capture_report([&] { EXPECT_EQ(invert(2), -7); }),
            "[VOSTREL] *** error VOSTREL  (internal_error,unclass. ) error_num= -50\n"
            "[VOSTREL] *** error vostrel: phase -22 cannot write " +
                *scratch_files().rbegin() + ": Is a directory\n");
  EXPECT_TRUE(matrix_is_unchanged());
  EXPECT_EQ(solver_.matrix.ia, a_.stored().ia);
  EXPECT_EQ(files(), scratch_files());
  EXPECT_TRUE(factor_is_unchanged());
}

TEST_P(Preservation, IsTimedAtMessageLevel1Only) {
  const auto printed_at = [&](int level) {
    solver_.message_level = level;
    std::istringstream lines(capture([&] { EXPECT_EQ(invert(1), 0); }).out);
    std::string texts;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t number = line.rfind(' ');
      EXPECT_GE(std::stod(line.substr(number)), 0);
      texts += line.substr(0, line.find_last_not_of(' ', number) + 1) + '|';
    }
    return texts;
  };
  EXPECT_EQ(printed_at(1), is_triangle_type(GetParam()) ? " [VOSTREL]: Time for inverse  preprocessing|"
                                                          " [VOSTREL]: Time inverse factorization (nsup)|"
                                                          " [VOSTREL]: Time inverse factorization  (dom)|"
                                                          " [VOSTREL]: Time inverse inversion|"
                                                        : " [VOSTREL]: Time selected inversion|");
  EXPECT_EQ(printed_at(2), "");
}

INSTANTIATE_TEST_SUITE_P(LdltAndLu, Preservation, testing::Values(-2, 13));

TEST(ScratchFiles, OfCallsAtOnceDoNotMix) {
#pragma omp parallel for num_threads(4)
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const TestMatrix a = grid_matrix(-2, {20, 20}, seed);
    const Dense b = random_vectors(-2, a.n());
    Solver solver(a);
    solver.iparam(36) = 2;
    const Dense x = solver.solve(b, 13);
    // Each inversion is measured against A, and so is the solve: `a` must hold it again, in place of A^-1.
    for (int round = 0; round < 20; ++round) {
      solver.set_matrix(a);
      EXPECT_EQ(solver.run(-22), 0);
    }
    solver.set_matrix(a);
    EXPECT_TRUE(solver.solve(b, 33) == x);
  }
}

Dense operator*(double factor, Dense x) {
  for (Complex& value : x.values) value *= factor;
  return x;
}

// Whatever the mode, a phase -22 that fails has written nothing, and the factor solves as it did: where the inverse was
// to take its place, A is factored again from `a`. The first matrix is singular to working precision, which is found
// before the inversion; the last entry of the inverse of the second is 2e308, which is found after it.
TEST(FailedInversion, LeavesTheFactorAsItWas) {
  const struct {
    TestMatrix a;
    int perturbation;
    Dense b;
  } cases[] = {
      {matrix_from_rows(-2, {{1, 2, 3}, {2, 5, 7}, {3, 7, 10}}), 0, random_vectors(-2, 3)},
      {matrix_from_rows(-2, {{2e-300, 1e-300, 0}, {1e-300, 2e-300, 0}, {0, 0, 5e-309}}), 16,
       1e-300 * random_vectors(-2, 3)},
  };
  for (const auto& [a, perturbation, b] : cases) {
    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "iparam(10) " << perturbation << ", iparam(36) " << mode);
      Solver solver(a);
      solver.iparam(8) = kNoRefinement;
      solver.iparam(10) = perturbation;
      const Dense x = solver.solve(b, 13);
      solver.iparam(36) = mode;
      EXPECT_EQ(solver.run(-22), -4);
      EXPECT_EQ(solver.matrix.a, a.stored().a);
      EXPECT_EQ(solver.solve(b, 33), x);
    }
  }
}

// Refused, with `a` as it was, and at message level 1 the reason.
void expect_refusal(Solver& solver, const std::string& reason) {
  const std::vector<double> before = solver.matrix.a;
  EXPECT_EQ(solver.run(-22), -1);
  EXPECT_TRUE(solver.matrix.a == before);
  solver.message_level = 1;
  const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -1); });
  solver.message_level = 0;
  EXPECT_NE(printed.err.find("[VOSTREL] *** error vostrel: phase -22 " + reason), std::string::npos) << printed.err;
}

TEST(InversionIsRefused, WithoutAFactorOfThatNumberAndType) {
  Solver solver(grid_matrix(1, {5, 5}));
  solver.max_fac_store = 2;
  const std::string none = "finds no factor of matrix number ";
  expect_refusal(solver, none + "1: phases 11 and 22 must come first");
  ASSERT_EQ(solver.run(11), 0);
  expect_refusal(solver, none + "1");
  ASSERT_EQ(solver.run(22), 0);
  for (const auto& [number, mtype] : {std::pair{0, 1}, {2, 1}, {3, 1}, {1, 11}, {1, 5}}) {
    SCOPED_TRACE(testing::Message() << "number " << number << ", type " << mtype);
    solver.matrix_number = number;
    solver.matrix.mtype = mtype;
    expect_refusal(
        solver, number == 1 ? "finds a factor of type 1, not " + std::to_string(mtype) : none + std::to_string(number));
  }
}

// The entries are measured against A, so `a` must hold the values that were factored: after phase -22 it holds A^-1.
// Passed again, they are inverted as before.
TEST(InversionIsRefused, ForValuesThatWereNotFactored) {
  const TestMatrix matrices[] = {grid_matrix(-2, {6, 6}), saddle_point_matrix(-2, {5, 4, 2}, 15),
                                 grid_matrix(13, {6, 6})};
  for (const TestMatrix& a : matrices) {
    SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", order " << a.n());
    Solver solver(a);
    solver.iparam(36) = 1;
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_EQ(solver.run(-22), 0);
    const std::vector<double> inverse = solver.matrix.a;
    solver.message_level = 1;
    const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -1); });
    EXPECT_NE(printed.err.find("a no longer holds the values that were factored"), std::string::npos) << printed.err;
    EXPECT_TRUE(solver.matrix.a == inverse);

    solver.message_level = 0;
    solver.set_matrix(a);
    EXPECT_EQ(solver.run(-22), 0);
    EXPECT_TRUE(solver.matrix.a == inverse);
  }
}

// Malformed rows are named as every phase that reads them names them, whether the inverse is written on one triangle
// or mirrored onto both, and `a` stays as it was. Each spoils row 8 of a triangle that holds columns 8, 9 and 13 there.
TEST(InversionIsRefused, ForMalformedRowsWithTheLinesOfTheInputCheck) {
  const std::string header = "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= ";
  const std::string malformed = header + "12\n[VOSTREL] *** Input check: ia and ja are malformed in row ";
  const struct {
    std::function<void(StoredMatrix&)> spoil;
    std::string lines;
  } cases[] = {
      {[](StoredMatrix& a) { a.ia[0] = 2; }, malformed + "1\nCSR pointer array does not start at 1\n"},
      {[](StoredMatrix& a) { a.ia[7] = -7; },
       malformed + "8\nCSR pointer array entry not ge 1;first error at row index 8\n"},
      {[](StoredMatrix& a) { a.ia[7] = INT32_MAX; },
       malformed + "9\nCSR pointer array not monotonic; first error at row index 9\n"},
      {[](StoredMatrix& a) { a.ja[a.ia[7] - 1] = INT32_MAX; },
       malformed + "8\nCSR column index out-of-bounds; first error at position 21 (index: 2147483647)\n"},
      {[](StoredMatrix& a) { std::swap(a.ja[a.ia[7] - 1], a.ja[a.ia[7]]); },
       malformed + "8\nColumn indices in row 8 not strictly increasing\n"},
      {[](StoredMatrix& a) { a.ja[a.ia[7] - 1] = 7; },
       malformed + "8\nMissing diagonal element; first error in row 8\n"},
      {[](StoredMatrix& a) { a.ja[a.ia[7] - 1] = 7, a.ja[a.ia[7]] = 8; },
       malformed + "8\nMatrix is not given in upper triangular form. First offending row: 8\n"},
      {[](StoredMatrix& a) { a.ja[a.ia[7]] = 10; },
       header +
           "19\n[VOSTREL] *** Input check: ia and ja hold another pattern than was analysed: phase 11 must analyse "
           "it before phase -22\n"},
  };
  for (const int mtype : {-2, 6}) {
    const TestMatrix a = grid_matrix(mtype, {5, 4});
    Solver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    ASSERT_EQ(std::vector(solver.matrix.ja.begin() + solver.matrix.ia[7] - 1,
                          solver.matrix.ja.begin() + solver.matrix.ia[8] - 1),
              (std::vector{8, 9, 13}));
    for (const int both_triangles : {0, 1}) {
      solver.iparam(37) = both_triangles;
      for (const auto& [spoil, lines] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(37) " << both_triangles << ", " << lines);
        spoil(solver.matrix);
        EXPECT_EQ(solver.run(-22), -1);
        solver.message_level = 1;
        const Printed printed = capture([&] { EXPECT_EQ(solver.run(-22), -1); });
        solver.message_level = 0;
        EXPECT_EQ(printed.err, lines);
        EXPECT_TRUE(solver.matrix.a == a.stored().a);
        solver.set_matrix(a);
      }
    }
    // Mirrored, the inverse would need more room than the arrays of one triangle have.
    solver.iparam(37) = 0;
    EXPECT_EQ(solver.run(-22), 0);
  }
}

TEST(InversionIsRefused, ForAFactorThatHasNone) {
  const struct {
    int mtype;
    std::vector<std::pair<int, int>> parameters;
  } cases[] = {{2, {}}, {4, {}}, {-4, {}}, {-2, {{29, 1}}}, {11, {{38, 3}}}, {-2, {{50, 1}}}, {-2, {{51, 2}, {52, 2}}}};
  for (const auto& [mtype, parameters] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam " << testing::PrintToString(parameters));
    Solver solver(grid_matrix(mtype, {30, 30}), 4);
    for (const auto& [k, value] : parameters) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(12), 0);
    expect_refusal(solver, "inverts no factor of the types 2, 4 and -4, nor one in single precision, in files");
  }
}

}  // namespace
}  // namespace vost::test
