// The statistics, and the explanations of failures other than input errors.
#include <sstream>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

// Times and rates vary, so each becomes a T. A minus sign would stay.
std::string without_times(const std::string& report) {
  std::istringstream lines(report);
  std::string masked;
  for (std::string line; std::getline(lines, line); masked += line + "\n") {
    if (line.find("Time ") == line.npos && line.find("Gflop") == line.npos) continue;
    for (std::size_t start; (start = line.find_first_of("0123456789")) != line.npos;) {
      line.replace(start, line.find(' ', start) - start, "T");
    }
  }
  return masked;
}

TEST(Statistics, SummarisesAWholeSolution) {
  Solver solver(dense_matrix(11, 4));
  solver.set_rhs(random_vectors(11, 4, 2));
  solver.iparam(12) = 1;
  EXPECT_EQ(without_times(run_verbosely(solver, 13).out), R"(
================  VOSTREL: solving a real nonsymmetric system  ================


Summary VOSTREL 7.2: ( reorder to solve )
=======================

Times:
======

      Time fulladj: T s
      Time reorder: T s
      Time symbfct: T s
      Time parlist: T s
      Time A to LU: T s
      Time numfct : T s
      Time solve  : T s
      Time malloc : T s
      Time total  : T s total - sum: T s

Statistics:
===========
 < Parallel Direct Factorization with #cores: >              1
 <                                and #nodes: >              1
 < Numerical Factorization with Level-3 BLAS performance >

 < Linear system Ax = b> <transpose>
             #equations:                                     4
             #non-zeros in A:                                15
             non-zeros in A (%):                             93.750000
             #right-hand sides:                              2

< Factors L and U >
             #columns for each panel:                        128
             # of independent subgraphs:                     1
 < preprocessing with state of the art partitioning metis 4.0.1>
             #supernodes:                                    1
             size of largest supernode:                      4
             number of nonzeros in L                         16
             number of nonzeros in U                         1
             number of nonzeros in L+U                       17
             number of perturbed pivots                      0
             number of nodes in solve                        4
             Gflop   for the numerical factorization:        T
             Gflop/s for the numerical factorization:        T
)");

  EXPECT_TRUE(contains(without_times(run_verbosely(solver, 33).out),
                       "======\n\n      Time solve  : T s\n      Time total  : "));
  EXPECT_TRUE(run_verbosely(solver, 0).out.ends_with(
      "( clean )\n=======================\n\n L&U for matrix number 1 deleted\n\n"));
  EXPECT_TRUE(contains(run_verbosely(solver, 33).out, "( factorize to solve )"));
  EXPECT_EQ(run_verbosely(solver, -1).out, "");
}

TEST(Statistics, OfARefusedCallNameWhatItsPhaseSpells) {
  const std::string underline = "\n=======================\n\n";
  const std::string nothing_freed = underline + " cleaned memory, deleted number of L&U-factorizations: 0\n\n";
  Solver solver(grid_matrix(2, {4, 4}));
  ASSERT_EQ(solver.run(12), 0);
  solver.matrix_number = 2;
  EXPECT_TRUE(run_verbosely(solver, 0).out.ends_with("( clean )" + nothing_freed));
  solver.matrix_number = 1;
  EXPECT_TRUE(contains(run_verbosely(solver, 21).out, "( factorize to reorder )" + underline + "Times:"));
  EXPECT_TRUE(contains(run_verbosely(solver, 5).out, "( to )" + underline + "Times:"));
  EXPECT_TRUE(run_verbosely(solver, 14).out.ends_with("( reorder to clean )" + nothing_freed));
  EXPECT_TRUE(run_verbosely(solver, 34).out.ends_with("( clean )" + nothing_freed));
}

TEST(Statistics, ShowsTheSettingsInUse) {
  using Settings = std::vector<std::pair<int, int>>;
  const Settings options = {{55, 1}, {56, 3}, {57, 1}, {58, 2}, {60, 1}, {62, 2}};
  const auto with_options = [&](int ordering) {
    Settings settings = options;
    settings.emplace_back(2, ordering);
    return settings;
  };
  const std::pair<Settings, const char*> cases[] = {
      {{{3, 5}}, " < Numerical Factorization with BLAS3 and O(n) synchronization >\n\n"},
      {{{3, 5}}, "#columns for each panel:                        64\n"},
      {{{3, 2}}, "# of independent subgraphs:                     2\n"},
      {{{51, 1}, {52, 16}}, "and #nodes: >              16\n"},
      {{{29, 1}}, " < Using VOSTREL in 32-bit for factorization/solve >\n\n"},
      {{{38, 7}}, "\n< Using schur-complement factorization and #nodes: >         7\n\n"},
      {{{53, 3}}, "\n< Using block-reordering acceleration #blocknodes >          3\n\n"},
      {{{53, 3}}, "#columns for each panel:                        78\n"},
      {{{4, 61}}, " < Hybrid Solver VOSTREL with CGS/CG Iteration >\n\n"},
      {{{4, 61}}, " s cgx iterations 1\n"},
      {{{2, 0}}, "< Factors L and U >\n< preprocessing with multiple minimum degree, tree height >\n< reduction"},
      {{{2, 1}}, "with constraints >\n < with multiple minimum degree on the separator nodes         >\n"},
      {{{2, 4}}, " < preprocessing with approximate minimum degree  >\n"},
      {with_options(2), "\n             user metis option[7] {number of separators}      2\n"},
      {with_options(3), "\n             [METIS_OPTION_CTYPE] {matching type}            1\n"},
  };
  const TestMatrix a = grid_matrix(-2, {12, 12, 1, 3});
  for (const auto& [settings, line] : cases) {
    Solver solver(a);
    solver.set_rhs(random_vectors(-2, a.n()));
    for (const auto& [k, value] : settings) solver.iparam(k) = value;
    EXPECT_TRUE(contains(run_verbosely(solver, 13).out, line));
  }
}

// The line shows iparam(3) as the caller gave it, also where the analysis ran on fewer threads.
TEST(Statistics, CountsTheThreadsThatWereAskedFor) {
  const TestMatrix a = grid_matrix(-2, {6, 6});
  Solver solver(a, 1);
  ASSERT_EQ(solver.run(11), 0);
  solver.iparam(3) = 3;
  EXPECT_TRUE(contains(run_verbosely(solver, 22).out, "#cores: >              3\n"));
}

TEST(ErrorReport, ExplainsAFailedPhase) {
  Solver indefinite(matrix_from_rows(2, {{1, 2}, {2, 1}}));
  const Reported pivot = run_verbosely(indefinite, 12);
  EXPECT_EQ(pivot.error, -4);
  EXPECT_EQ(pivot.err,
            "[VOSTREL] *** error VOSTREL  (numerical_factorization ) error_num= -1\n"
            "[VOSTREL] *** error vostrel: zero or neg. pivot, A not spd\n");

  indefinite.iparam(5) = 1;
  const Reported order = run_verbosely(indefinite, 11);
  EXPECT_EQ(order.error, -3);
  EXPECT_TRUE(order.err.ends_with("\n*** error vostrel: reordering, symb. factorization\n"));
  EXPECT_TRUE(contains(order.out, "( reorder to reorder )"));
  EXPECT_EQ(indefinite.run(22), -7);

  Solver unmatched(dense_matrix(11, 3));
  unmatched.iparam(13) = 5;
  const Reported matching = run_verbosely(unmatched, 11);
  EXPECT_EQ(matching.error, -6);
  EXPECT_TRUE(contains(matching.err, "neqns out of 3\nstruct. sing. or input/parameter problem (matrixtype 11,13)\n"));
}

TEST(ErrorReport, NamesTheBlockThatCouldNotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer ends the process at an allocation of this size";
#endif
  const TestMatrix a = grid_matrix(2, {100, 100});
  Solver solver(a);
  ASSERT_TRUE(solves(solver, a, 13));
  solver.iparam(8) = 1;
  solver.nb = INT32_MAX;  // more than any address space holds; the vectors are not read before their copies exist
  const Reported report = run_verbosely(solver, 33);
  EXPECT_EQ(report.error, -2);
  EXPECT_TRUE(contains(report.err,
                       "(insufficient_memory     ) error_num= -1300\n"
                       "*** error vostrel (memory allocation) CGS_ARR , size to allocate: 515396075440000 bytes\n"
                       "total memory wanted here: 50331"));
  EXPECT_TRUE(solves(solver, a, 33));
}

}  // namespace
}  // namespace vost::test
