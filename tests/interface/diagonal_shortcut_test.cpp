// Matrices of one entry a row.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "interface/fixtures.h"
#include "vostrel.h"

namespace vost::test {
namespace {

TestMatrix diagonal(int mtype) {
  return matrix_from_rows(mtype, {{Complex(2, 1), 0, 0}, {0, Complex(-4, 5), 0}, {0, 0, 0.5}});
}

// Row i has its entry in column perm[i]. Only the unsymmetric types may store such a matrix.
TestMatrix permuted_diagonal(int mtype, const std::vector<int>& perm) {
  TestMatrix a(mtype, static_cast<int>(perm.size()));
  for (int i = 0; i < a.n(); ++i) a.set(i, perm[i], Complex(1.5 + i, is_complex_type(mtype) ? 0.5 - i : 0));
  return a;
}

// A Hermitian diagonal is real: the caller's imaginary parts there are not read, as a factorization does not read
// them. This puts some into the stored values that the test matrix does not have.
void spoil_imaginary_parts(Solver& solver) {
  if (!is_hermitian_type(solver.matrix.mtype)) return;
  for (int i = 0; i < solver.matrix.n; ++i) solver.matrix.a[2 * i + 1] = 0.75 + i;
}

TEST(Shortcut, SolvesWithoutTouchingTheHandle) {
  for (const int mtype : kAllTypes) {
    for (const int columns : {1, 3}) {
      Solver solver(diagonal(mtype));
      solver.iparam(6) = columns > 1;
      EXPECT_TRUE(solves(solver, diagonal(mtype), 13, columns)) << mtype;
      EXPECT_EQ(std::ranges::count(solver.handle, nullptr), 64);
      EXPECT_EQ((std::array{solver.iparam(12), solver.iparam(18), solver.iparam(19)}), (std::array{-1, 3, 0}));
      if (is_complex_type(mtype) && !is_hermitian_type(mtype)) continue;
      EXPECT_EQ((std::array{solver.iparam(22), solver.iparam(23)}), (std::array{2, 1}));
      EXPECT_DOUBLE_EQ(solver.dparam(33), std::log(4));
    }
  }
}

// Every type, transposed or not, by every sequence of phases that ends in a solve, against a dense solve.
TEST(Shortcut, SolvesTheSystemAskedForInEverySequenceOfPhases) {
  const std::vector<std::vector<int>> sequences = {{13}, {11, 22, 33}, {12, 33}, {11, 23}};
  for (const int mtype : kAllTypes) {
    const TestMatrix a = is_unsymmetric_type(mtype) ? permuted_diagonal(mtype, {2, 0, 1, 4, 3}) : diagonal(mtype);
    for (const int transpose : {0, 1}) {
      const Dense expected_matrix = (transpose ? a.transposed() : a).dense();
      for (const auto& sequence : sequences) {
        for (const int columns : {1, 3}) {
          Solver solver(a);
          spoil_imaginary_parts(solver);
          solver.iparam(12) = transpose;
          solver.iparam(6) = columns > 1;
          const Dense b = random_vectors(mtype, a.n(), columns);
          for (const int phase : sequence) {
            solver.set_rhs(b);
            ASSERT_EQ(solver.run(phase), 0) << mtype << " phase " << phase;
          }
          EXPECT_LT(relative_error(solver.solution(), dense_solve(expected_matrix, b)), 1e-15)
              << "type " << mtype << ", transpose " << transpose << ", phases " << sequence.size() << ", columns "
              << columns;
          EXPECT_EQ(solver.iparam(12), transpose ? 1 : -1);
        }
      }
    }
  }
}

TEST(Shortcut, LeavesNoTransposeForTheNextMatrix) {
  for (const int mtype : {11, 13}) {
    Solver solver(permuted_diagonal(mtype, {1, 2, 0}));
    EXPECT_TRUE(solves(solver, permuted_diagonal(mtype, {1, 2, 0}), 13));
    const TestMatrix general = dense_matrix(mtype, 3);
    solver.set_matrix(general);
    EXPECT_TRUE(solves(solver, general, 13));
  }
}

// With iparam(1) = 0 an analysis takes the built-in settings, which do not transpose, whatever iparam(12) holds.
TEST(Shortcut, TakesTheBuiltInSettingsWhereTheCallerAsksForThem) {
  for (const int mtype : {11, 13}) {
    const TestMatrix a = permuted_diagonal(mtype, {1, 2, 0});
    Solver solver(a);
    solver.iparam(1) = 0;
    solver.iparam(12) = 1;
    EXPECT_TRUE(solves(solver, a, 13)) << mtype;
  }
}

// Of a permuted diagonal, A^-1 has its entries at the transposed positions: on the pattern of A only where a row and
// a column swap, here the first two. The rest of the pattern holds zeros.
TEST(Shortcut, InvertsOnThePatternOfTheMatrix) {
  for (const int mtype : kAllTypes) {
    const bool permutes = is_unsymmetric_type(mtype);
    const TestMatrix a = permutes ? permuted_diagonal(mtype, {1, 0, 3, 4, 2}) : diagonal(mtype);
    Solver solver(a);
    spoil_imaginary_parts(solver);
    ASSERT_EQ(solver.run(-22), 0) << mtype;
    const Dense inverse = dense_inverse(a.dense());
    for (int i = 0; i < a.n(); ++i) {
      const int column = solver.matrix.ja[i] - 1;
      EXPECT_LE(std::abs(solver.matrix.value(i) - inverse(i, column)), 1e-15 * std::abs(inverse(i, column)))
          << mtype << " row " << i;
    }
    if (permutes) {
      EXPECT_EQ(solver.matrix.value(3), 0.0);
    }
  }
}

// log |det A| in dparam(33), and its argument in dparam(32) for the complex types that are not Hermitian; an odd
// permutation turns the sign.
TEST(Shortcut, GivesTheDeterminantOfEveryType) {
  for (const int mtype : kAllTypes) {
    for (const bool real_entries : {true, false}) {
      const TestMatrix a = is_unsymmetric_type(mtype) && !real_entries ? permuted_diagonal(mtype, {1, 0, 2})
                           : real_entries ? matrix_from_rows(mtype, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}})
                                          : diagonal(mtype);
      Solver solver(a);
      spoil_imaginary_parts(solver);
      solver.iparam(33) = 1;
      solver.dparam(32) = solver.dparam(33) = 99;
      ASSERT_EQ(solver.run(12), 0);
      const Complex expected = log_determinant(a.dense());
      EXPECT_NEAR(solver.dparam(33), expected.real(), 1e-14) << mtype;
      if (real_entries) {
        EXPECT_NEAR(solver.dparam(33), std::log(24), 1e-14);
      }
      if (!is_complex_type(mtype) || is_hermitian_type(mtype)) continue;
      EXPECT_NEAR(std::remainder(solver.dparam(32) - expected.imag(), 2 * std::numbers::pi), 0, 1e-14) << mtype;
    }
  }
}

// A complex modulus below the normal numbers keeps only the bits that a subnormal number holds: log |det A| of an
// entry near 2^-1036 came out 2.4e-12 off, and of entries near 2^-1060, 5e-6. The exact moduli are taken in long
// double, whose range holds them as normal numbers.
TEST(Shortcut, GivesTheDeterminantOfSubnormalEntriesToTheRoundingOfNormalOnes) {
  const Complex entries[] = {{-0x1.3p-1036, 0x1.7p-1037}, {0x1.5p-1060, -0x1.bp-1061}};
  long double exact = 0;
  for (const Complex entry : entries) {
    exact += std::log(std::hypot(entry.real(), static_cast<long double>(entry.imag())));
  }
  for (const int mtype : {3, 6, 13}) {
    Solver solver(matrix_from_rows(mtype, {{entries[0], 0}, {0, entries[1]}}));
    solver.iparam(33) = 1;
    ASSERT_EQ(solver.run(12), 0);
    EXPECT_NEAR(solver.dparam(33), static_cast<double>(exact), 1e-12) << mtype;
  }
}

// Phase 11 reads only the pattern, as an analysis of any matrix does, and a zero entry passes it.
TEST(Shortcut, NamesTheFirstBadRowAndWritesNothing) {
  struct Case {
    int mtype;
    std::vector<int> ia, ja;
    std::vector<double> a;
    int code;
    const char* why;
  };
  const Case cases[] = {{11, {1, 2, 3, 4}, {1, 2, 3}, {2, -0.0, 1}, -2, "the entry of row 2 is zero"},
                        {11, {1, 1, 3, 4}, {1, 2, 3}, {2, 3, 1}, 1, "row 1 holds no entry"},
                        // A row of two entries leaves a later one without any, which is what is wrong.
                        {11, {1, 2, 4, 4}, {1, 2, 3}, {2, 3, 1}, 3, "row 3 holds no entry"},
                        {-2,
                         {1, 3, 3, 4},
                         {1, 2, 3},
                         {2, 3, 1},
                         2,
                         "row 2 holds no entry; type -2 stores every diagonal entry, a zero one too"},
                        {11, {1, 2, 3, 4}, {1, 4, 3}, {2, 3, 1}, 2, "row 2 holds column 4, and the order is 3"},
                        {11, {1, 2, 3, 4}, {1, 3, 1}, {2, 3, 1}, 3, "row 3 holds column 1, as row 1 does"},
                        // The other types store their diagonal, so a row that does not is malformed.
                        {1, {1, 2, 3, 4}, {2, 1, 3}, {2, 3, 1}, 1, "row 1 holds column 2"},
                        {-2, {1, 2, 3, 4}, {1, 3, 2}, {2, 3, 1}, 2, "row 2 holds column 3"}};
  for (const Case& bad : cases) {
    Solver solver(diagonal(bad.mtype));
    solver.matrix = {bad.mtype, 3, bad.ia, bad.ja, bad.a};
    solver.set_rhs(random_vectors(bad.mtype, 3));
    for (const int phase : {12, 13, 22, -22}) EXPECT_EQ(solver.run(phase), bad.code) << phase;
    for (const int phase : {23, 33}) EXPECT_EQ(solver.run(phase), -7);
    EXPECT_EQ(solver.run(11), bad.code > 0 ? -7 : 0);
    EXPECT_EQ(solver.matrix.a, bad.a);
    EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));

    // The entry says which row and why at message level 1, and so does the driver, where an unknown mode leads.
    const std::string line = "wrong with diagonal matrix row " + std::to_string(std::abs(bad.code));
    const std::string why =
        std::string("a matrix with as many entries as rows is taken for a diagonal one; ") + bad.why;
    for (const int mode : {0, 2}) {
      solver.iparam(32) = mode;
      const Reported report = run_verbosely(solver, 13);
      EXPECT_EQ(report.error, mode == 0 ? bad.code : -7);
      EXPECT_TRUE(contains(report.err, line));
      EXPECT_TRUE(contains(report.err, why));
    }
    solver.iparam(32) = 0;
    if (bad.code > 0) {
      EXPECT_TRUE(contains(run_verbosely(solver, 11).err, why));
    }
  }
}

// An inverse whose entries overflow fails before it is written.
TEST(Shortcut, AnInverseThatOverflowsLeavesTheValuesAlone) {
  for (const int mtype : {2, 4, 11, 13}) {
    TestMatrix a = diagonal(mtype);
    a.set(1, 1, 1e-310);
    Solver solver(a);
    const std::vector<double> values = solver.matrix.a;
    const Reported report = run_verbosely(solver, -22);
    EXPECT_EQ(report.error, -4) << mtype;
    EXPECT_TRUE(contains(report.err, "the entries of A^-1 do not fit a double")) << mtype;
    EXPECT_TRUE(solver.matrix.a == values) << mtype;
  }
}

// A value or an answer that is not finite is a numerical failure with its line, whatever the phase; the answer that
// there is is written all the same.
TEST(Shortcut, RefusesWhatIsNotFinite) {
  for (const int mtype : {2, 11, 4, 13}) {
    for (const double spoilt : {NAN, INFINITY}) {
      Solver solver(diagonal(mtype));
      solver.matrix.a[is_complex_type(mtype) ? 3 : 1] = spoilt;
      solver.set_rhs(random_vectors(mtype, 3));
      for (const int phase : {12, 13, 22, 23, 33, -22}) EXPECT_EQ(solver.run(phase), -4) << mtype << " " << phase;
      EXPECT_TRUE(std::ranges::all_of(solver.x, [](double value) { return std::isnan(value); }));
      const Reported report = run_verbosely(solver, 13);
      EXPECT_TRUE(contains(report.err, "row 2 of the matrix holds a value that is not finite"));
      solver.iparam(32) = 2;
      EXPECT_EQ(run_verbosely(solver, 13).error, -4);
    }
  }

  struct Case {
    std::vector<double> a, b;
    const char* line;
  };
  const Case answers[] = {{{2, 2, 0.5}, {1, NAN, 1}, "the solution is not finite"},
                          {{2, 1e-300, 0.5}, {1, 1e300, 1}, "the solution is not finite"},
                          {{1e300, 1e300, 1e300}, {1e-300, 1e-300, 1e-300}, "backward error"}};  // x underflows to 0
  // iparam(34) chooses a schedule of the factorization, and the driver's road leads to the same division: neither
  // waives the judgement.
  using Settings = std::vector<std::pair<int, int>>;
  const Settings settings[] = {{}, {{34, 1}}, {{34, 1}, {24, 1}, {25, 1}}, {{32, 2}, {34, -1}}};
  for (const Case& answer : answers) {
    for (const Settings& setting : settings) {
      for (const int columns : {1, 2}) {
        Solver solver(diagonal(11));
        for (const auto& [k, value] : setting) solver.iparam(k) = value;
        solver.matrix.a = answer.a;
        solver.set_rhs(Dense(3, columns));
        for (int k = 0; k < columns; ++k) std::ranges::copy(answer.b, solver.b.begin() + 3 * k);
        const Reported report = run_verbosely(solver, 13);
        EXPECT_EQ(report.error, -4) << answer.line << ", settings " << &setting - settings;
        EXPECT_TRUE(contains(report.err, answer.line));
        EXPECT_EQ(solver.x[0], answer.b[0] / answer.a[0]);
      }
    }
  }

  // Without refinement only a finite x is promised.
  Solver unjudged(diagonal(11));
  unjudged.iparam(8) = kNoRefinement;
  unjudged.matrix.a = {1e300, 1e300, 1e300};
  unjudged.set_rhs(Dense(3, 1));
  unjudged.b = {1e-300, 1e-300, 1e-300};
  EXPECT_EQ(unjudged.run(13), 0);
}

// b / a in a wider type, whose range no quotient of doubles leaves.
Complex exact_quotient(Complex b, Complex a) {
  const std::complex<long double> wide = std::complex<long double>(b) / std::complex<long double>(a);
  return {static_cast<double>(wide.real()), static_cast<double>(wide.imag())};
}

bool is_near(Complex computed, Complex exact) {
  return std::abs(computed - exact) <= 4e-16 * std::abs(exact) + 1e-323;  // a subnormal has fewer digits
}

// Every quotient that is a double is found, from the smallest to the largest, and one that is lost below the
// smallest fails the measure, for every type. Real types take the real parts, and Hermitian ones read those alone
// on the diagonal.
TEST(Shortcut, SolvesAndInvertsAtEveryScale) {
  struct Case {
    std::vector<Complex> entries;
    Complex rhs;
    int code;
    int inverse_code;  // -4 where 1 / a(i) overflows
  };
  const Case cases[] = {
      {{1e308, 5e307, 2e307}, 1e-300, -4, 0},  // x falls below the smallest double
      {{1e-300, -2e-300, 4e-300}, 1e-300, 0, 0},
      {{1e-310, 1e300, 1}, 1e-300, 0, -4},
      {{Complex(1e308, 1e308), Complex(1e308, -1e308), Complex(-1.7e308, 1e300)}, Complex(1e308, 1e308), 0, 0},
      {{Complex(1e308, 1e308), Complex(1e308, -1e308), 1e308}, 1, 0, 0},  // x below the normal numbers
      {{Complex(1e-300, 1e-300), Complex(3e-308, -3e-308), Complex(1e-300, 1)}, Complex(1e-300, 1e-300), 0, 0},
  };
  for (const int mtype : kAllTypes) {
    for (const Case& scale : cases) {
      TestMatrix a(mtype, 3);
      for (int i = 0; i < 3; ++i) a.set(i, i, scale.entries[i]);
      Solver solver(a);
      Dense b(3, 2);
      for (int i = 0; i < 3; ++i) b(i, 0) = b(i, 1) = is_complex_type(mtype) ? scale.rhs : scale.rhs.real();
      b(1, 1) *= 0.5;
      solver.set_rhs(b);
      const std::string where = "type " + std::to_string(mtype) + ", case " + std::to_string(&scale - cases);
      ASSERT_EQ(solver.run(13), scale.code) << where;
      const Dense x = solver.solution();
      for (int i = 0; i < 3 && scale.code == 0; ++i) {
        for (int k = 0; k < 2; ++k) {
          EXPECT_TRUE(is_near(x(i, k), exact_quotient(b(i, k), a.at(i, i)))) << where << ": " << x(i, k);
        }
      }
      ASSERT_EQ(solver.run(-22), scale.inverse_code) << where;
      for (int i = 0; i < 3 && scale.inverse_code == 0; ++i) {
        EXPECT_TRUE(is_near(solver.matrix.value(i), exact_quotient(1, a.at(i, i)))) << where << ", row " << i;
      }
    }
  }
}

// iparam(36) outside 0 to 2 is refused, as by phase -22 of every matrix, at every message level, and a stays.
TEST(Shortcut, RefusesAnUnknownModeOfTheInverse) {
  for (const int keep : {-1, 3}) {
    Solver solver(diagonal(11));
    solver.iparam(36) = keep;
    const std::vector<double> values = solver.matrix.a;
    EXPECT_EQ(solver.run(-22), -1);
    const Reported report = run_verbosely(solver, -22);
    EXPECT_EQ(report.error, -1);
    EXPECT_TRUE(contains(report.err, "phase -22 inverts nothing with iparam(36) " + std::to_string(keep)));
    EXPECT_EQ(solver.matrix.a, values);
  }
}

// Arrays with room to spare, whose spare entries a call must leave as they are.
struct GuardedVectors {
  static constexpr double kGuard = 12345;
  std::vector<double> b, x;

  GuardedVectors(const Dense& rhs, int mtype, std::size_t room) : b(pack(rhs, mtype)), x(b.size(), NAN) {
    b.resize(b.size() + room, kGuard);
    x.resize(x.size() + room, kGuard);
  }
  bool guards_hold(std::size_t used) const {
    const auto guard = [](double value) { return value == kGuard; };
    return std::all_of(b.begin() + used, b.end(), guard) && std::all_of(x.begin() + used, x.end(), guard);
  }
};

int run_with(Solver& solver, int phase, GuardedVectors& vectors) {
  int error = 0;
  vostrel(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &solver.matrix.mtype, &phase,
          &solver.matrix.n, solver.matrix.a.data(), solver.matrix.ia.data(), solver.matrix.ja.data(),
          solver.perm.data(), &solver.nb, solver.iparams.data(), &solver.message_level, vectors.b.data(),
          vectors.x.data(), &error, solver.dparams.data());
  return error;
}

// A partial solve needs the order of a real analysis, which a division does not make: the shortcut hands it to the
// road of every other matrix. An analysis with the built-in settings clears the request, as for every matrix, and the
// caller who makes it again gets compact vectors, not a solve of every row past the ends of b and x. No refinement
// follows a partial solve, so the factor of a matrix without couplings must not perturb the pivots below its largest
// entry; the same matrix with a stored zero coupling takes the general road from the start.
TEST(Shortcut, LeavesPartialSolvesToAFactor) {
  struct Case {
    int own_settings;
    int partial;
    std::vector<int> phases;
  };
  const Case cases[] = {{0, 2, {12, 33}}, {0, 2, {11, 22, 33}}, {1, 2, {12, 33}}, {1, 1, {13}}, {1, 2, {11, 22, 33}}};
  for (const int mtype : {11, 2, -4, 13}) {
    for (const bool coupled : {false, true}) {
      for (const Case& partial : cases) {
        // The general road keeps the analysis of the built-in settings, which had no partial solve to make.
        if (coupled && partial.own_settings == 0) continue;
        TestMatrix a(mtype, 8);
        for (int i = 0; i < 8; ++i) a.set(i, i, Complex(i == 7 ? 1e200 : 1 + i, 0.5));
        if (coupled) a.set(0, 1, 0.0);
        Solver solver(a);
        solver.iparam(1) = partial.own_settings;
        solver.perm[2] = solver.perm[5] = 1;
        const int rows = partial.partial == 2 ? 2 : 8;
        const Dense full = random_vectors(mtype, 8);
        Dense b(rows, 1);
        b(0, 0) = full(2, 0);
        b(rows - 1, 0) = full(5, 0);
        if (rows == 8) b = Dense(8, 1), b(2, 0) = full(2, 0), b(5, 0) = full(5, 0);
        const std::string where = "type " + std::to_string(mtype) + ", case " + std::to_string(&partial - cases) +
                                  (coupled ? ", coupled" : "");
        for (const int phase : partial.phases) {
          solver.iparam(31) = partial.partial;
          GuardedVectors vectors(b, mtype, 16);
          solver.nb = 1;
          ASSERT_EQ(run_with(solver, phase, vectors), 0) << where << ", phase " << phase;
          if (phase == 12 || phase == 11) {
            EXPECT_EQ(solver.iparam(31), partial.own_settings == 0 ? 0 : partial.partial) << where;
          }
          if (phase % 10 != 3) continue;
          ASSERT_TRUE(vectors.guards_hold(vectors.b.size() - 16)) << where;
          const Dense x = unpack(std::vector(vectors.x.begin(), vectors.x.end() - 16), rows, mtype);
          EXPECT_TRUE(is_near(x(rows == 2 ? 0 : 2, 0), full(2, 0) / a.at(2, 2))) << where;
          EXPECT_TRUE(is_near(x(rows == 2 ? 1 : 5, 0), full(5, 0) / a.at(5, 5))) << where;
        }
      }
    }
  }
}

// Calls that random ones over every type and setting found answered wrongly, each with a matrix of one entry a row or
// the same with a stored zero coupling, which takes the general road: x is the exact quotient in the rows asked for,
// or the call fails.
TEST(Shortcut, AnswersTheCallsThatRandomOnesGotWrong) {
  struct Case {
    int mtype;
    std::vector<Complex> entries;
    bool coupled;
    std::vector<std::pair<int, int>> settings;
    std::vector<int> phases;
    double scale;            // of b
    std::vector<int> flags;  // of a partial solve, else empty
    int code;
  };
  const Case cases[] = {
      // Pivots perturbed below the largest entry of a matrix without couplings: answered 0 with x wrong by 1e37,
      // where it does not fit a double.
      {11, {-1.25, -1.06e-307, 14}, true, {}, {13}, 1e250, {}, -4},
      {11, {-1.25, -1.06e-307, 14}, false, {}, {13}, 1e250, {}, -4},
      // The same perturbation in a partial solve, which no refinement follows: x off by 1e300.
      {6,
       {Complex(0.014, -0.06), Complex(-7.9, 4), 98, Complex(1.04e307, 6.3e306)},
       false,
       {{31, 1}},
       {22, 33},
       1,
       {1, 1, 0, 0},
       0},
      {-2, {-0.57, -0.0056, -1119, 8.1e199}, true, {{31, 2}}, {13}, 1, {0, 1, 1, 0}, 0},
      // (1e308 + 1e308 i) / (1e308 + 1e308 i) overflowed into NaN.
      {13, {Complex(1e308, 1e308), 2, Complex(-1e308, 1e307)}, false, {}, {12, 33}, 1e308, {}, 0},
  };
  for (const Case& attack : cases) {
    const int n = static_cast<int>(attack.entries.size());
    TestMatrix a(attack.mtype, n);
    for (int i = 0; i < n; ++i) a.set(i, i, attack.entries[i]);
    if (attack.coupled) a.set(0, 1, 0.0);
    Solver solver(a);
    for (const auto& [k, value] : attack.settings) solver.iparam(k) = value;
    if (!attack.flags.empty()) solver.perm = attack.flags;
    const std::vector<int> rows = attack.flags.empty() ? std::vector<int>(n, 1) : attack.flags;
    const bool compact = solver.iparam(31) == 2;
    const Dense full = random_vectors(attack.mtype, n);
    Dense b(compact ? static_cast<int>(std::ranges::count(rows, 1)) : n, 1);
    for (int i = 0, k = 0; i < n; ++i) {
      if (rows[i]) b(compact ? k++ : i, 0) = full(i, 0) * attack.scale;
    }
    const std::string where = "case " + std::to_string(&attack - cases);
    int code = 0;
    for (const int phase : attack.phases) {
      solver.set_rhs(b);
      if ((code = solver.run(phase)) != 0) break;
    }
    EXPECT_EQ(code, attack.code) << where;
    if (code != 0 || attack.code != 0) continue;
    const Dense x = solver.solution();
    for (int i = 0, k = 0; i < n; ++i) {
      if (!rows[i]) continue;
      const int at = compact ? k++ : i;
      EXPECT_TRUE(is_near(x(at, 0), exact_quotient(b(at, 0), a.at(i, i))))
          << where << ", row " << i << ": " << x(at, 0);
    }
  }
}

// The order of elimination of a diagonal matrix is any that the caller gives, and else that of the rows.
TEST(Shortcut, WritesTheOrderWhereAsked) {
  struct Case {
    int setting, value, phase;
    std::vector<int> given, written;
  };
  const Case cases[] = {{5, -1, 11, {0, 0, 0}, {1, 2, 3}}, {5, -1, 13, {0, 0, 0}, {1, 2, 3}},
                        {40, 1, 12, {0, 0, 0}, {1, 2, 3}}, {40, 2, 23, {0, 0, 0}, {1, 2, 3}},
                        {5, 1, 13, {3, 1, 2}, {3, 1, 2}},  {40, 1, 33, {0, 0, 0}, {0, 0, 0}}};  // a solve writes none
  for (const Case& order : cases) {
    Solver solver(diagonal(11));
    solver.set_rhs(random_vectors(11, 3));
    solver.iparam(order.setting) = order.value;
    solver.perm = order.given;
    EXPECT_EQ(solver.run(order.phase), 0);
    EXPECT_EQ(solver.perm, order.written) << "iparam(" << order.setting << ") = " << order.value;
  }
}

// Many right-hand sides are divided as one is: a reciprocal of a tiny entry would overflow.
TEST(Shortcut, DividesEveryColumnByATinyEntry) {
  Solver solver(diagonal(11));
  solver.matrix.a[1] = 1e-310;
  solver.set_rhs(random_vectors(11, 3, 2));
  solver.b[1] = solver.b[4] = 1e-300;
  ASSERT_EQ(solver.run(13), 0);
  EXPECT_DOUBLE_EQ(solver.x[1], 1e-300 / 1e-310);
  EXPECT_DOUBLE_EQ(solver.x[4], 1e-300 / 1e-310);
}

// A caller may pass one array as b and x; the rows of a permuted diagonal must not read what others have written.
TEST(Shortcut, SolvesInPlace) {
  const TestMatrix a = permuted_diagonal(11, {1, 2, 0});
  Solver solver(a);
  const Dense b = random_vectors(11, 3);
  solver.set_rhs(b);
  int phase = 13, error = 0;
  vostrel(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &solver.matrix.mtype, &phase,
          &solver.matrix.n, solver.matrix.a.data(), solver.matrix.ia.data(), solver.matrix.ja.data(), nullptr,
          &solver.nb, solver.iparams.data(), &solver.message_level, solver.b.data(), solver.b.data(), &error,
          solver.dparams.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(relative_error(unpack(solver.b, 3, 11), dense_solve(a.dense(), b)), 1e-15);
}

TEST(Shortcut, DoesNotBypassTheInputCheck) {
  Solver solver(diagonal(2));
  solver.set_rhs(random_vectors(2, 3));
  for (const int phase : {3, 14, 43}) EXPECT_EQ(solver.run(phase), -7);
  solver.nb = 0;
  EXPECT_EQ(solver.run(13), -7);
  solver.matrix.mtype = 5;
  EXPECT_EQ(solver.run(12), -7);

  // A matrix without rows is refused, though it has one entry a row.
  Solver empty(TestMatrix(2, 0));
  EXPECT_EQ(empty.run(13), -7);
}

TEST(Shortcut, LeavesSplitSolvesAndSchurBlocksToAFactor) {
  Solver solver(diagonal(2));
  for (const double entry : {4, 9}) {
    solver.matrix.a = {entry, entry, entry};
    solver.iparam(26) = 0;
    ASSERT_EQ(solver.run(12), 0);
    solver.iparam(26) = 1;
    solver.b = {6, 6, 6};
    solver.x.resize(3);
    ASSERT_EQ(solver.run(33), 0);
    for (const double value : solver.x) EXPECT_DOUBLE_EQ(value, 6 / std::sqrt(entry));
  }
  solver.iparam(26) = 0;
  solver.iparam(38) = 2;
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_GE(solver.iparam(39), 2);
}

// Rows that the shortcut finds well formed but leaves to a factor, here for a Schur block, are checked by the general
// road for what remains: an unsymmetric matrix may leave its first row empty, but no entry unused before it.
TEST(Shortcut, LeavesRowsThatItDeclinesToTheChecksOfTheGeneralRoad) {
  const std::string lines =
      "[VOSTREL] *** error VOSTREL  (sequence_ido,parameters ) error_num= 12\n"
      "[VOSTREL] *** Input check: ia and ja are malformed in row 1\nCSR pointer array does not start at 1\n";
  for (const int mtype : {11, 13}) {
    const TestMatrix a = permuted_diagonal(mtype, {1, 0, 2});
    for (const bool analysed : {false, true}) {
      for (const int phase : {11, 12, 13, 22, 23}) {
        if (!analysed && phase > 20) continue;
        SCOPED_TRACE(testing::Message() << "type " << mtype << ", phase " << phase << (analysed ? " after 11" : ""));
        Solver solver(a);
        solver.iparam(38) = 1;
        solver.set_rhs(random_vectors(mtype, 3));
        if (analysed) {
          ASSERT_EQ(solver.run(11), 0);
        }
        solver.matrix.ia[0] = 2;  // row 1 is empty, and ja(1) belongs to no row
        const Reported report = run_verbosely(solver, phase);
        EXPECT_EQ(report.error, -1);
        EXPECT_EQ(report.err, lines);
        solver.set_matrix(a);
        EXPECT_EQ(solver.run(phase < 20 ? 12 : 22), 0);
      }
    }
  }
}

}  // namespace
}  // namespace vost::test
