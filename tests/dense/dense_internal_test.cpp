// The dense kernels against plain loops and against LAPACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dense/pivot_kernels.h"
#include "dense/product.h"

extern "C" {
// The trailing size_t is the length of the character argument, which Fortran compilers commonly
// expect by value after the declared ones. The getc2 routines take no character and so have none.
void dsytf2_(const char*, const int*, double*, const int*, int*, int*, std::size_t);
void zsytf2_(const char*, const int*, vost::Complex*, const int*, int*, int*, std::size_t);
void zhetf2_(const char*, const int*, vost::Complex*, const int*, int*, int*, std::size_t);
void dgetc2_(const int*, double*, const int*, int*, int*, int*);
void zgetc2_(const int*, vost::Complex*, const int*, int*, int*, int*);
}

namespace vost {
namespace {

// Small integers: products of them are exact in any order and precision, and searches among them meet ties.
template <class T>
std::vector<T> small_integers(int count, unsigned seed) {
  std::mt19937 random(seed);
  // The draw is unsigned, so it becomes an int before the subtraction, or 0 - 4 would wrap around.
  // Values run from -4 to 4; at depth 131 a real entry stays within 16 * 131 + 4 = 2100, which a
  // float holds exactly.
  const auto next = [&] { return static_cast<Real<T>>(static_cast<int>(random() % 9) - 4); };
  std::vector<T> values(count);
  for (T& value : values) {
    value = next();
    if constexpr (is_complex<T>) value.imag(next());
  }
  return values;
}

// The bound is absolute, and a NaN fails it too. A failed ASSERT leaves only this helper, so the
// calling test goes on.
template <class T>
void expect_near(const std::vector<T>& computed, const std::vector<T>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_LT(std::abs(computed[i] - expected[i]), 1e-10) << i;
}

struct ProductCase {
  Index rows, columns, depth;
  Index gap;  // every so many rows and columns, the destination skips one
  // The second factor is then stored as depth x columns and read back through a conjugated
  // transpose.
  bool adjoint_stored = false;
  Needed needed = Needed::kAll;
};

template <class T>
void check_product(const ProductCase& p, int vector_bytes) {
  const auto a_values = small_integers<T>(p.rows * p.depth, 1), b_values = small_integers<T>(p.columns * p.depth, 2);
  const auto a = packed_view(a_values.data(), p.rows, p.depth);
  const auto b = p.adjoint_stored
                     ? Operand<T>::of(packed_view(b_values.data(), p.depth, p.columns)).transposed().conjugated_if(true)
                     : Operand<T>::of(packed_view(b_values.data(), p.columns, p.depth));
  std::vector<Index> places(p.rows);
  // Gap 2 gives the places 1, 2, 4, 5, 7, so 0, 3 and 6 are left out; a gap of at least the row
  // count gives one unbroken run from 1.
  for (Index i = 0; i < p.rows; ++i) places[i] = 1 + i + i / p.gap;

  // Columns share the places of the rows, so a case must not have more columns than rows.
  const Index height = places.back() + 1, width = places[p.columns - 1] + 1;
  auto computed = small_integers<T>(height * width, 3), expected = computed;
  const Destination<T> to{packed_view(computed.data(), height, width), places.data(), places.data(), p.needed};
  subtract_large_product(a, b, to, *std::make_unique<PackingSpace>(), vector_bytes);

  for (Index j = 0; j < p.columns; ++j) {
    for (Index i = 0; i < p.rows; ++i) {
      const Index at = places[i] + places[j] * height;
      for (Index k = 0; k < p.depth; ++k) expected[at] -= a(i, k) * b(j, k);
      // Above the diagonal a kLower product may leave anything, so whatever the kernel left there
      // counts as expected.
      if (p.needed == Needed::kLower && i < j) expected[at] = computed[at];
    }
  }
  // Compares the whole destination, so that a write to a skipped row or column fails as well.
  EXPECT_EQ(computed, expected);
}

TEST(Product, EveryInstructionSetSubtractsExactlyWhereItShould) {
  const ProductCase cases[] = {
      {1, 1, 1, 1},
      {7, 3, 5, 2},
      {25, 9, 4, 100, true},
      {49, 13, 7, 11},
      {100, 40, 30, 1000},
      {61, 61, 9, 20, false, Needed::kLower},
      {150, 140, 131, 37, true, Needed::kLower},
  };
  for (int bytes = 16; bytes <= widest_vector_bytes(); bytes *= 2) {
    for (const ProductCase& p : cases) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes, " << p.rows << " rows");
      check_product<float>(p, bytes);
      check_product<double>(p, bytes);
      check_product<Complex>(p, bytes);
    }
  }
}

// Irrational values without ties, and a weak diagonal that calls for every kind of pivot.
template <class T>
std::vector<T> weak_diagonal_block(int n) {
  std::vector<T> a = small_integers<T>(n * n, 4);
  for (int i = 0; i < n * n; ++i) a[i] += std::sin(i);
  // Taking the real part keeps the block valid as a Hermitian one. Two of every three diagonal
  // entries shrink to a twentieth, and the others double.
  for (int i = 0; i < n; ++i) a[i * (n + 1)] = std::real(a[i * (n + 1)]) * (i % 3 ? 0.05 : 2);
  return a;
}

template <class T, bool Hermitian>
void check_bunch_kaufman(auto* lapack) {
  const int n = 37;
  std::vector<T> ours = weak_diagonal_block<T>(n), theirs = ours;
  std::vector<int> our_pivots(n), their_pivots(n);
  int info = 0;
  lapack("L", &n, theirs.data(), &n, their_pivots.data(), &info, 1);
  EXPECT_EQ((dsytf2_vostrel<T, Hermitian>(packed_view(ours.data(), n, n), our_pivots.data(), {})), 0);
  // LAPACK marks both columns of a 2x2 pivot with negative entries, so more than four means at
  // least three such pivots, and the comparison really covers them.
  EXPECT_GT(std::ranges::count_if(their_pivots, [](int p) { return p < 0; }), 4);
  EXPECT_EQ(our_pivots, their_pivots);
  // This includes the strict upper triangle, which LAPACK leaves alone under "L"; our kernel must
  // do the same.
  expect_near(ours, theirs);
}

template <class T>
void check_complete_pivoting(auto* lapack) {
  const int n = 37;
  std::vector<T> ours = weak_diagonal_block<T>(n), theirs = ours;
  // Row pivots fill the first n entries, column pivots the last n.
  std::vector<int> our_pivots(2 * n), their_pivots(2 * n);
  int info = 0;
  lapack(&n, theirs.data(), &n, &their_pivots[0], &their_pivots[n], &info);
  EXPECT_EQ(dgetc2_vostrel(packed_view(ours.data(), n, n), &our_pivots[0], &our_pivots[n], {}), 0);
  EXPECT_EQ(our_pivots, their_pivots);
  expect_near(ours, theirs);
}

TEST(PivotKernels, MatchLapack) {
  check_bunch_kaufman<double, false>(dsytf2_);
  check_bunch_kaufman<Complex, false>(zsytf2_);
  check_bunch_kaufman<Complex, true>(zhetf2_);
  check_complete_pivoting<double>(dgetc2_);
  check_complete_pivoting<Complex>(zgetc2_);
}

TEST(PivotKernels, TiesGoToTheLaterEntryAndZerosKeepTheirSign) {
  std::vector<double> a = {0, 1, 1, -0.0};
  std::vector<int> ipiv(2), jpiv(2);
  const auto block = packed_view(a.data(), 2, 2);
  // The diagonal 0 and -0.0 tie, so the second moves to the front and becomes -1e-8. The next
  // pivot is then 0 - 1 / -1e-8 = 1e8, which needs no replacement: hence a count of 1.
  EXPECT_EQ((ldlt_diagonal_pivoting<double, false>(block, ipiv.data(), Perturbation<double>::of(0, 1e-8))), 1);
  EXPECT_EQ(ipiv, (std::vector{2, 2}));
  EXPECT_EQ(a[0], -1e-8);

  a.assign({0, -1, 1, 0});
  // Entries (1, 2) and (2, 1) tie in modulus. The one in row 2 wins, so later goes by rows,
  // although (2, 1) comes first in storage.
  dgetc2_vostrel(block, ipiv.data(), jpiv.data(), {});
  EXPECT_EQ(ipiv[0], 2);
  EXPECT_EQ(jpiv[0], 1);

  // Moduli whose squares underflow are still told apart.
  std::vector<Complex> tiny = {1e-200, {0, 3e-200}, 2e-200, 1e-200};
  dgetc2_vostrel(packed_view(tiny.data(), 2, 2), ipiv.data(), jpiv.data(), {});
  EXPECT_EQ(tiny[0], Complex(0, 3e-200));
}

TEST(PivotKernels, ASmallHermitianColumnHasItsLargestEntryRaised) {
  const auto perturbation = Perturbation<Complex>::of(1e-8, 1e-8);
  const std::vector<Complex> column = {0, {0, 1e-10}, 0, 0};
  std::vector<int> ipiv(2);

  std::vector<Complex> a = column;
  // Both diagonal entries are zero, so the two columns form one 2x2 pivot. Its coupling grows from
  // 1e-10 i to 1e-8 i, keeping its phase, and counts as one replacement.
  EXPECT_EQ((dsytf2_vostrel<Complex, true>(packed_view(a.data(), 2, 2), ipiv.data(), perturbation)), 1);
  EXPECT_EQ(ipiv, (std::vector{-2, -2}));
  EXPECT_DOUBLE_EQ(a[1].imag(), 1e-8);

  // The kernel factors in place, so the second run needs a fresh copy. As a symmetric matrix the
  // same column gives two replaced 1x1 pivots instead.
  a = column;
  EXPECT_EQ((dsytf2_vostrel<Complex, false>(packed_view(a.data(), 2, 2), ipiv.data(), perturbation)), 2);
  EXPECT_EQ(ipiv, (std::vector{1, 2}));
}

TEST(PivotKernels, NaNsChooseNoPivotOutsideTheBlock) {
  const int n = 5;
  const std::vector<double> nans(n * n, std::numeric_limits<double>::quiet_NaN());
  const std::vector<int> unmoved = {1, 2, 3, 4, 5};
  const auto check = [&](auto kernel) {
    std::vector<double> a = nans;
    // ipiv starts at zero, so a kernel has to write each entry to pass. jpiv starts as the
    // identity, because three of the four kernels below do not take it.
    std::vector<int> ipiv(n), jpiv = unmoved;
    kernel(packed_view(a.data(), n, n), ipiv.data(), jpiv.data());
    EXPECT_EQ(ipiv, unmoved);
    EXPECT_EQ(jpiv, unmoved);
  };
  check([](auto a, int* ipiv, int*) { ldlt_diagonal_pivoting<double, false>(a, ipiv, {}); });
  check([](auto a, int* ipiv, int*) { dsytf2_vostrel<double, false>(a, ipiv, {}); });
  check([](auto a, int* ipiv, int*) { dgetrf_vostrel(a, ipiv); });
  check([](auto a, int* ipiv, int* jpiv) { dgetc2_vostrel(a, ipiv, jpiv, {}); });
}

}  // namespace
}  // namespace vost
