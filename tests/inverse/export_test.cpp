// The exported factor, multiplied out, is the permuted matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/capture.h"
#include "inverse/exports.h"

namespace vost::test {
namespace {

// Entry (i, j) of the result is `a` at (perm[i], perm[j]), with `perm` counting from 1. For perm =
// {3, 1, 2}, p(0, 1) is a(2, 0).
Dense permuted(const Dense& a, const std::vector<int>& perm) {
  Dense p(a.rows, a.cols);
  for (int j = 0; j < a.cols; ++j) {
    for (int i = 0; i < a.rows; ++i) p(i, j) = a(perm[i] - 1, perm[j] - 1);
  }
  return p;
}

// The right-hand factor of the product: L^T, or its conjugate for Hermitian types, where L D L^T
// would not give A back.
Dense mirrored(const Dense& l, int mtype) {
  Dense u = transposed(l);
  if (is_hermitian_type(mtype)) std::ranges::transform(u.values, u.values.begin(), [](Complex z) { return conj(z); });
  return u;
}

// L D L^T or L L^T, for diagonal pivots. Their interchanges reorder the rows of a diagonal block, but not the same
// rows in earlier columns.
Dense multiplied_out(const ExportedFactor& factor, int mtype) {
  Dense l = factor.l.dense(1), d = factor.d.dense(1);
  for (int s = 0; s < factor.nsuper; ++s) {
    const int first = factor.xsuper[s] - 1, end = factor.xsuper[s + 1] - 1;
    // The interchanges are applied from the last pivot to the first. They can overlap, so the
    // other order would give different rows. `pivots` counts from 1 within the block: with first =
    // 4, a pivot of 3 means row 6. Only the block's own columns are swapped.
    for (int k = end - 1; k >= first; --k) {
      for (int j = first; j < end; ++j) std::swap(l(k, j), l(first + factor.pivots[k] - 1, j));
    }
  }
  if (is_definite_type(mtype)) {
    // For definite types `l` arrives with ones on its diagonal and `d` with the diagonal of the
    // Cholesky factor. The swap puts a 2 from `d` into `l` and leaves a 1, so that the product
    // below becomes L L^T.
    for (int k = 0; k < l.rows; ++k) std::swap(l(k, k), d(k, k));
  }
  return l * d * mirrored(l, mtype);
}

TEST(FactorExport, RebuildsThePermutedMatrix) {
  const struct {
    int mtype, single;
    double tolerance;
  } cases[] = {{2, 0, 1e-14}, {-2, 0, 1e-14}, {4, 0, 1e-14}, {-4, 0, 1e-14}, {6, 0, 1e-14}, {-2, 1, 1e-5}};
  for (const auto& [mtype, single, tolerance] : cases) {
    SCOPED_TRACE(mtype);
    const TestMatrix a = grid_matrix(mtype, {5, 4, 3, 2});
    Solver solver(a);
    // multiplied_out() takes each pivot as a row number, so it needs 1x1 pivots. A pair is marked
    // by negative numbers, as KeepsTheCouplingOfAPairInL shows.
    solver.iparam(21) = 0;
    solver.iparam(29) = single;
    // The factor is stored under the second of two numbers, so the export has to find it by the
    // number it is given.
    solver.max_fac_store = solver.matrix_number = 2;
    ASSERT_EQ(solver.run(12), 0);
    const ExportedFactor factor(solver);
    // `xsuper` counts from 1 and ends one past the last column.
    EXPECT_EQ(factor.xsuper[factor.nsuper], a.n() + 1);
    EXPECT_LT(relative_error(multiplied_out(factor, mtype), permuted(a.dense(), factor.perm)), tolerance);
  }
}

// Single columns of a dominant matrix have no interchanges, so L^-1 P A P^T is U.
TEST(FactorExport, OfAnLuFactorIsLAndTheDiagonalOfU) {
  for (const int mtype : {1, 3, 11, 13}) {
    const TestMatrix a = grid_matrix(mtype, {6, 5});
    Solver solver(a);
    // Without scaling and matching the factor is that of P A P^T itself, and the solve below needs
    // no further permutation or scale.
    solver.iparam(11) = solver.iparam(13) = 0;
    solver.iparam(30) = 1;
    ASSERT_EQ(solver.run(12), 0);
    const ExportedFactor factor(solver);
    Dense u = dense_solve(factor.l.dense(1), permuted(a.dense(), factor.perm));
    // Clears the rows above the diagonal: for j = 3, rows 0 to 2. What lies below stays, so the
    // comparison also checks that the solve left nothing but rounding there.
    for (int j = 0; j < a.n(); ++j) std::fill_n(&u(0, j), j, 0);
    EXPECT_LT(relative_error(u, factor.d.dense(1)), 1e-14) << mtype;
  }
}

TEST(FactorExport, KeepsTheCouplingOfAPairInL) {
  Solver solver(matrix_from_rows(-2, {{0, 5}, {5, 0.5}}));
  solver.iparam(21) = 1;
  ASSERT_EQ(solver.run(12), 0);
  const ExportedFactor factor(solver);
  // The zero on the diagonal calls for a 2x2 pivot, and both of its columns carry the negative
  // mark.
  EXPECT_EQ(factor.pivots, (std::vector{-2, -2}));
  EXPECT_EQ(factor.l.dense(1)(1, 0), 5.0);
  // The sum is the same whichever way round the ordering puts the diagonal entries 0 and 0.5.
  EXPECT_EQ(factor.d.values[0] + factor.d.values[1], 0.5);
}

TEST(FactorExport, OfAnInvertedFactorIsTheInverseOnItsPattern) {
  for (const int mtype : {-2, 6, 1, 3}) {
    const TestMatrix a = interchange_matrix(mtype, {4, 4, 3, 2});
    Solver solver(a);
    ASSERT_EQ(solver.run(12), 0);
    // Taken before phase -22, which puts the inverse in the factor's place; afterwards the factor
    // can no longer be exported, as the next check shows.
    const ExportedFactor factor(solver);
    ASSERT_EQ(solver.run(-22), 0);
    EXPECT_FALSE(ExportedFactor(solver).l.written());

    const ExportedInverse inverse(solver);
    EXPECT_EQ(inverse.z.rowind, factor.l.rowind);
    // The inverse's column pointers count from 0, the factor's from 1. Row numbers count from 1 in
    // both, so `rowind` can be compared directly.
    const Dense z = inverse.z.dense(0), full = permuted(dense_inverse(a.dense()), inverse.perm);
    Dense expected(a.n(), a.n());
    for (int j = 0; j < a.n(); ++j) {
      for (int k = factor.l.colptr[j] - 1; k < factor.l.colptr[j + 1] - 1; ++k) {
        expected(factor.l.rowind[k] - 1, j) = full(factor.l.rowind[k] - 1, j);
      }
    }
    EXPECT_LT(relative_error(z, expected), 1e-12) << mtype;
  }
}

// The constructor's body runs after the members' initializers, so whatever the entry does not
// write keeps its mark or null. The pointers lead into the solver's factor: they are not owned,
// and must not be used once it is released.
struct Addresses {
  explicit Addresses(Solver& solver) {
    printed = capture([&] {
                vostrel_get_factor_plomb(solver.handle.data(), solver.matrix_number, &nsuper, &l, &xsuper, &xlnz,
                                         &xlindx, &lindx, &perm);
              }).out;
  }

  int nsuper = kUnwritten;
  double* l = nullptr;
  int *xsuper = nullptr, *lindx = nullptr, *perm = nullptr;
  std::int64_t *xlnz = nullptr, *xlindx = nullptr;
  std::string printed;
};

TEST(FactorAddresses, LeadToTheCholeskyFactor) {
  const TestMatrix a = grid_matrix(2, {5, 4, 3});
  Solver solver(a);
  ASSERT_EQ(solver.run(12), 0);
  const Addresses at(solver);
  EXPECT_EQ(at.printed, " in vostrel_get_factor_plomb2\n");

  Dense l(a.n(), a.n());
  for (int s = 0; s < at.nsuper; ++s) {
    for (int j = at.xsuper[s]; j < at.xsuper[s + 1]; ++j) {
      // The columns of a supernode share one list of rows, and k starts at the diagonal. With
      // xsuper[s] = 4 and j = 6 it starts at 2, past the two rows above the diagonal.
      for (int k = j - at.xsuper[s]; k < at.xlindx[s + 1] - at.xlindx[s]; ++k) {
        l(at.lindx[at.xlindx[s] - 1 + k] - 1, j - 1) = at.l[at.xlnz[j - 1] - 1 + k];
      }
    }
  }
  EXPECT_LT(relative_error(l * transposed(l), permuted(a.dense(), {at.perm, at.perm + a.n()})), 1e-14);
}

TEST(FactorAddresses, AreOnlyOfTypes1And2InDoublePrecision) {
  for (const auto& [mtype, single, given] : {std::tuple{1, 0, true}, {1, 1, false}, {-2, 0, false}, {11, 0, false}}) {
    Solver solver(grid_matrix(mtype, {4, 4}));
    solver.iparam(29) = single;
    ASSERT_EQ(solver.run(12), 0);
    const Addresses at(solver);
    EXPECT_EQ(at.l != nullptr, given) << mtype;
    EXPECT_EQ(at.printed.empty(), !given) << mtype;
  }
}

// Fronts that stand in where type 1 stopped at a zero pivot have no panels: the entries write nothing, and hand out
// no address, where they would have read panels that are not there.
TEST(FactorExport, WritesNothingOfFrontsThatStandIn) {
  Solver solver(saddle_point_matrix(1, {4, 4, 2}, 20));
  // The phase still returns 0, so only the untouched marks tell that there is nothing to export.
  ASSERT_EQ(solver.run(12), 0);
  EXPECT_FALSE(ExportedFactor(solver).l.written());
  EXPECT_FALSE(ExportedInverse(solver).z.written());
  EXPECT_EQ(Addresses(solver).nsuper, kUnwritten);
}

TEST(FactorExport, WritesNothingWithoutAFactor) {
  Solver solver(grid_matrix(2, {4, 4}));
  solver.max_fac_store = 2;
  const auto expect_nothing = [&](const char* when) {
    EXPECT_FALSE(ExportedFactor(solver).l.written()) << when;
    EXPECT_FALSE(ExportedInverse(solver).z.written()) << when;
    EXPECT_EQ(Addresses(solver).nsuper, kUnwritten) << when;
  };
  expect_nothing("fresh");
  ASSERT_EQ(solver.run(11), 0);
  expect_nothing("analysed");
  ASSERT_EQ(solver.run(22), 0);
  // Number 2 is within max_fac_store but was never factored; 0 and 3 are outside the range.
  for (const int number : {0, 2, 3}) {
    solver.matrix_number = number;
    expect_nothing("another number");
  }
  // Phase 0 releases the factor of the current number, so this has to be the one that was
  // factored.
  solver.matrix_number = 1;
  ASSERT_EQ(solver.run(0), 0);
  expect_nothing("released");

  solver.matrix.mtype = -2;
  solver.iparam(50) = 1;
  ASSERT_EQ(solver.run(12), 0);
  expect_nothing("out of core");
}

}  // namespace
}  // namespace vost::test
