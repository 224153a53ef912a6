// Matching and scaling as a caller sees them: systems that cannot be solved accurately without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/solver.h"
#include "vostrel.h"

namespace vost::test {
namespace {

void ask_for_matching(Solver& solver, int mode) {
  solver.iparam(8) = kNoRefinement;
  solver.iparam(11) = 1;
  solver.iparam(13) = mode;
  solver.iparam(21) = 1;
}

// D A D, with D over twelve orders of magnitude; `step` chooses among such D.
TestMatrix badly_scaled(const TestMatrix& a, int step) {
  const auto factor = [&](int i) { return std::pow(10.0, i * step % 13 - 6); };
  TestMatrix scaled = a;
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) scaled.set(i, j, factor(i) * factor(j) * value);
  }
  return scaled;
}

TEST(Matching, SparesThePivotsFromPerturbation) {
  struct Case {
    TestMatrix a;
    int mode;
  };
  for (const auto& [a, mode] :
       {Case{with_rotated_rows(grid_matrix(11, {15, 15}), 40), 1},
        Case{with_rotated_rows(grid_matrix(13, {9, 9}), 4), 3}, Case{badly_scaled(grid_matrix(-4, {9, 9}), 5), 1},
        Case{badly_scaled(grid_matrix(6, {9, 9}), 5), 4},
        Case{badly_scaled(saddle_point_matrix(-2, {15, 15}, 90), 5), 2}, Case{saddle_point_matrix(-2, {15, 15}, 90), 4},
        Case{saddle_point_matrix(-2, {15, 15}, 90), 3}, Case{saddle_point_matrix(11, {15, 15}, 90), 3}}) {
    for (int ordering = 0; ordering <= 4; ++ordering) {
      SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", mode " << mode << ", ordering " << ordering);
      Solver solver(a, 2);
      ask_for_matching(solver, mode);
      solver.iparam(2) = ordering;
      const Dense b = a * random_vectors(a.mtype(), a.n());
      EXPECT_LT(backward_error(a, solver.solve(b), b), 1e-12);
      EXPECT_EQ(solver.iparam(14), 0);
    }
  }
}

TEST(Matching, PaddedFactorsSeeTheValuesOfTheirOwnCall) {
  const TestMatrix first = saddle_point_matrix(-2, {8, 8}, 20), second = saddle_point_matrix(-2, {8, 8}, 20, 2);
  const Dense b = random_vectors(-2, first.n());
  Solver solver(first);
  ask_for_matching(solver, 2);
  solver.iparam(8) = 2;
  solver.max_fac_store = 2;
  ASSERT_EQ(solver.run(11), 0);
  for (const int number : {1, 2, 1}) {
    const TestMatrix& a = number == 1 ? first : second;
    solver.matrix_number = number;
    solver.set_matrix(a);
    EXPECT_LT(backward_error(a, solver.solve(b, 33), b), 1e-14);
  }
}

TEST(Matching, ScalingIsRecomputedOnRequest) {
  for (const int mtype : {-2, 11}) {
    const TestMatrix a = grid_matrix(mtype, {8, 8});
    Solver solver(badly_scaled(a, 5));
    ask_for_matching(solver, 1);
    ASSERT_EQ(solver.run(11), 0);
    solver.set_matrix(badly_scaled(a, 3));
    ASSERT_EQ(solver.run(22), 0);
    EXPECT_GT(solver.iparam(14), 0);
    solver.iparam(21) = 2;
    ASSERT_EQ(solver.run(22), 0);
    EXPECT_EQ(solver.iparam(14), 0);
  }
}

// Of the trailing block of this order; of a triangle, the upper triangle.
Dense schur_complement(Solver& solver, int order) {
  const int mtype = solver.matrix.mtype;
  std::vector<int> rows(order + 1), columns(std::max(solver.iparam(39), 1));
  std::vector<double> values(columns.size() * (is_complex_type(mtype) ? 2 : 1));
  vostrel_get_schur(solver.handle.data(), &solver.max_fac_store, &solver.matrix_number, &mtype, values.data(),
                    rows.data(), columns.data());
  const Dense entries = unpack(values, static_cast<int>(columns.size()), mtype);
  Dense s(order, order);
  for (int i = 0; i < order; ++i) {
    for (int k = rows[i] - 1; k < rows[i + 1] - 1; ++k) s(i, columns[k] - 1) = entries(k, 0);
  }
  return s;
}

// The matching and the scaling are those of the leading block, so they leave the complement as it is.
TEST(Matching, LeavesTheSchurComplementExact) {
  struct Case {
    TestMatrix a;
    int mode, order;
  };
  for (const auto& [a, mode, order] :
       {Case{badly_scaled(saddle_point_matrix(-2, {8, 8}, 30), 5), 1, 9},
        Case{badly_scaled(saddle_point_matrix(-2, {8, 8}, 30), 5), 2, 9},
        Case{saddle_point_matrix(-2, {8, 8}, 30), 3, 9}, Case{saddle_point_matrix(-2, {8, 8}, 30), 4, 9},
        Case{saddle_point_matrix(11, {8, 8}, 30), 3, 9}, Case{badly_scaled(grid_matrix(11, {8, 8}), 5), 1, 12},
        Case{badly_scaled(grid_matrix(13, {8, 8}), 5), 1, 12}, Case{badly_scaled(grid_matrix(-4, {8, 8}), 5), 1, 12},
        Case{badly_scaled(grid_matrix(6, {8, 8}), 5), 2, 12}}) {
    SCOPED_TRACE(testing::Message() << "type " << a.mtype() << ", mode " << mode);
    Solver solver(a, 2);
    ask_for_matching(solver, mode);
    solver.iparam(38) = order;
    ASSERT_EQ(solver.run(12), 0);
    EXPECT_EQ(solver.iparam(14), 0);
    const Dense expected = dense_schur_complement(a.dense(), order), computed = schur_complement(solver, order);
    double error = 0;
    for (int j = 0; j < order; ++j) {
      for (int i = 0; i <= (is_triangle_type(a.mtype()) ? j : order - 1); ++i) {
        error = std::max(error, std::abs(computed(i, j) - expected(i, j)) / max_abs(expected));
      }
    }
    EXPECT_LT(error, 1e-13);
  }
}

// A matrix whose every entry is below the size that tells a small diagonal entry, or whose every entry but zeros
// lies above its inverse, is read as its multiple near 1: else all of it is small, or a zero diagonal entry weighs
// as much as 1 beside entries of 1e-300 or 1e300. The constrained matching then scaled a saddle point of order 3, of
// condition 4, into a factor whose refined answers stayed at a backward error of 0.35, and type 11's
// [-2^-47 -32; -64 0] at 2^-107 came with one of 1e-2 unrefined. At every scale they are solved unrefined as at 1,
// whichever matching is asked for.
TEST(Matching, ReadsAMatrixAtAnEdgeNearOne) {
  const TestMatrix matrices[] = {
      matrix_from_rows(-2, {{1.9657, -0.5054, 3.1138}, {-0.5054, 1.6685, -0.3144}, {3.1138, -0.3144, 0}}),
      matrix_from_rows(11, {{-std::ldexp(1.0, -47), -32}, {-64, 0}})};
  for (const TestMatrix& base : matrices) {
    for (const int exponent : {0, -107, -997, 740, 1000}) {
      for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "type " << base.mtype() << " at 2^" << exponent << ", mode " << mode);
        const TestMatrix a = times_power_of_two(base, exponent);
        const Dense b = times_power_of_two(random_vectors(a.mtype(), a.n(), 1), exponent);
        Solver solver(a);
        ask_for_matching(solver, mode);
        solver.set_rhs(b);
        ASSERT_EQ(solver.run(13), 0);
        EXPECT_LE(backward_error(a, solver.solution(), b), 1e-14);
      }
    }
  }
}

// The product matching reads a matrix at an edge as its multiple near 1 too, and leaves the power of two to the
// factorization, which takes it exactly. Scaled as given, every column of a Laplacian at 2^-132 came out times 10^25,
// the largest factor, and not times 1 as at scale 1: in floats, the rounding of that product made a nearly singular
// Laplacian singular, which refinement could not mend (backward error 3.4e-8), where at scale 1 it solves.
TEST(Matching, ScalesAMatrixAtAnEdgeAsItsMultipleNearOne) {
  const double d = 0x1.3c6ef5414d448p-1;  // 2 cos(2 pi / 5), rounded, which leaves the path of four nearly singular
  for (const int mtype : {11, -2}) {
    const TestMatrix base = matrix_from_rows(mtype, {{d, -1, 0, 0}, {-1, d, -1, 0}, {0, -1, d, -1}, {0, 0, -1, d}});
    const Dense b = random_vectors(mtype, base.n(), 1);
    for (const int exponent : {0, -132, -662, 984}) {
      SCOPED_TRACE(testing::Message() << "type " << mtype << " at 2^" << exponent);
      const TestMatrix a = times_power_of_two(base, exponent);
      Solver solver(a);
      solver.iparam(11) = solver.iparam(13) = 1;
      solver.iparam(29) = 1;
      solver.set_rhs(times_power_of_two(b, exponent));
      EXPECT_EQ(solver.run(13), 0);
    }
  }
}

TEST(Matching, PassesASingularMatrixAndRefusesAnUnknownMode) {
  for (const int mtype : {-2, 11}) {
    const TestMatrix a = matrix_from_rows(mtype, {{2, 1, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}});
    for (int mode = 1; mode <= 5; ++mode) {
      Solver solver(a);
      ask_for_matching(solver, mode);
      EXPECT_EQ(solver.run(11), mode < 5 ? 0 : -6) << mtype << ' ' << mode;
    }
  }
}

}  // namespace
}  // namespace vost::test
