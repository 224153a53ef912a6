// The toolkit's dense vectors.
#include <cfloat>
#include <cmath>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// Multiplies column 0 of two column vectors entry by entry, without conjugating complex values.
// The row count comes from `a`, so `b` needs at least as many rows.
Dense entrywise_product(const Dense& a, const Dense& b) {
  return tabulated(a.rows, 1, [&](int i, int) { return a(i, 0) * b(i, 0); });
}

TEST(ToolkitVec, ArithmeticCreatesOrOverwritesItsDestination) {
  for (const bool is_complex : {false, true}) {
    const Vec x = random_vec(7, is_complex, 1), y = random_vec(7, is_complex, 2), s = random_vec(7, false, 3);
    const Dense a = dense(x), b = dense(y);
    EXPECT_TRUE(near(dense(Vec(vec_sub(nullptr, x, y))), a - b));
    EXPECT_TRUE(near(dense(Vec(vec_axpby(nullptr, 2, -3, x, y))), combination(2, a, -3, b)));
    EXPECT_TRUE(near(dense(Vec(vec_copy_scale_vec(nullptr, x, y))), entrywise_product(a, b)));
    // `s` is real even when `x` is complex, and it is applied twice: the expected entry is a * s *
    // s.
    EXPECT_TRUE(near(dense(Vec(vec_copy_scale_vec_squared(nullptr, x, s))),
                     entrywise_product(entrywise_product(a, dense(s)), dense(s))));
    // From here the calls write into their operands, so order matters. Scaling by `s` and then by
    // its reciprocal brings `x` back to `a` up to rounding, which the next two checks rely on.
    EXPECT_TRUE(near(dense(vec_scale_vec_recip(vec_scale_vec(x, s), s)), a));
    EXPECT_TRUE(near(dense(vec_axpy(y, 0.5, x, y)), combination(0.5, a, 1, b)));
    // The destination is also both operands: x + x gives 2a, and -0.5 turns that into -a. `x` no
    // longer matches `a` afterwards.
    EXPECT_TRUE(near(dense(vec_scale(vec_add(x, x, x), -0.5)), combination(-1, a, 0, a)));
  }
}

TEST(ToolkitVec, ComplexOperationsNeverConjugate) {
  const Vec x = random_vec(5, true, 1), y = random_vec(5, true, 2);
  EXPECT_TRUE(near(dense(Vec(vec_axpby_cpx(nullptr, 1, 2, 3, x, y))), combination({1, 2}, dense(x), 3, dense(y))));
  EXPECT_TRUE(near(dense(Vec(vec_copy_scaled_cpx(nullptr, 1, 2, x))), combination({1, 2}, dense(x), 0, dense(y))));
  EXPECT_TRUE(near(dense(Vec(vec_axpy_cpx(nullptr, x, y, 4))), combination(4, dense(x), 1, dense(y))));
  double re = 0, im = 0;
  vec_dot_cpx(x, y, &re, &im);
  EXPECT_TRUE(near(from_rows({{{re, im}}}), transposed(dense(x)) * dense(y)));

  // The entries are 3 and 3i. Unconjugated squares give 9 - 9 = 0, while the moduli give 9 + 9 =
  // 18.
  const Vec isotropic = vec_copy_from(vec_new_cpx(2), Doubles{3, 0, 0, 3}.data());
  EXPECT_EQ(vec_euclid_norm_cpx(isotropic), 0);
  EXPECT_DOUBLE_EQ(vec_euclid_norm(isotropic), std::sqrt(18));
  // Real input written into a complex vector must clear the old imaginary parts. This overwrites
  // `isotropic`, so the norms are checked first.
  EXPECT_EQ(doubles(vec_copy(isotropic, vec_of({1, 2}))), (Doubles{1, 0, 2, 0}));
  EXPECT_EQ(doubles(vec_set(vec_set_cpx(isotropic, 1, 1), 7)), (Doubles{7, 0, 7, 0}));
}

TEST(ToolkitVec, SquareRootIsThePrincipalOne) {
  // A negative real gives +2i even when its imaginary part is -0.0. For 2e300i, squaring the parts
  // to get the modulus would overflow, though the root 1e150 + 1e150i is representable.
  const Complex cases[][2] = {{0, 0},           {-4, {0, 2}},        {{-4, -0.0}, {0, 2}},
                              {{3, 4}, {2, 1}}, {{-3, -4}, {1, -2}}, {{0, 2e300}, {1e150, 1e150}}};
  for (const auto& [z, expected] : cases) {
    double root[2];
    qira_cpx_sqrt(root, Doubles{z.real(), z.imag()}.data());
    // The bound is relative, so for z = 0 it is 0 and the root must be exact.
    EXPECT_LE(std::abs(Complex(root[0], root[1]) - expected), 1e-15 * std::abs(expected)) << z;
  }
}

TEST(ToolkitVec, ReductionsPassOverNaNAndTakeEmptyVectors) {
  const Vec v = vec_of({1, NAN, -3}), empty = vec_new(0);
  EXPECT_EQ(vec_inf_norm(v), 3);
  EXPECT_EQ(vec_min_norm(v), 1);
  // `v` equals itself despite its NaN, and the bound is inclusive: |-3| passes 3 but not 2.
  EXPECT_TRUE(vec_equal(v, v) && vec_check_bound(v, 3) && !vec_check_bound(v, 2) && !vec_check_positive(v));
  EXPECT_FALSE(vec_equal(vec_of({1}), vec_of({1 + DBL_EPSILON})));
  EXPECT_EQ(vec_1_norm(vec_of({1, -2})), 3);
  EXPECT_EQ(vec_min_norm(empty), DBL_MAX);
  EXPECT_EQ(vec_euclid_norm(empty) + vec_inf_norm(empty) + vec_dot(empty, empty), 0);
}

TEST(ToolkitVec, PermutationsScatterAndTheirInversesGather) {
  // Scattering sends block i to place p[i], so the pair (0, 1) lands last; gathering fetches block
  // p[i] into place i, so (20, 21) comes first.
  const Perm p = perm_of({2, 0, 1});
  const Vec pairs = vec_of({0, 1, 10, 11, 20, 21});
  const Doubles scattered{10, 11, 20, 21, 0, 1}, gathered{20, 21, 0, 1, 10, 11};
  EXPECT_EQ(doubles(Vec(vec_copy_block_permute(nullptr, pairs, p, 2))), scattered);
  EXPECT_EQ(doubles(Vec(vec_copy_block_permute_inverse(nullptr, pairs, p, 2))), gathered);
  const Vec z = vec_copy_from(vec_new_cpx(3), pairs->v);
  EXPECT_EQ(doubles(Vec(vec_copy_permute_inverse(nullptr, z, p))), gathered);
  EXPECT_EQ(doubles(vec_permute(z, p)), scattered);
  // Undoes the in-place permutation of the line before, so it must follow it.
  EXPECT_EQ(doubles(vec_permute_inverse(z, p)), doubles(pairs));
}

TEST(ToolkitVec, ShrinkingKeepsTheArray) {
  const Vec v = vec_concat(nullptr, vec_of({1, 2}), vec_of({3}));
  vec_resize(v, 1);
  // Growing from length 1 must carry over the entries beyond that length too, or 2 and 3 would be
  // lost.
  vec_resize(v, 4);
  vec_resize(v, 3);
  EXPECT_EQ(doubles(v), (Doubles{1, 2, 3}));
  EXPECT_EQ(v->capacity, 4U);
}

TEST(ToolkitVec, PrintsBothEndsOfALongVector) {
  EXPECT_EQ(logged([] { vec_print(vec_of({-2})); }), "Inf_Norm of Vector 2.000000e+00\n(\n    -2.00000000 \n)\n \n");
  const auto lines = [](int n) {
    return std::ranges::count(logged([n] { vec_print(random_vec(n, false, 1)); }), '\n');
  };
  EXPECT_EQ(lines(26), 4 + 26);
  // Beyond the 4 frame lines, 50 entries print as the first 13, one line between, and the last 13;
  // 26 entries still print in full.
  EXPECT_EQ(lines(50), 4 + 13 + 1 + 13);
  EXPECT_TRUE(contains(logged([] { vec_print_full(vec_of({1, 2})); }), " 1-index: 2.000000e+00 \n"));
}

}  // namespace
}  // namespace vost::test
