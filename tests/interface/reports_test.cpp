// The statistics, and the explanations of failures other than input errors.
#include <array>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "interface/fixtures.h"

namespace vost::test {
namespace {

// Times and rates vary, so each becomes a T. A minus sign would stay.
std::string without_times(const std::string& report) {
  std::istringstream lines(report);
  std::string masked;
  // The append sits in the loop's increment, so the continue below still copies a line without
  // times unchanged.
  for (std::string line; std::getline(lines, line); masked += line + "\n") {
    if (line.find("Time ") == line.npos && line.find("Gflop") == line.npos) continue;
    // Each pass replaces one number, from its first digit to the next blank, so "1.5e-05 s"
    // becomes "T s". A number at the end of the line has no blank after it: the length is then
    // huge, and replace cuts it to the rest of the line. T holds no digit, so the loop ends.
    for (std::size_t start; (start = line.find_first_of("0123456789")) != line.npos;) {
      line.replace(start, line.find(' ', start) - start, "T");
    }
  }
  return masked;
}

// The calls share one solver and build on each other: 13 makes the factor, 33 solves with it, 0
// deletes it, and the next 33 finds it gone.
TEST(Statistics, SummarisesAWholeSolution) {
  Solver solver(dense_matrix(11, 4));
  solver.set_rhs(random_vectors(11, 4, 2));
  solver.iparam(12) = 1;
  // The whole report is compared, blanks and empty lines included. The figures agree among
  // themselves: 15 of 4 * 4 entries are 93.75 %, and 16 nonzeros in L with 1 in U give 17.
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
 < ordered by VOSTREL's own nested dissection, tuned for fill and speed >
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

  // A solve alone lists no times of the analysis or the factorization: its list opens with the
  // solve and goes straight on to the total.
  EXPECT_TRUE(contains(without_times(run_verbosely(solver, 33).out),
                       "======\n\n      Time solve  : T s\n      Time total  : "));
  EXPECT_TRUE(run_verbosely(solver, 0).out.ends_with(
      "( clean )\n=======================\n\n L&U for matrix number 1 deleted\n\n"));
  // With the factor deleted by phase 0, the same phase 33 is announced as starting at the
  // factorization.
  EXPECT_TRUE(contains(run_verbosely(solver, 33).out, "( factorize to solve )"));
  EXPECT_EQ(run_verbosely(solver, -1).out, "");
}

// The first digit of a phase names where the call starts and the second where it ends: 21 reads
// "factorize to reorder", although that order is refused. Phase 5 spells no names and leaves "( to
// )". A last digit of 4 reads as clean, where 34 shows "clean" alone.
TEST(Statistics, OfARefusedCallNameWhatItsPhaseSpells) {
  const std::string underline = "\n=======================\n\n";
  const std::string nothing_freed = underline + " cleaned memory, deleted number of L&U-factorizations: 0\n\n";
  Solver solver(grid_matrix(2, {4, 4}));
  ASSERT_EQ(solver.run(12), 0);
  // Only matrix 1 has been factored, so a release of number 2 finds nothing and counts 0 deleted
  // factorizations.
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
  // The same options run under ordering 2 and under ordering 3, whose reports label them in
  // different ways: by a number in brackets for metis 4.0.1, by a METIS_OPTION name for 5.1.
  const Settings options = {{55, 1}, {56, 3}, {57, 1}, {58, 2}, {60, 1}, {62, 2}};
  const auto with_options = [&](int ordering) {
    Settings settings = options;
    settings.emplace_back(2, ordering);
    return settings;
  };
  // Settings as pairs of an iparam index and its value, and a piece of the report that they must
  // bring about. Line breaks inside a piece matter: they pin which lines are neighbours. Some
  // settings occur twice because they change two separate places, as {3, 5} changes the
  // synchronization line and the panel width.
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
      {with_options(2), " < using non-default user supplied values for metis 4.0.1>\n"},
      {with_options(2), "\n             user metis option[7] {number of separators}      2\n"},
      {with_options(3), " < using non-default user supplied values for metis 5.1>\n"},
      {with_options(3), "\n             [METIS_OPTION_CTYPE] {matching type}            1\n"},
  };
  const TestMatrix a = grid_matrix(-2, {12, 12, 1, 3});
  for (const auto& [settings, line] : cases) {
    // A fresh solver for each case, so that no setting carries over to the next.
    Solver solver(a);
    solver.set_rhs(random_vectors(-2, a.n()));
    for (const auto& [k, value] : settings) solver.iparam(k) = value;
    EXPECT_TRUE(contains(run_verbosely(solver, 13).out, line));
  }
}

// Callers match the line of ordering 2, which names METIS; the next one names the ordering that ran. A later phase
// names the ordering of its analysis, whatever iparam(2) holds by then.
TEST(Statistics, NamesTheOrderingThatRan) {
  const std::string old_name = " < preprocessing with state of the art partitioning metis 4.0.1>\n";
  // Only the start of the line, so that it completes the expected text in some cases and serves as
  // the forbidden text in others.
  const std::string own = " < ordered by VOSTREL's own nested dissection, ";
  struct Case {
    std::vector<std::pair<int, int>> settings;
    std::string lines;  // about the ordering, after the line of the subgraphs
    std::string not_there;
  };
  // The second case forbids "tuned" because iparam(28) is back at 0 when the report is made: a
  // report that read the current value would call the plain ordering tuned. The last two cases ran
  // another ordering, so the line of the own one must be absent.
  const Case cases[] = {
      {{}, old_name + own + "tuned for fill and speed >\n", "metis version 5.1"},
      {{{28, 1}}, old_name + own + "plain (iparam(28) = 1) >\n", "tuned"},
      {{{2, 3}}, " < preprocessing with partitioning metis version 5.1 >\n", own},
      {{{2, 0}}, "< Factors L and U >\n< preprocessing with multiple minimum degree, tree height >\n", own},
  };
  const TestMatrix a = grid_matrix(11, {8, 8});
  for (const Case& c : cases) {
    Solver solver(a);
    for (const auto& [k, value] : c.settings) solver.iparam(k) = value;
    ASSERT_EQ(solver.run(11), 0);
    // Changed between the analysis and the factorization: a report that looked at iparam(2) now
    // would name approximate minimum degree, which the last check rules out.
    solver.iparam(2) = 4;
    solver.iparam(28) = 0;
    const std::string report = run_verbosely(solver, 22).out;
    EXPECT_TRUE(contains(report, c.lines));
    EXPECT_FALSE(contains(report, c.not_there));
    EXPECT_FALSE(contains(report, "approximate minimum degree"));
  }
}

// An order that the caller gives replaces the line of the ordering. The line of the norm shows the argument of the
// determinant, which a complex unsymmetric matrix has, where it is positive.
TEST(Statistics, ShowsAGivenOrderAndTheArgumentOfTheDeterminant) {
  // Each seed gives other matrix values and so another determinant. Seeds with an argument of zero
  // or less check that the line is absent; the first positive one checks its text and ends the
  // loop, which has no other bound.
  for (unsigned seed = 1;; ++seed) {
    Solver solver(grid_matrix(13, {4, 4}, seed));
    solver.iparam(5) = 1;
    // The identity order, counted from 1: a valid permutation, which iparam(5) = 1 asks the
    // analysis to take.
    std::iota(solver.perm.begin(), solver.perm.end(), 1);
    solver.iparam(33) = 1;
    const std::string report = run_verbosely(solver, 12).out;
    EXPECT_TRUE(contains(report, "subgraphs:                     1\n < preprocessing with input permutation >\n"));
    // Read after the run, which writes it; the report must show this very number.
    const double argument = solver.dparam(32);
    EXPECT_EQ(contains(report, "||A||"), argument > 0);
    if (argument <= 0) continue;
    std::array<char, 100> line;
    // The empty string under %13s gives 13 blanks, and the label fills 47 columns to the left of
    // the value. With a value such as 1.234567 the line takes 70 characters of the 100. The check
    // with ends_with makes it the last line of the report.
    std::snprintf(line.data(), line.size(), "\n%13s%-47s%f\n", "", "||A||", argument);
    EXPECT_TRUE(report.ends_with(line.data()));
    break;
  }
}

// The line shows iparam(3) as the caller gave it, also where the analysis ran on fewer threads.
TEST(Statistics, CountsTheThreadsThatWereAskedFor) {
  const TestMatrix a = grid_matrix(-2, {6, 6});
  Solver solver(a, 1);
  ASSERT_EQ(solver.run(11), 0);
  // The analysis ran with one thread; only the factorization is asked for three.
  solver.iparam(3) = 3;
  EXPECT_TRUE(contains(run_verbosely(solver, 22).out, "#cores: >              3\n"));
}

TEST(ErrorReport, ExplainsAFailedPhase) {
  // Symmetric but indefinite: eliminating the first row leaves 1 - 2 * 2 = -3 as the second pivot,
  // which a positive definite type must refuse. The call returns -4, while the report carries its
  // own detail number, -1.
  Solver indefinite(matrix_from_rows(2, {{1, 2}, {2, 1}}));
  const Reported pivot = run_verbosely(indefinite, 12);
  EXPECT_EQ(pivot.error, -4);
  EXPECT_TRUE(
      pivot.err.starts_with("[VOSTREL] *** error VOSTREL  (numerical_factorization ) error_num= -1\n"
                            "[VOSTREL] *** error vostrel: zero or neg. pivot, A not spd\n"))
      << pivot.err;

  // The caller's order is asked for, but perm has not been filled with one, so the analysis itself
  // fails.
  indefinite.iparam(5) = 1;
  const Reported order = run_verbosely(indefinite, 11);
  EXPECT_EQ(order.error, -3);
  EXPECT_TRUE(contains(order.err, "\n*** error vostrel: reordering, symb. factorization\n"));
  EXPECT_TRUE(contains(order.out, "( reorder to reorder )"));
  // After the failed analysis a factorization is refused with -7, although the earlier phase 12
  // had got past its own analysis.
  EXPECT_EQ(indefinite.run(22), -7);

  Solver unmatched(dense_matrix(11, 3));
  // A value that stands for no matching of type 11; the report names both the setting and the
  // type.
  unmatched.iparam(13) = 5;
  const Reported matching = run_verbosely(unmatched, 11);
  EXPECT_EQ(matching.error, -6);
  EXPECT_TRUE(contains(matching.err,
                       "neqns out of 3\nstruct. sing. or input/parameter problem (matrixtype 11,13)\n"
                       "[VOSTREL] *** error vostrel: iparam(13) 5 chooses no matching for type 11"));
}

// Each report starts with the class of its failure and its detail, and the next line says what failed.
TEST(ErrorReport, NamesTheClassOfEachFailure) {
  // A failure is reached by running the phases in order. All but the last must succeed, so the
  // report belongs to the last one alone, and the list must not be empty.
  struct Case {
    const char* name;
    TestMatrix a;
    std::vector<std::pair<int, int>> settings;
    std::vector<int> phases;  // the last one reports
    std::string lines;
  };
  const std::string head = "[VOSTREL] *** error VOSTREL  (";
  TestMatrix zero_on_diagonal = matrix_from_rows(11, {{2, 0, 0}, {0, 0, 0}, {0, 0, 3}});
  // Sets the zero in the middle of the diagonal explicitly. The index 1 counts from 0, and the
  // report names it as row 2.
  zero_on_diagonal.set(1, 1, 0);
  // A Schur complement of more entries than iparam(39) can count.
  constexpr int kWide = 50'000;
  // One full row is enough to make the matrix wide while it stays cheap to hold. The Schur
  // complement asked for below has 50000 * 50000 = 2500000000 entries, above the 2147483647 of a
  // signed 32-bit count.
  TestMatrix one_full_row(1, kWide);
  for (int j = 0; j < kWide; ++j) one_full_row.set(0, j, 1);
  // The count passes phase 11 and is reported by phase 22. In the last case phase -22 puts the
  // inverse in place of the factor, so the solve that follows has nothing to solve with.
  const Case cases[] = {
      {"an ordering",
       grid_matrix(2, {3, 3}),
       {{5, 1}},
       {11},
       head + "reordering_phase        ) error_num= -3\n*** error vostrel: reordering, symb. factorization\n"},
      {"a matching",
       dense_matrix(11, 3),
       {{13, 5}},
       {11},
       head + "prereordering_mtype11,13) error_num= 0\n*** error vostrel: preordering failed after 0 neqns out of 3\n"},
      {"a diagonal",
       zero_on_diagonal,
       {},
       {13},
       head + "sequence_ido,parameters ) error_num= -2\n*** something wrong with diagonal matrix row 2\n"},
      {"a count",
       one_full_row,
       {{30, kWide}, {38, kWide}},
       {11, 22},
       head + "32-bit overflow problem ) error_num= -182\n*** error vostrel: reordering, symb. factorization\n"},
      {"a solve after the inverse",
       grid_matrix(-2, {3, 3}),
       {{36, 0}},
       {12, -22, 33},
       head + "sequence_ido,parameters ) error_num= 100000\n[VOSTREL] *** error vostrel: clean impossible (ido?)\n"
              "[VOSTREL] *** error vostrel: the inverse replaced factor 1: phase 22 must come first\n"},
  };
  for (const Case& c : cases) {
    Solver solver(c.a);
    for (const auto& [k, value] : c.settings) solver.iparam(k) = value;
    solver.set_rhs(random_vectors(c.a.mtype(), c.a.n()));
    // Written as k + 1 < size, which does not wrap around as size - 1 would for an unsigned 0.
    for (std::size_t k = 0; k + 1 < c.phases.size(); ++k) ASSERT_EQ(solver.run(c.phases[k]), 0) << c.name;
    const Reported report = run_verbosely(solver, c.phases.back());
    EXPECT_NE(report.error, 0) << c.name;
    EXPECT_TRUE(report.err.starts_with(c.lines)) << c.name << "\n" << report.err;
  }
}

// Two zeros on the diagonal, and stored zeros that make the pattern symmetric: nonsingular, but the structurally
// symmetric types find no pivot within the first column. Fronts that pass pivots on stand in, and the call answers as
// the type that pivots across the matrix does. With the fourth row zero as well, A is singular, and the fronts too
// find no pivot: the call says so.
TEST(ErrorReport, SaysThatAStructurallySymmetricTypeStoppedAtAPivotOfASingularMatrix) {
  // The determinant is 5 * 3 * 3 * (0 * 0 - 5 * 5) = -1125: rows 2, 4 and 5 give their diagonals,
  // and rows 1 and 3 are coupled only through the fives off the diagonal.
  const std::vector<std::vector<Complex>> rows = {
      {0, 1, 5, 0, 5}, {0, 5, 0, 0, 0}, {5, 0, 0, 0, 2}, {0, 1, 0, 3, 0}, {0, 0, 0, 0, 3}};
  for (const int structural : {1, 3}) {
    for (const bool singular : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << structural << (singular ? ", singular" : ""));
      TestMatrix a(structural, 5);
      for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
          // An entry is stored where it or its mirror image is nonzero, and on the whole diagonal.
          // Row 2, column 1 is thus a stored 0, because row 1, column 2 holds 1.
          const bool stored = rows[i][j] != 0.0 || rows[j][i] != 0.0 || i == j;
          // The fourth row keeps its places and loses only its values, so both variants have the
          // same pattern and differ in the numbers alone.
          if (stored) a.set(i, j, singular && i == 3 ? 0 : rows[i][j]);
        }
      }
      Solver solver(a);
      const Dense b = random_vectors(structural, 5);
      solver.set_rhs(b);
      const Reported report = run_verbosely(solver, 13);
      if (!singular) {
        EXPECT_EQ(report.error, 0) << report.err;
        EXPECT_LE(backward_error(a, solver.solution(), b), 1e-15);
        continue;
      }
      EXPECT_EQ(report.error, -4);
      // Compared as a whole, so no further line may follow the explanation.
      EXPECT_EQ(report.err,
                "[VOSTREL] *** error VOSTREL  (numerical_factorization ) error_num= -1\n"
                "[VOSTREL] *** error vostrel: zero pivot\n"
                "[VOSTREL] *** error vostrel: fronts that pass such pivots on found none either: A is singular to "
                "working precision\n");
    }
  }
}

// Of a singular A the factor perturbs a pivot, and no second factor gives figures that pass: the determinant is
// refused, and the line says what the factor was made with.
TEST(ErrorReport, SaysWhyTheDeterminantOfAPerturbedFactorCannotBeTold) {
  // The first two rows are equal: eliminating one leaves 1 - 1 * 1 = 0 for the other, and that is
  // the single pivot counted in iparam(14).
  Solver solver(matrix_from_rows(-2, {{1, 1, 0}, {1, 1, 0}, {0, 0, 2}}));
  solver.iparam(33) = 1;
  const Reported report = run_verbosely(solver, 12);
  EXPECT_EQ(report.error, -4);
  EXPECT_EQ(solver.iparam(14), 1);
  // The text is checked in two pieces around the backward error, a computed figure that the test
  // leaves open.
  EXPECT_TRUE(contains(report.err,
                       "[VOSTREL] *** error vostrel: the determinant and the inertia cannot be told: the "
                       "factor's solve of a probe reaches a backward error of "))
      << report.err;
  EXPECT_TRUE(contains(report.err,
                       ", where it was made with 1 perturbed pivot, and no second factor with stable "
                       "pivoting did better; they are the factor's own\n"))
      << report.err;
}

// A solution that is not finite names the value of b that made it so: its row and column as the caller stores them,
// among the rows that the solve reads. Where the solution has overwritten b, what b held is gone.
TEST(ErrorReport, NamesTheRightHandSideThatIsNotFinite) {
  using Settings = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    TestMatrix a;
    Settings settings;
    int columns;
    std::vector<std::pair<int, int>> spoilt;  // rows and columns of b, from 1; the line names the first
    const char* line;
  };
  const std::string named = "the solution is not finite: the right-hand side holds a value that is not finite, at ";
  // In the unrefined case the NaN in column 2 is named before the one in column 3, although its
  // row is lower down: columns come first. With flagged rows at full length, row 1 is spoilt too
  // but is not among the rows read, so row 5 is named. In the compact case b starts at row 5 of
  // the matrix, and its row 2 is row 6 there.
  const Case cases[] = {
      {"refined", grid_matrix(-2, {6, 6}), {}, 1, {{7, 1}}, "row 7 of column 1\n"},
      {"unrefined, a later column",
       grid_matrix(11, {5, 5}),
       {{8, kNoRefinement}},
       3,
       {{3, 2}, {1, 3}},
       "row 3 of column 2\n"},
      {"complex, in the imaginary part", grid_matrix(13, {4, 4}), {}, 1, {{16, 1}}, "row 16 of column 1\n"},
      {"diagonal", matrix_from_rows(11, {{2, 0}, {0, 4}}), {}, 2, {{2, 2}}, "row 2 of column 2\n"},
      {"flagged rows at full length", grid_matrix(2, {4, 4}), {{31, 1}}, 1, {{5, 1}, {1, 1}}, "row 5 of column 1\n"},
      {"compact flagged rows", grid_matrix(2, {4, 4}), {{31, 2}}, 1, {{2, 1}}, "row 2 of column 1\n"},
  };
  for (const Case& c : cases) {
    Solver solver(c.a);
    for (const auto& [k, value] : c.settings) solver.iparam(k) = value;
    const bool partial = solver.iparam(31) != 0;
    if (partial) std::fill(solver.perm.begin() + 4, solver.perm.end(), 1);  // rows 5 on
    ASSERT_EQ(solver.run(12), 0) << c.name;
    // With iparam(31) = 2, b holds the flagged rows alone, four fewer than the matrix has;
    // otherwise it has full length.
    solver.set_rhs(random_vectors(c.a.mtype(), partial && solver.iparam(31) == 2 ? c.a.n() - 4 : c.a.n(), c.columns));
    if (solver.iparam(31) == 1) std::fill_n(solver.b.begin(), 4, 0.0);
    // Of a complex value, the imaginary part.
    const int width = is_complex_type(c.a.mtype()) ? 2 : 1;
    const std::size_t rows = solver.b.size() / width / c.columns;
    // Rows and columns count from 1. For row 3 of column 2 with 25 rows the index is 1 * (25 + 3)
    // - 1 = 27. For row 16 of a complex column it is 2 * 16 - 1 = 31, the imaginary part of the
    // last value.
    for (const auto& [row, column] : c.spoilt) solver.b[width * ((column - 1) * rows + row) - 1] = NAN;
    const Reported report = run_verbosely(solver, 33);
    EXPECT_EQ(report.error, -4) << c.name;
    EXPECT_TRUE(contains(report.err, named + c.line)) << c.name;

    // b still holds the NaN, since the first solve did not overwrite it. This solve does, so its
    // report must end without a place.
    solver.iparam(6) = 1;
    const Reported overwritten = run_verbosely(solver, 33);
    EXPECT_EQ(overwritten.error, -4) << c.name;
    EXPECT_TRUE(overwritten.err.ends_with("the solution is not finite\n")) << c.name << "\n" << overwritten.err;
  }
}

TEST(ErrorReport, NamesTheBlockThatCouldNotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer ends the process at an allocation of this size";
#endif
  const TestMatrix a = grid_matrix(2, {100, 100});
  Solver solver(a);
  // A working factor first, so that the failure below can come only from the solve.
  ASSERT_TRUE(solves(solver, a, 13));
  solver.iparam(8) = 1;
  solver.nb = INT32_MAX;  // more than any address space holds; the vectors are not read before their copies exist
  const Reported report = run_verbosely(solver, 33);
  EXPECT_EQ(report.error, -2);
  // The size equals 8 * 10000 * (3 * 2147483647 + 4) bytes, with 100 * 100 = 10000 rows. Divided
  // by 1024 it is about 503316480078, so the total is in kilobytes; only its leading digits are
  // compared, which leaves room for what else is counted.
  EXPECT_TRUE(contains(report.err,
                       "(insufficient_memory     ) error_num= -1300\n"
                       "*** error vostrel (memory allocation) CGS_ARR , size to allocate: 515396075600000 bytes\n"
                       "total memory wanted here: 50331"));
  // The memory figures are taken from iparam after the call, so the report and the output
  // parameters must agree.
  EXPECT_TRUE(contains(report.err, "\nsymbolic (max): " + std::to_string(solver.iparam(15)) +
                                       " symbolic (permanent): " + std::to_string(solver.iparam(16)) +
                                       " real(incl. 1 factor): " + std::to_string(solver.iparam(17)) + "\n"));
  // The failed allocation must leave the factor usable: the same solver solves again without a new
  // factorization.
  EXPECT_TRUE(solves(solver, a, 33));
}

}  // namespace
}  // namespace vost::test
