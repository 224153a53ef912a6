// The files that environment variables ask for.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

namespace fs = std::filesystem;

struct File {
  std::string name;
  std::string text;

  std::vector<double> numbers() const {
    std::istringstream stream(text);
    return {std::istream_iterator<double>(stream), {}};
  }
};

// The dump that one call writes while the variable is set, if any.
File dump_of(const char* variable, Solver& solver, int phase) {
  setenv(variable, "", 1);
  solver.run(phase);
  unsetenv(variable);
  File file;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".iajaa" && path.extension() != ".mtx") continue;
    EXPECT_EQ(file.name, "");
    file = {path.filename(), {std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {}}};
    fs::remove(path);
  }
  return file;
}

// The number in its name.
int serial_number(const File& file, const std::string& prefix, const std::string& ending) {
  const std::string digits = file.name.substr(std::min(prefix.size() + 1, file.name.size()), 3);
  EXPECT_EQ(file.name, prefix + "_" + digits + "-phase-" + ending);
  return std::stoi(digits);
}

TestMatrix small_matrix(int mtype) { return matrix_from_rows(mtype, {{4, Complex(2, 1)}, {-1, 3}}); }

TEST(Dumps, RowsCarryWhatThePhaseReads) {
  Solver solver(small_matrix(2));
  solver.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  const File pattern = dump_of("VOSTREL_WRITE_MAT", solver, 11);
  EXPECT_EQ(pattern.text, "2\n3\n1\n3\n4\n1\n2\n2\n");
  const File values = dump_of("VOSTREL_WRITE_MAT", solver, 22);
  EXPECT_EQ(values.text, pattern.text +
                             "  4.000000000000000000000000e+00\n  2.000000000000000000000000e+00\n"
                             "  3.000000000000000000000000e+00\n");
  EXPECT_EQ(serial_number(values, "mat-vostrel", "22.iajaa"), serial_number(pattern, "mat-vostrel", "11.iajaa") + 1);
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 33).text,
            values.text + "  6.000000000000000000000000e+00\n  5.000000000000000000000000e+00\n");
  EXPECT_TRUE(dump_of("VOSTREL_WRITE_MAT", solver, -22).name.ends_with("-phase--22.iajaa"));

  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 0).name, "");
  solver.matrix.ia[1] = 1000;
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 11).name, "");
}

// Refused calls are the ones most worth reproducing; the diagonal shortcut's calls are answered before any dump.
TEST(Dumps, RefusedCallsAreWrittenButTheShortcutsAreNot) {
  Solver solver(small_matrix(2));
  solver.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  solver.iparam(6) = 5;
  const File refused = dump_of("VOSTREL_WRITE_MAT", solver, 13);
  EXPECT_NE(solver.run(13), 0);
  EXPECT_EQ(refused.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 2, 3, 6, 5}));

  solver.iparam(6) = 0;
  solver.nb = 0;
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 13).numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 2, 3}));
  solver.nb = 1;
  std::swap(solver.matrix.ja[0], solver.matrix.ja[1]);
  const File unsorted = dump_of("VOSTREL_WRITE_MAT", solver, 11);
  EXPECT_NE(solver.run(11), 0);
  EXPECT_EQ(unsorted.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 2, 1, 2}));

  Solver diagonal(matrix_from_rows(2, {{4, 0}, {0, 3}}));
  diagonal.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", diagonal, 13).name, "");
  EXPECT_EQ(diagonal.run(13), 0);
}

TEST(Dumps, TriplesShowBothTriangles) {
  const std::pair<int, std::vector<double>> cases[] = {
      {2, {1, 1, 4, 1, 2, 2, 2, 1, 2, 2, 2, 3}},
      {11, {1, 1, 4, 1, 2, 2, 2, 1, -1, 2, 2, 3}},
      {6, {1, 1, 4, 0, 1, 2, 2, 1, 2, 1, 2, 1, 2, 2, 3, 0}},
      {4, {1, 1, 4, 0, 1, 2, 2, 1, 2, 1, 2, -1, 2, 2, 3, 0}},
  };
  for (const auto& [mtype, numbers] : cases) {
    Solver solver(small_matrix(mtype));
    EXPECT_EQ(dump_of("VOSTREL_WRITE_MTX", solver, 11).text, "1 1\n1 2\n2 1\n2 2\n");
    const File file = dump_of("VOSTREL_WRITE_MTX", solver, 22);
    EXPECT_EQ(file.numbers(), numbers) << mtype;
    EXPECT_GE(serial_number(file, "mat-vostrel", "22.mtx"), 1);
  }
}

TEST(Dumps, TheSolutionIsTakenFromWhereItWasPut) {
  for (const int mtype : {11, 13}) {
    for (const int overwrite : {0, 1}) {
      Solver solver(small_matrix(mtype));
      solver.iparam(6) = overwrite;
      solver.set_rhs(random_vectors(mtype, 2, 2));
      const File file = dump_of("VOSTREL_WRITE_SOL", solver, 13);
      EXPECT_EQ(file.numbers(), pack(solver.solution().block(0, 0, 2, 1), mtype));
      EXPECT_EQ(file.text.ends_with(" \n"), mtype == 13);
      EXPECT_GE(serial_number(file, "sol-vostrel", "13.iajaa"), 0);
    }
  }
}

TEST(Dumps, TheLeadingBlockLeavesOutTheSchurColumns) {
  Solver solver(matrix_from_rows(-2, {{4, 1, 2}, {0, 5, 3}, {0, 0, 6}}));
  solver.iparam(38) = 1;
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT_SCHUR", solver, 12).name, "");
  solver.iparam(13) = 1;
  const File file = dump_of("VOSTREL_WRITE_MAT_SCHUR", solver, 12);
  EXPECT_EQ(file.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 1, 5}));
  EXPECT_GE(serial_number(file, "mat-vostrel-schur", "12.iajaa"), 0);
}

TEST(Dumps, ThePrefixIsCutAndMayLeadNowhere) {
  Solver solver(small_matrix(2));
  setenv("VOSTREL_WRITE_PREFIX", ("%s" + std::string(300, 'p')).c_str(), 1);
  EXPECT_GE(serial_number(dump_of("VOSTREL_WRITE_MAT", solver, 11), "%s" + std::string(29, 'p'), "11.iajaa"), 0);
  setenv("VOSTREL_WRITE_PREFIX", "no/such/folder", 1);
  setenv("VOSTREL_WRITE_MAT", "1", 1);
  EXPECT_EQ(solver.run(12), 0);
  unsetenv("VOSTREL_WRITE_MAT");
  unsetenv("VOSTREL_WRITE_PREFIX");
}

}  // namespace
}  // namespace vost::test
