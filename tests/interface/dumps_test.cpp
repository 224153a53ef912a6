// The files that environment variables ask for.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "common/file_size_limit.h"
#include "interface/fixtures.h"

namespace vost::test {
namespace {

namespace fs = std::filesystem;

// These tests set environment variables that ask the solver for dump files, run a phase, and
// compare the name and content of what appears in the working directory. The helpers set the
// variables just around one run, then collect each .iajaa and .mtx file there and delete it. That
// deletion is what ties a file to its call, so a file left behind would be taken for the next
// call's dump. Several tests also read the serial number in a dump's name, which goes up by one
// from dump to dump, to tell the next name in advance.
struct File {
  std::string name;
  std::string text;

  // Splits the text at white space and stops at the first token that is no number. Line breaks are
  // lost, so tests that care about the layout compare `text` instead.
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
    // A name already set here means that the call wrote a second dump. The loop still goes on, so
    // that file is removed too.
    EXPECT_EQ(file.name, "");
    file = {path.filename(), {std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {}}};
    fs::remove(path);
  }
  // An empty name tells the caller that no dump was written.
  return file;
}

// The number in its name.
int serial_number(const File& file, const std::string& prefix, const std::string& ending) {
  // In mat-vostrel_007-phase-11.iajaa the prefix has 11 characters, so the digits start at 12. The
  // minimum keeps substr from throwing when there was no dump and the name is empty; stoi then
  // throws on the empty digits and ends the test.
  const std::string digits = file.name.substr(std::min(prefix.size() + 1, file.name.size()), 3);
  EXPECT_EQ(file.name, prefix + "_" + digits + "-phase-" + ending);
  return std::stoi(digits);
}

// The two off-diagonal values differ, and one is complex, so the expected numbers show which
// triangle was read and whether a value was mirrored, conjugated or cut to its real part.
TestMatrix small_matrix(int mtype) { return matrix_from_rows(mtype, {{4, Complex(2, 1)}, {-1, 3}}); }

TEST(Dumps, RowsCarryWhatThePhaseReads) {
  Solver solver(small_matrix(2));
  solver.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  const File pattern = dump_of("VOSTREL_WRITE_MAT", solver, 11);
  // Order 2, 3 entries, ia = 1 3 4, ja = 1 2 2: the upper triangle, one number a line. Phase 22
  // appends the values 4, 2 and 3, and phase 33 the right-hand side 6 and 5, which is the first of
  // the two columns.
  EXPECT_EQ(pattern.text, "2\n3\n1\n3\n4\n1\n2\n2\n");
  const File values = dump_of("VOSTREL_WRITE_MAT", solver, 22);
  EXPECT_EQ(values.text, pattern.text +
                             "  4.000000000000000000000000e+00\n  2.000000000000000000000000e+00\n"
                             "  3.000000000000000000000000e+00\n");
  EXPECT_EQ(serial_number(values, "mat-vostrel", "22.iajaa"), serial_number(pattern, "mat-vostrel", "11.iajaa") + 1);
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 33).text,
            values.text + "  6.000000000000000000000000e+00\n  5.000000000000000000000000e+00\n");
  // The first dash separates the phase from the name, and the second is its sign.
  EXPECT_TRUE(dump_of("VOSTREL_WRITE_MAT", solver, -22).name.ends_with("-phase--22.iajaa"));

  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 0).name, "");
  // Row 1 would now run to entry 999 of an array of three, so no dump is expected.
  solver.matrix.ia[1] = 1000;
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 11).name, "");
}

// Refused calls are the ones most worth reproducing; the diagonal shortcut's calls are answered before any dump.
TEST(Dumps, RefusedCallsAreWrittenButTheShortcutsAreNot) {
  Solver solver(small_matrix(2));
  solver.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  solver.iparam(6) = 5;
  const File refused = dump_of("VOSTREL_WRITE_MAT", solver, 13);
  // dump_of drops the error code, so the call is repeated without the variable to show that it is
  // refused.
  EXPECT_NE(solver.run(13), 0);
  // In order: n and nnz, ia = 1 3 4, ja = 1 2 2, a = 4 2 3, then 6 and 5 from b.
  EXPECT_EQ(refused.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 2, 3, 6, 5}));

  solver.iparam(6) = 0;
  // Without right-hand sides the dump ends after the matrix values.
  solver.nb = 0;
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 13).numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 2, 3}));
  solver.nb = 1;
  // Row 1 now lists column 2 before column 1. The dump must keep that order, as sorting it would
  // hide the reason for the refusal.
  std::swap(solver.matrix.ja[0], solver.matrix.ja[1]);
  const File unsorted = dump_of("VOSTREL_WRITE_MAT", solver, 11);
  EXPECT_NE(solver.run(11), 0);
  EXPECT_EQ(unsorted.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 2, 1, 2}));

  Solver diagonal(matrix_from_rows(2, {{4, 0}, {0, 3}}));
  diagonal.set_rhs(matrix_from_rows(11, {{6, 7}, {5, 8}}).dense());
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", diagonal, 13).name, "");
  // Success here shows that the dump is not missing because the call failed.
  EXPECT_EQ(diagonal.run(13), 0);
}

TEST(Dumps, TriplesShowBothTriangles) {
  // Each entry is a row, a column and a value, which takes two numbers in the complex types 6 and
  // 4. Entry (2, 1) tells the types apart: type 2 mirrors the 2, type 11 has its own -1, type 6
  // mirrors 2+i unchanged and type 4 conjugates it to 2-i.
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
    // The phase 11 dump just before took a number as well, so this one is at least 1.
    EXPECT_GE(serial_number(file, "mat-vostrel", "22.mtx"), 1);
  }
}

TEST(Dumps, TheSolutionIsTakenFromWhereItWasPut) {
  for (const int mtype : {11, 13}) {
    // With iparam(6) = 1 the answer overwrites b, otherwise it goes to x; the dump must follow it
    // in both cases.
    for (const int overwrite : {0, 1}) {
      Solver solver(small_matrix(mtype));
      solver.iparam(6) = overwrite;
      solver.set_rhs(random_vectors(mtype, 2, 2));
      const File file = dump_of("VOSTREL_WRITE_SOL", solver, 13);
      // Two right-hand sides are solved, but the dump holds the first solution alone.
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
  // The reduced matrix size in iparam(38) is not enough: the same call wrote nothing until
  // iparam(13) was set as well.
  solver.iparam(13) = 1;
  const File file = dump_of("VOSTREL_WRITE_MAT_SCHUR", solver, 12);
  // Dropping the last column takes 2, 3 and 6 away and leaves order 2 with the values 4, 1 and 5.
  EXPECT_EQ(file.numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2, 4, 1, 5}));
  EXPECT_GE(serial_number(file, "mat-vostrel-schur", "12.iajaa"), 0);
}

// The dumps of one call, which are then removed.
std::vector<File> dumps_of(Solver& solver, int phase, std::initializer_list<const char*> variables) {
  // All variables are set for the same run, so kinds that shared a name would overwrite each other
  // and leave fewer files.
  for (const char* variable : variables) setenv(variable, "", 1);
  solver.run(phase);
  for (const char* variable : variables) unsetenv(variable);
  std::vector<File> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".iajaa" && path.extension() != ".mtx") continue;
    files.push_back({path.filename(), {std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {}}});
    fs::remove(path);
  }
  return files;
}

// Of those, the one named `stem`_NNN-phase-`ending`, which must be there.
File dump_named(const std::vector<File>& files, const std::string& stem, const std::string& ending) {
  // The whole name has to match, so the stem "run" does not find a run-sol file. The directory is
  // listed in no fixed order, which is why files are looked up by name.
  const std::regex name(stem + R"(_\d{3}-phase-)" + ending);
  const auto file = std::ranges::find_if(files, [&](const File& f) { return std::regex_match(f.name, name); });
  EXPECT_NE(file, files.end()) << stem << "_NNN-phase-" << ending;
  // An empty File lets the caller's comparisons fail without reading past the end of the list.
  return file == files.end() ? File{} : *file;
}

std::string text_of(const fs::path& path) { return {std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {}}; }

TEST(Dumps, ThePrefixIsCut) {
  Solver solver(small_matrix(2));
  setenv("VOSTREL_WRITE_PREFIX", ("%s" + std::string(300, 'p')).c_str(), 1);
  // Of the 302 characters 31 are kept, the two of %s and 29 letters. That %s comes out unchanged
  // shows that the prefix is not used as a format.
  EXPECT_GE(serial_number(dump_of("VOSTREL_WRITE_MAT", solver, 11), "%s" + std::string(29, 'p'), "11.iajaa"), 0);
  unsetenv("VOSTREL_WRITE_PREFIX");
}

// Under a prefix, each kind still has names of its own: the matrix that reproduces a call is not replaced by its
// solution, nor by its leading block.
TEST(Dumps, KindsKeepApartUnderAPrefix) {
  Solver solver(matrix_from_rows(-2, {{4, 1, 2}, {0, 5, 3}, {0, 0, 6}}));
  solver.set_rhs(random_vectors(-2, 3));
  setenv("VOSTREL_WRITE_PREFIX", "run", 1);
  const std::vector<File> solved =
      dumps_of(solver, 13, {"VOSTREL_WRITE_MAT", "VOSTREL_WRITE_MTX", "VOSTREL_WRITE_SOL"});
  EXPECT_EQ(solved.size(), 3);
  // 1 + 1 + 4 + 6 + 6 + 3 = 21, as the upper triangle of order 3 has 6 entries.
  EXPECT_EQ(dump_named(solved, "run", "13.iajaa").numbers().size(), 21);  // n, nnz, ia, ja, a and b
  EXPECT_EQ(dump_named(solved, "run", "13.mtx").numbers().size(), 27);    // nine triples
  EXPECT_EQ(dump_named(solved, "run-sol", "13.iajaa").numbers(), pack(solver.solution(), -2));

  solver.iparam(38) = solver.iparam(13) = 1;
  const std::vector<File> analysed = dumps_of(solver, 11, {"VOSTREL_WRITE_MAT", "VOSTREL_WRITE_MAT_SCHUR"});
  EXPECT_EQ(analysed.size(), 2);
  // Phase 11 writes neither a nor b: 1 + 1 + 4 + 6 = 12.
  EXPECT_EQ(dump_named(analysed, "run", "11.iajaa").numbers().size(), 12);
  EXPECT_EQ(dump_named(analysed, "run-schur", "11.iajaa").numbers(), (std::vector<double>{2, 3, 1, 3, 4, 1, 2, 2}));
  unsetenv("VOSTREL_WRITE_PREFIX");
}

// A prefix that would lead out of the working directory is refused, and so is a link or a file of someone else's where
// a dump goes. The call goes on in either case, and a dump that could not be written says so.
TEST(Dumps, WriteNoFileButTheirOwnAndOnlyHere) {
  Solver solver(small_matrix(2));
  fs::create_directory("elsewhere");
  setenv("VOSTREL_WRITE_PREFIX", "elsewhere/x", 1);
  setenv("VOSTREL_WRITE_MAT", "", 1);
  // The warning goes to the error output at message level 1, which dump_of does not capture.
  const Reported refused = run_verbosely(solver, 12);
  unsetenv("VOSTREL_WRITE_MAT");
  unsetenv("VOSTREL_WRITE_PREFIX");
  EXPECT_EQ(refused.error, 0);
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  EXPECT_TRUE(contains(refused.err,
                       "[VOSTREL] *** warning vostrel: VOSTREL_WRITE_PREFIX elsewhere/x holds a /, but the dumps are "
                       "written in the working directory: VOSTREL_WRITE_MAT is not written\n"));

  // Obstacles are placed below under names not yet used. Each dump takes one number, so adding or
  // removing a dump in this test shifts the offsets from `next`.
  const int next = serial_number(dump_of("VOSTREL_WRITE_MAT", solver, 11), "mat-vostrel", "11.iajaa") + 1;
  const auto name = [](int number, int phase = 11) {
    char text[64];
    std::snprintf(text, sizeof text, "mat-vostrel_%03d-phase-%02d.iajaa", number, phase);
    return std::string(text);
  };
  std::ofstream("elsewhere/linked") << "someone else's\n";
  std::ofstream("elsewhere/named") << "someone else's\n";
  const std::string pattern = "2\n3\n1\n3\n4\n1\n2\n2\n";
  fs::create_symlink("elsewhere/linked", name(next));
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 11).text, pattern);
  fs::create_hard_link("elsewhere/named", name(next + 1));
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 11).text, pattern);
  // Reading the dump back cannot show whether the link was followed, since both ways give the same
  // text. The untouched targets show that the name was replaced and not written through.
  EXPECT_EQ(text_of("elsewhere/linked"), "someone else's\n");
  EXPECT_EQ(text_of("elsewhere/named"), "someone else's\n");

  {
    // Above what the call prints, which is captured in files too, and below the dump of 1160 entries.
    Solver larger(grid_matrix(2, {20, 20}));
    // The values alone take over 30 characters for each of the 1160 entries, more than 34,000
    // bytes, so the limit of 8192 cuts the dump short. It holds until the end of this block.
    const FileSizeLimit limit(8192);
    setenv("VOSTREL_WRITE_MAT", "", 1);
    const Reported cut_short = run_verbosely(larger, 12);
    unsetenv("VOSTREL_WRITE_MAT");
    EXPECT_EQ(cut_short.error, 0);
    EXPECT_TRUE(contains(cut_short.err, "[VOSTREL] *** warning vostrel: the dump " + name(next + 2, 12) +
                                            " could not be written: File too large\n"));
  }
  // The failed dump used up number next + 2. It must also leave no partial file, or dump_of would
  // find two.
  EXPECT_EQ(dump_of("VOSTREL_WRITE_MAT", solver, 11).name, name(next + 3));
  // The entry inside keeps the directory from being removed as an empty one would be.
  fs::create_directories(name(next + 4) + "/kept");
  setenv("VOSTREL_WRITE_MAT", "", 1);
  const Reported blocked = run_verbosely(solver, 11);
  unsetenv("VOSTREL_WRITE_MAT");
  EXPECT_EQ(blocked.error, 0);
  EXPECT_TRUE(contains(blocked.err, "[VOSTREL] *** warning vostrel: the dump " + name(next + 4) +
                                        " could not be written: Is a directory\n"));
  EXPECT_TRUE(fs::exists(name(next + 4) + "/kept"));
  // The directory's name ends in .iajaa, so a later scan would take it for a dump.
  fs::remove_all(name(next + 4));
  fs::remove_all("elsewhere");
}

}  // namespace
}  // namespace vost::test
