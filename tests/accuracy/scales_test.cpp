// Solves and inverses of well-conditioned systems whose A and b lie far apart from 1, for every type: the measure must
// see a residual of 1e-300 as well as one of 1e300, and the answer must be the one at scale 1, scaled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/generators.h"
#include "common/solver.h"

namespace vost::test {
namespace {

constexpr Grid kGrid{5, 4, 3, 2};

struct Scales {
  int a, b;  // exponents of two: 2^565 is about 1e170, 2^996 about 1e300
};

// At 2^1020 the row sums of |A| lie beyond the doubles, though no value of A does.
constexpr Scales kScales[] = {{0, -565},  {0, 565},  {-565, 0}, {565, 0},     {-996, -996},
                              {996, 996}, {-996, 0}, {0, -996}, {1020, 1000}, {-1000, -1010}};

TEST(ExtremeScales, SolveEveryTypeWithinTheBound) {
  for (const int mtype : kAllTypes) {
    const TestMatrix base = grid_matrix(mtype, kGrid);
    for (const Scales scale : kScales) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << scale.a << " and 2^" << scale.b);
      const TestMatrix a = times_power_of_two(base, scale.a);
      const Dense b = times_power_of_two(random_vectors(mtype, a.n(), 2), scale.b);
      Solver solver(a, 2);
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(13), 0);
      EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    }
  }
}

// Pairs [tiny 1; 1 tiny] of order 24, coupled to their neighbours by 1e-2: a factor on the tiny pivots grows by 1 /
// tiny.
TestMatrix coupled_tiny_pairs(int mtype, double tiny) {
  constexpr int n = 24;
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; i += 2) {
    a.set(i, i, tiny);
    a.set(i + 1, i + 1, i % 4 == 0 ? tiny : -tiny);
    a.set(i, i + 1, 1);
    if (!is_triangle_type(mtype)) a.set(i + 1, i, 1);
    if (i == 0) continue;
    a.set(i, i - 1, i % 3 == 0 ? 1e-2 : -1e-2);
    if (!is_triangle_type(mtype)) a.set(i - 1, i, 1e-2);
  }
  return a;
}

// A factor that grows at the pivots it keeps needs refinement, whose solves pass through values far from b's and x's:
// with b near either end of the range they left the normal numbers, and refinement stalled or x overflowed.
TEST(ExtremeScales, RefineAFactorThatGrewWithBNearEitherEnd) {
  constexpr Scales kNearTheEnds[] = {{-368, -1010}, {586, 983}, {-200, -1015}, {300, 1010}};
  const struct {
    int mtype;
    double tiny;
  } kinds[] = {{1, 1e-10}, {3, 1e-10}, {-2, 1e-6}, {13, 1e-10}};
  for (const auto [mtype, tiny] : kinds) {
    const TestMatrix base = coupled_tiny_pairs(mtype, tiny);
    for (const Scales scale : kNearTheEnds) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << scale.a << " and 2^" << scale.b);
      const TestMatrix a = times_power_of_two(base, scale.a);
      const Dense b = times_power_of_two(random_vectors(mtype, a.n(), 2), scale.b);
      Solver solver(a, 2);
      solver.iparam(13) = 0;  // the tiny pivots are kept, not matched away
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(13), 0);
      EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    }
  }
}

// A solution lies near b over the largest modulus of the factor's matrix, and a transposed solve enters b by the
// columns, which take the power of two that brings A near 1: with A at 2^-997, which its factor holds at 2^-767, b
// near 1 entered at 2^230, its solution in the factor's numbers was near 2^997, and the growth at the kept pivots of
// the pairs took it beyond the doubles. Only a whole solve had a second factor to make up for that; a partial one
// answered "the solution is not finite".
TEST(ExtremeScales, KeepTheSolutionOfAMatrixNearAnEndInRangeWhateverTheWay) {
  constexpr int kFlagged[] = {1, 4, 5, 9, 17, 22};
  for (const int mtype : {3, 11}) {
    const TestMatrix a = times_power_of_two(coupled_tiny_pairs(mtype, 2e-12), -997);
    const Dense b = random_vectors(mtype, a.n(), 3);
    for (const int transposed : {0, 1, 2}) {
      for (const bool partial : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(12) = " << transposed
                                        << (partial ? ", partial" : ""));
        Solver solver(a, 2);
        solver.iparam(10) = 13;  // the tiny pivots are kept
        solver.iparam(13) = 0;
        solver.iparam(12) = transposed;
        solver.iparam(31) = partial;
        for (const int i : kFlagged) solver.perm[i] = partial;
        ASSERT_EQ(solver.run(12), 0);
        Dense given = b;
        for (int i = 0; partial && i < a.n(); ++i) {
          for (int k = 0; k < given.cols && !solver.perm[i]; ++k) given(i, k) = 0;
        }
        solver.set_rhs(given);
        ASSERT_EQ(solver.run(33), 0);
        EXPECT_LE(backward_error(transposed == 0 ? a : a.transposed(), solver.solution(), given), 1e-10);
      }
    }
  }
}

// A factor in floats holds A times the powers of two that bring it near 1, which its columns take, and a residual far
// below them enters its solves by a power of its own. A transposed solve enters by the columns, and the two were
// multiplied before the residual: at 2^-260, with b at 2^-1017, their product overflowed, every correction was NaN, and
// refinement stopped at a backward error of 4e-8.
TEST(ExtremeScales, RefineInFloatsAResidualFarFromTheScaleOfTheFactor) {
  constexpr Scales kApart[] = {{-260, -1017}, {260, 1017}, {-500, 400}};
  for (const int mtype : kAllTypes) {
    const TestMatrix base = grid_matrix(mtype, kGrid);
    for (const Scales scale : kApart) {
      for (const bool transposed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << scale.a << " and 2^" << scale.b
                                        << (transposed ? ", transposed" : ""));
        const TestMatrix a = times_power_of_two(base, scale.a);
        const Dense b = times_power_of_two(random_vectors(mtype, a.n(), 2), scale.b);
        Solver solver(a, 2);
        solver.iparam(29) = 1;
        solver.iparam(12) = transposed ? 2 : 0;
        solver.set_rhs(b);
        EXPECT_EQ(solver.run(13), 0);
        EXPECT_LE(backward_error(transposed ? a.transposed() : a, solver.solution(), b), 1e-10);
      }
    }
  }
}

// A factor in files, or by parts, takes a matrix near either end of the range nearer 1 as one in memory does: at
// 2^-1000 the 2x2 pivots of the pairs had a determinant below the doubles, and the factor failed with "zero pivot".
// Its solves take b there too: out of core, a b at 2^1016 went into the sweeps as it was, and its x was not finite.
TEST(ExtremeScales, FactorInFilesAndByPartsNearEitherEnd) {
  const std::vector<std::pair<int, int>> roads[] = {{}, {{50, 1}}, {{3, 2}, {51, 1}, {52, 2}}};
  for (const int mtype : {-2, 6}) {
    const TestMatrix base = coupled_tiny_pairs(mtype, 1e-6);
    for (const auto& road : roads) {
      for (const Scales scale : {Scales{-1000, -1010}, Scales{1010, 1000}, Scales{0, 1016}, Scales{0, -1016}}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << scale.a << ", iparam "
                                        << testing::PrintToString(road));
        const TestMatrix a = times_power_of_two(base, scale.a);
        const Dense b = times_power_of_two(random_vectors(mtype, a.n(), 2), scale.b);
        Solver solver(a, 2);
        for (const auto& [k, value] : road) solver.iparam(k) = value;
        solver.iparam(13) = 0;
        solver.set_rhs(b);
        ASSERT_EQ(solver.run(13), 0);
        EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
      }
    }
  }
}

// A factorization reads only the real part of a Hermitian diagonal, and so must whatever takes the matrix's scale for
// it. Imaginary parts there of about 1, beside A at 2^-1000, made the matrix look near 1: its factor was made where it
// lay, the kept pivots of the pairs, 1e-10 of it, fell below the normal numbers, and the solve failed with "zero
// pivot".
TEST(ExtremeScales, TakeTheScaleOfAHermitianDiagonalFromItsRealParts) {
  const TestMatrix bases[] = {grid_matrix(4, kGrid), coupled_tiny_pairs(-4, 1e-10)};
  for (const TestMatrix& base : bases) {
    for (const int matched : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << base.mtype() << (matched ? ", matched and scaled" : ""));
      const TestMatrix a = times_power_of_two(base, -1000);
      const Dense b = times_power_of_two(random_vectors(a.mtype(), a.n(), 2), -1000);
      Solver solver(a, 2);
      for (int i = 0; i < a.n(); ++i) solver.matrix.a[2 * (solver.matrix.ia[i] - 1) + 1] = 0.5 + 0.25 * (i % 3);
      solver.iparam(11) = solver.iparam(13) = matched;
      solver.iparam(10) = 16;  // the tiny pivots are kept
      solver.iparam(21) = 0;   // on their own
      solver.set_rhs(b);
      ASSERT_EQ(solver.run(13), 0);
      EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
    }
  }
}

// Near an end of the range a factor takes the matrix only to 2^+-767, which leaves room for a growth of 2^256. A
// matrix like Wilkinson's, of order 62 with -31 below its diagonal, grows by 32^61 = 2^305 on type 11's supernodes of
// one column without a matching, and its factor overflowed at 2^782 ("zero pivot") where at scale 1 it is made. It is
// factored again nearer 1, and holds the same numbers, times a power of two, as at scale 1: its determinant says so.
TEST(ExtremeScales, FactorAgainNearerOneWhereTheFactorGrewBeyondTheRoomAtTheEdge) {
  constexpr int n = 62;
  TestMatrix base(11, n);
  for (int i = 0; i < n; ++i) {
    base.set(i, i, 1);
    base.set(i, n - 1, 1);
    for (int j = 0; j < i; ++j) base.set(i, j, -31);
  }
  double log_determinant = NAN;
  for (const int exponent : {0, 782, -782, 1000}) {
    SCOPED_TRACE(testing::Message() << "at 2^" << exponent);
    Solver solver(times_power_of_two(base, exponent));
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(30) = 1;
    solver.iparam(33) = 1;
    ASSERT_EQ(solver.run(12), 0);
    const double at_scale_one = solver.dparam(33) - n * exponent * std::log(2.0);
    if (exponent == 0) log_determinant = at_scale_one;
    EXPECT_NEAR(at_scale_one, log_determinant, 1e-9 * std::abs(log_determinant));
    // A selective refactorization that meets the same growth is made again in full, and clears the flags.
    solver.iparam(41) = 1;
    solver.matrix.ja.resize(2 * solver.matrix.nnz(), 1);
    ASSERT_EQ(solver.run(22), 0);
    EXPECT_EQ(std::count(solver.matrix.ja.begin() + solver.matrix.nnz(), solver.matrix.ja.end(), 1), 0);
    EXPECT_NEAR(solver.dparam(33) - n * exponent * std::log(2.0), log_determinant, 1e-9 * std::abs(log_determinant));
  }
}

// The modulus of a complex value whose parts are finite may lie beyond the doubles: x = 1.5 2^1023 (1 + i) in each
// row, of A near the identity, fits them, and the measure took it for "the solution is not finite".
TEST(ExtremeScales, MeasureAComplexXWhoseModulusLiesBeyondTheDoubles) {
  const double part = 0x1.8p1023, coupling = 0x1p-30;
  const Complex x(part, part);
  for (const int mtype : {3, 4, -4, 6, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix a = matrix_from_rows(mtype, {{1, coupling}, {coupling, 1}});
    Dense b(2, 1);
    b(0, 0) = b(1, 0) = x * (1 + coupling);
    Solver solver(a);
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(13), 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(solver.solution()(i, 0).real() / part, 1, 1e-15);
      EXPECT_NEAR(solver.solution()(i, 0).imag() / part, 1, 1e-15);
    }
  }
}

// Entries that span 2^+-664 fit the doubles as they are, though a multiple of them that brought the largest near 1
// would not: beside a Schur block, whose rows a factor's power of two leaves alone, x1 of a diagonal came out 9e-2 of
// the largest off. Each row is a quotient.
TEST(ExtremeScales, KeepEntriesThatSpanMostOfTheRange) {
  for (const int mtype : {4, -2, 11}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    constexpr int n = 12, leading = 5;
    TestMatrix a(mtype, n);
    for (int i = 0; i < n; ++i) a.set(i, i, std::ldexp(1.5 + i, i % 2 == 0 ? 664 : -664));
    const Dense b = random_vectors(mtype, n, 1);
    Solver solver(a);
    solver.iparam(38) = n - leading;
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(13), 0);
    const Dense x = solver.solution();
    for (int i = 0; i < leading; ++i) {
      const Complex quotient = b(i, 0) / a.at(i, i);
      EXPECT_LE(std::abs(x(i, 0) - quotient), 1e-14 * std::abs(quotient)) << "row " << i;
    }
  }
}

// The circulant of [1 1 1 -1 -1] times `size`.
TestMatrix circulant(int mtype, double size) {
  constexpr int kRow[] = {1, 1, 1, -1, -1};
  constexpr int n = std::size(kRow);
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a.set(i, j, size * kRow[(j - i + n) % n]);
  }
  return a;
}

// The terms of a residual may leave the doubles where A, x and b do not: the circulant of [1 1 1 -1 -1] at 1.5 2^1023
// times x = 1/2 has rows of 3/4 2^1023, but its first row's sum passes 2.25 2^1023 on its way there, and the measure
// took that for "the solution is not finite".
TEST(ExtremeScales, MeasureAResidualWhoseTermsLieBeyondTheDoubles) {
  constexpr int n = 5;
  const double top = 0x1.8p1023;
  for (const int mtype : {11, 13}) {
    for (const int refinement : {0, 3}) {
      for (const int in_place : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", iparam(8) = " << refinement
                                        << (in_place ? ", in place" : ""));
        const TestMatrix a = circulant(mtype, top);
        Dense b(n, 1);
        for (int i = 0; i < n; ++i) b(i, 0) = top / 2;
        Solver solver(a);
        solver.iparam(6) = in_place;
        solver.iparam(8) = refinement;
        solver.set_rhs(b);
        ASSERT_EQ(solver.run(13), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(solver.solution()(i, 0) - 0.5), 0, 1e-14);
      }
    }
  }
}

// In place, the pass that measures the first solve delivers x over b as it goes, and a second pass, with A and b
// shifted, read x for b: of the singular 9 2^455 [1 1; 1 1] and a b near 2^1016 that it cannot reach, whose x near
// 2^584 leaves a backward error of 1.2e-8, it measured 6e-139 and answered 0. Measured in long double here.
TEST(ExtremeScales, MeasureInPlaceAResidualWhoseTermsLieBeyondTheDoubles) {
  for (const int mtype : {-2, 11}) {
    for (const int single : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << (single ? ", in floats" : ""));
      const double entry = 0x1.2p+458;
      const TestMatrix a = matrix_from_rows(mtype, {{entry, entry}, {entry, entry}});
      Dense b(2, 1);
      b(0, 0) = -0x1.c6cfc117c6cfcp+1016;
      b(1, 0) = -0x1.0e0a80ef0e0a8p+1016;
      Solver solver(a);
      solver.iparam(6) = 1;
      solver.iparam(29) = single;
      solver.set_rhs(b);
      if (solver.run(13) != 0) continue;
      const Dense x = solver.solution();
      const long double product = static_cast<long double>(entry) * (x(0, 0).real() + x(1, 0).real());
      long double residual = 0, rhs = 0;
      for (int i = 0; i < 2; ++i) {
        residual = std::max(residual, std::abs(b(i, 0).real() - product));
        rhs = std::max(rhs, std::abs(static_cast<long double>(b(i, 0).real())));
      }
      const long double solution = std::max(std::abs(x(0, 0).real()), std::abs(x(1, 0).real()));
      EXPECT_LE(residual / (2 * entry * solution + rhs), 1e-10L);
    }
  }
}

// The determinant's probe, a b at the scale of A, meets the same terms where x is large: of a Laplacian within 1e-8
// of singular, at 2^1000, its backward error was NaN and the determinant "cannot be told". It is the one at scale 1
// times 2^(1000 n), to the rounding of a matrix of condition 5e7.
TEST(ExtremeScales, TellTheDeterminantWhereTheProbesTermsLieBeyondTheDoubles) {
  const Grid grid{4, 3};
  const double shift = laplacian_eigenvalues(grid).front() * (1 - 1e-8);
  for (const int mtype : {1, -2, 3, 11}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    const TestMatrix base = laplacian_matrix(mtype, grid, shift);
    double at_one = NAN;
    for (const int exponent : {0, 1000}) {
      Solver solver(times_power_of_two(base, exponent));
      solver.iparam(33) = 1;
      ASSERT_EQ(solver.run(12), 0);
      const double log_determinant = solver.dparam(33) - base.n() * exponent * std::log(2.0);
      if (exponent == 0) at_one = log_determinant;
      // Type 3 takes the logarithms in single precision, and a determinant this near 0 moves by n cond u.
      EXPECT_NEAR(log_determinant, at_one, 1e-6 * std::abs(at_one));
    }
  }
}

// A b that fits the doubles may leave them as the scaling of its rows makes it: here by a factor of about 20 at
// 1.6 2^1021, where x lies near 2^1017. Its largest modulus, as scaled, was infinite, which the solve took for a
// value that is not finite and passed on as it was: "the solution is not finite".
TEST(ExtremeScales, BringABeyondTheDoublesAsScaledIntoRange) {
  const double rows[3][4] = {
      {0x1.8fdf3b645a1cbp+5, 0x1.bdb22d0e56042p-2, -0x1.1eb851eb851ecp+6, 0x1.9fbe76c8b4396p+1021},
      {0, 0x1.50a3d70a3d70ap+5, -0x1.824dd2f1a9fbep+1, 0x1.804189374bc6ap+1021},
      {-0x1.6ac083126e979p-4, 0x1.522d0e5604189p+4, 0x1.a872b020c49bap+3, 0x1.b645a1cac0831p+1021}};
  TestMatrix a(11, 3);
  Dense b(3, 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a.set(i, j, rows[i][j]);
    b(i, 0) = rows[i][3];
  }
  const Dense x = dense_solve(a.dense(), b);
  Solver solver(a);
  solver.set_rhs(b);
  ASSERT_EQ(solver.run(13), 0);
  EXPECT_LE(relative_error(solver.solution(), x), 1e-13);
}

// Where the rows of |A| sum beyond the doubles, the measure takes |A| times 2^-64, and it took the residual and b so
// too: a residual of 2^-1020 fell below the doubles with b, and x = 0, whose residual is all of b, answered 0. Here
// x = A^-1 b lies near 2^-2045, which no double holds, and there is no answer to give.
TEST(ExtremeScales, RefuseTheXOfAResidualTooSmallToShiftBesideAMatrixThatSumsBeyondTheDoubles) {
  for (const int mtype : {11, 13}) {
    SCOPED_TRACE(testing::Message() << "type " << mtype);
    TestMatrix a(mtype, 3);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a.set(i, j, (i == j ? 2 : 1) * 0x1.8p1022);
    }
    Dense b(3, 1);
    for (int i = 0; i < 3; ++i) b(i, 0) = std::ldexp(1.0 + i, -1020);
    Solver solver(a);
    solver.set_rhs(b);
    EXPECT_EQ(solver.run(13), -4);
  }
}

// Near the top of the range phase -22 measures with |A|_1 times 2^-64, and so with a condition that is 2^64 short of
// A's until it is judged: the columns' rounding, which grows with the condition, was allowed 2^-64 of what it is, and
// the inverse of a Laplacian within 2e-11 of singular answered 0 at 2^1008, with entries 7e-7 of the largest off,
// where at 1 it is refused. It is refused at both, for each eigenvalue that the shift comes near.
TEST(ExtremeScales, RefuseNearTheTopTheInverseThatIsRefusedAtOne) {
  for (const Grid grid : {Grid{4}, Grid{2, 2}}) {
    const std::vector<double> spectrum = laplacian_eigenvalues(grid);
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
      const TestMatrix base = laplacian_matrix(11, grid, spectrum[k] * (1 - 2e-11));
      for (const int exponent : {0, 1008}) {
        SCOPED_TRACE(testing::Message() << "eigenvalue " << k << " of " << grid.nx << " x " << grid.ny << " at 2^"
                                        << exponent);
        Solver solver(times_power_of_two(base, exponent));
        ASSERT_EQ(solver.run(12), 0);
        EXPECT_EQ(solver.run(-22), -4);
      }
    }
  }
}

// Wilkinson's matrix of order 63, its columns scaled by powers of two and its entries given phases, on supernodes of
// one column and without a matching, grows by 2^62 where no pivot is small, and its first answer is off by some 2^5
// times the solution. With A by 2^-281 and b by 2^735 the solution lies near 2^1019, and that first answer left the
// doubles: refinement had nothing to start from, and the call failed where at scale 1 it solves. It is solved once
// more for b times the power of two that brings its solution near 1, and the answer taken back by that power. In
// place, b is kept for it only where the factor gives reason to doubt its solves, which this one does not.
TEST(ExtremeScales, SolveNearOneWhereAFirstAnswerLeavesTheDoubles) {
  const TestMatrix wilkinson = wilkinson_matrix(13, 63);
  TestMatrix a(13, wilkinson.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : wilkinson.row(i)) {
      const double size = std::ldexp(i % 3 == 0 ? -1.0 : 1.0, -281 + (3 * j) % 9 - 4);
      a.set(i, j, size * std::polar(1.0, 0.7 * i + 1.3 * j) * value);
    }
  }
  const Dense b = times_power_of_two(random_vectors(13, a.n(), 2), 735);
  Solver solver(a);
  solver.iparam(11) = solver.iparam(13) = 0;
  solver.iparam(30) = 1;
  for (const int phase : {13, 33}) {
    solver.set_rhs(b);
    ASSERT_EQ(solver.run(phase), 0);
    EXPECT_LE(backward_error(a, solver.solution(), b), 1e-10);
  }
}

// A(i, j) (2^-e A)^-1 is 2^e A^-1: the entries are compared with the inverse at scale 1.
TEST(ExtremeScales, InvertEveryTypeThatInverts) {
  for (const int mtype : {1, -2, 3, 6, 11, 13}) {
    const TestMatrix base = grid_matrix(mtype, kGrid);
    const Dense inverse = dense_inverse(base.dense());
    for (const int exponent : {-996, -565, 565, 996, 1020}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << exponent);
      Solver solver(times_power_of_two(base, exponent), 2);
      ASSERT_EQ(solver.run(12), 0);
      ASSERT_EQ(solver.run(-22), 0);
      const StoredMatrix& computed = solver.matrix;
      double worst = 0;
      for (int i = 0; i < computed.n; ++i) {
        for (int k = computed.ia[i] - 1; k < computed.ia[i + 1] - 1; ++k) {
          const Complex value = computed.value(k);
          const Complex entry(std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent));
          worst = std::max(worst, std::abs(entry - inverse(i, computed.ja[k] - 1)));
        }
      }
      EXPECT_LE(worst, 1e-8 * max_abs(inverse));
    }
  }
}

// A tridiagonal matrix of small integers, complex where the type is, or the diagonal of one; definite where the type
// is. Its products with a vector of few bits are exact, among the subnormal numbers too.
TestMatrix small_integer_matrix(int mtype, bool diagonal) {
  const Complex off = diagonal ? Complex(0) : is_complex_type(mtype) ? Complex(1, 0.5) : Complex(1);
  const Complex below = is_unsymmetric_type(mtype) ? 2.0 * off : off;
  const double middle = is_definite_type(mtype) ? 4 : -4;
  return matrix_from_rows(mtype, {{4, off, 0}, {below, middle, off}, {0, below, 2}});
}

// The measure adds half of the smallest double for each product below the normal numbers, which is all that their
// rounding may hide there: against |A| |x| + |b| of 1e-315 that floor alone came to 1e-9, and a b among the subnormal
// numbers was refused with "backward error 0.985E-09", whatever x was. The x here has few bits where it lies among
// them, so that A^-1 b fits the doubles; b spans the subnormal numbers, or reaches the smallest normal ones. (Where
// A^-1 b does not fit them, an x near 1e-315 keeps some 28 bits, and its rounding alone may exceed the bound.)
TEST(ExtremeScales, MeasureARightHandSideAmongTheSubnormalNumbers) {
  const double solutions[][3] = {{7 * 0x1p-1050, -3 * 0x1p-1050, 5 * 0x1p-1050},
                                 {0x1p-1070, -0x1p-1060, 3 * 0x1p-1055},
                                 {5 * 0x1p-1060, 0x1p-1024, -3 * 0x1p-1022}};
  for (const int mtype : kAllTypes) {
    for (const bool diagonal : {true, false}) {
      const TestMatrix a = small_integer_matrix(mtype, diagonal);
      for (const auto& values : solutions) {
        SCOPED_TRACE(testing::Message() << "type " << mtype << (diagonal ? ", diagonal" : ", tridiagonal") << ", x "
                                        << values[0] << " " << values[1] << " " << values[2]);
        Dense x(3, 1);
        for (int i = 0; i < 3; ++i) x(i, 0) = values[i];
        const Dense b = a * x;  // exact
        Solver solver(a);
        solver.set_rhs(b);
        ASSERT_EQ(solver.run(13), 0);
        // Compared and measured in normal numbers, which x and b times 2^1000 are, exactly.
        const Dense solution = times_power_of_two(solver.solution(), 1000);
        EXPECT_LE(relative_error(solution, times_power_of_two(x, 1000)), 1e-15);
        EXPECT_LE(backward_error(a, solution, times_power_of_two(b, 1000)), 1e-15);
      }
    }
  }
}

}  // namespace
}  // namespace vost::test
