// The threshold kernels of a front against a reconstruction, LAPACK's Schur complement and the threshold test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "common/dense.h"
#include "dense/threshold_pivoting.h"

namespace vost {
namespace {

using test::Dense;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

enum class Kind { kRealSymmetric, kComplexSymmetric, kHermitian, kRealGeneral, kComplexGeneral };

bool is_symmetric(Kind kind) { return kind <= Kind::kHermitian; }
bool is_complex_kind(Kind kind) { return kind != Kind::kRealSymmetric && kind != Kind::kRealGeneral; }

Complex conjugate_if(bool conjugated, Complex x) { return conjugated ? std::conj(x) : x; }

// The value of entry (i, j) of a symmetric or Hermitian matrix that stores (j, i).
Complex mirrored(Kind kind, Complex x) { return conjugate_if(kind == Kind::kHermitian, x); }

struct Shape {
  Index m = 0;
  Index candidates = 0;
  Index panel_width = 64;
  double diagonal = 1;  // the candidates' diagonal is scaled by it: a weak one calls for 2x2 pivots and delays
  double outside = 1;   // and their entries in the other rows by this: large ones call for delays
  bool force = false;
  Index zeros = 0;  // the last candidates' rows and columns are zero
};

// Random entries in [-1, 1], shaped as `shape` says; the diagonal of a Hermitian front is real.
Dense random_front(Kind kind, const Shape& shape, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1, 1);
  const auto draw = [&] { return Complex(uniform(random), is_complex_kind(kind) ? uniform(random) : 0.0); };
  const Index m = shape.m, c = shape.candidates;
  Dense f(m, m);
  for (Index j = 0; j < m; ++j) {
    for (Index i = is_symmetric(kind) ? j : 0; i < m; ++i) {
      Complex x = draw();
      if (i == j && i < c) x *= shape.diagonal;
      if ((i < c) != (j < c)) x *= shape.outside;
      if (i == j && kind == Kind::kHermitian) x = x.real();
      if ((i < c && i >= c - shape.zeros) || (j < c && j >= c - shape.zeros)) x = 0;
      f(i, j) = x;
      if (is_symmetric(kind)) f(j, i) = mirrored(kind, x);
    }
  }
  return f;
}

// What a kernel left, with the front as a caller passed it.
struct Outcome {
  Dense front;
  Dense result;
  Index candidates = 0;
  FrontElimination elimination;
  std::vector<Index> rows, columns;  // the orders; the same for a symmetric front
  std::vector<PivotSize> sizes;
  std::vector<ReplacedPivot> log;
};

template <class T>
std::vector<T> values_of(const Dense& a) {
  std::vector<T> values(a.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if constexpr (is_complex<T>) {
      values[i] = a.values[i];
    } else {
      values[i] = a.values[i].real();
    }
  }
  return values;
}

template <class T>
Dense dense_of(const std::vector<T>& values, Index m) {
  Dense a(m, m);
  for (std::size_t i = 0; i < values.size(); ++i) a.values[i] = values[i];
  return a;
}

// The strict upper triangle holds NaNs, which the kernel must neither read nor overwrite.
template <class T, bool Hermitian>
Outcome run_ldlt(const Dense& front, Index candidates, const ThresholdPivoting& pivoting, double replacement = 0) {
  const Index m = front.rows;
  Outcome out{front, {}, candidates, {}, std::vector<Index>(candidates), {}, std::vector<PivotSize>(m), {}};
  std::vector<T> values = values_of<T>(front);
  for (Index j = 0; j < m; ++j) {
    for (Index i = 0; i < j; ++i) values[i + j * m] = T{kNaN};
  }
  const auto perturbation = Perturbation<T>{replacement, replacement}.noting(&out.log, 0);
  out.elimination = threshold_ldlt<T, Hermitian>(packed_view(values.data(), m, m), candidates, pivoting, perturbation,
                                                 out.rows.data(), out.sizes.data());
  out.columns = out.rows;
  for (Index j = 0; j < m; ++j) {
    for (Index i = 0; i < j; ++i) EXPECT_TRUE(std::isnan(std::real(values[i + j * m]))) << i << ", " << j;
  }
  out.result = dense_of(values, m);
  return out;
}

template <class T>
Outcome run_lu(const Dense& front, Index candidates, const ThresholdPivoting& pivoting, double replacement = 0) {
  const Index m = front.rows;
  Outcome out{front, {}, candidates, {}, std::vector<Index>(candidates), std::vector<Index>(candidates), {}, {}};
  std::vector<T> values = values_of<T>(front);
  const auto perturbation = Perturbation<T>{replacement, replacement}.noting(&out.log, 0);
  out.elimination = threshold_lu<T>(packed_view(values.data(), m, m), candidates, pivoting, perturbation,
                                    out.rows.data(), out.columns.data());
  out.result = dense_of(values, m);
  return out;
}

Outcome run(Kind kind, const Dense& front, Index candidates, const ThresholdPivoting& pivoting,
            double replacement = 0) {
  switch (kind) {
    case Kind::kRealSymmetric: return run_ldlt<double, false>(front, candidates, pivoting, replacement);
    case Kind::kComplexSymmetric: return run_ldlt<Complex, false>(front, candidates, pivoting, replacement);
    case Kind::kHermitian: return run_ldlt<Complex, true>(front, candidates, pivoting, replacement);
    case Kind::kRealGeneral: return run_lu<double>(front, candidates, pivoting, replacement);
    case Kind::kComplexGeneral: return run_lu<Complex>(front, candidates, pivoting, replacement);
  }
  return {};
}

// The places before of every row (or column) now, the non-candidates unmoved; empty unless a permutation.
std::vector<Index> full_order(const std::vector<Index>& order, Index m) {
  std::vector<Index> all(m);
  std::iota(all.begin(), all.end(), 0);
  std::copy(order.begin(), order.end(), all.begin());
  std::vector<Index> sorted = all;
  std::ranges::sort(sorted);
  for (Index i = 0; i < m; ++i) {
    if (sorted[i] != i) return {};
  }
  return all;
}

// The factors of an outcome as dense matrices: B = P F Q, whose leading columns should equal those of
// L R + [0 0; 0 S] (R = D L^H or U) up to the replaced pivots, which add Delta to B.
struct Factors {
  Dense b, l, r, schur, delta;
};

Factors factors_of(Kind kind, const Outcome& out) {
  const Index m = out.front.rows, p = out.elimination.eliminated;
  const std::vector<Index> rows = full_order(out.rows, m), columns = full_order(out.columns, m);
  Factors f{Dense(m, m), Dense(m, p), Dense(p, m), Dense(m, m), Dense(m, m)};
  for (Index j = 0; j < m; ++j) {
    for (Index i = 0; i < m; ++i) f.b(i, j) = out.front(rows[i], columns[j]);
  }
  const Dense& a = out.result;
  const bool hermitian = kind == Kind::kHermitian;
  if (is_symmetric(kind)) {
    Dense d(p, p);
    for (Index k = 0; k < p; ++k) {
      d(k, k) = hermitian ? Complex(a(k, k).real()) : a(k, k);
      if (out.sizes[k] == 2) {
        d(k + 1, k) = a(k + 1, k);
        d(k, k + 1) = mirrored(kind, a(k + 1, k));
      }
      f.l(k, k) = 1;
      for (Index i = k + 1; i < m; ++i) f.l(i, k) = out.sizes[k] == 2 && i == k + 1 ? 0.0 : a(i, k);
    }
    Dense lh(p, m);
    for (Index k = 0; k < p; ++k) {
      for (Index i = 0; i < m; ++i) lh(k, i) = mirrored(kind, f.l(i, k));
    }
    f.r = d * lh;
    for (Index j = p; j < m; ++j) {
      for (Index i = j; i < m; ++i) {
        f.schur(i, j) = i == j && hermitian ? Complex(a(i, i).real()) : a(i, j);
        f.schur(j, i) = mirrored(kind, a(i, j));
      }
    }
  } else {
    for (Index k = 0; k < p; ++k) {
      f.l(k, k) = 1;
      for (Index i = k + 1; i < m; ++i) f.l(i, k) = a(i, k);
      for (Index j = k; j < m; ++j) f.r(k, j) = a(k, j);
    }
    for (Index j = p; j < m; ++j) {
      for (Index i = p; i < m; ++i) f.schur(i, j) = a(i, j);
    }
  }
  for (const ReplacedPivot& replaced : out.log) f.delta(replaced.column, replaced.column) += replaced.change;
  return f;
}

// max over the entries of |L| |R|, the scale of the rounding errors of the product.
double largest_product_of_moduli(const Dense& l, const Dense& r) {
  double largest = 0;
  std::vector<double> column(l.rows);
  for (Index j = 0; j < r.cols; ++j) {
    std::ranges::fill(column, 0.0);
    for (Index k = 0; k < l.cols; ++k) {
      const double factor = std::abs(r(k, j));
      for (Index i = 0; i < l.rows; ++i) column[i] += std::abs(l(i, k)) * factor;
    }
    largest = std::max(largest, *std::ranges::max_element(column));
  }
  return largest;
}

// Whether the 1x1 or 2x2 pivots on offer to candidate j of the Schur complement S, whose first `candidates` rows
// are candidates, pass the threshold test with a margin that rounding cannot explain; for an L D L^T factor.
bool offers_symmetric_pivot(Kind kind, const Dense& s, Index candidates, Index j, double u) {
  const auto column_largest = [&](Index k, Index skip) {
    double largest = 0;
    for (Index i = 0; i < s.rows; ++i) {
      if (i != k && i != skip) largest = std::max(largest, std::abs(s(i, k)));
    }
    return largest;
  };
  const double margin = 1 + 1e-9;
  if (std::abs(s(j, j)) > 0 && std::abs(s(j, j)) >= margin * u * column_largest(j, -1)) return true;
  Index partner = -1;
  for (Index i = 0; i < candidates; ++i) {
    if (i != j && std::abs(s(i, j)) > 0 && (partner < 0 || std::abs(s(i, j)) > std::abs(s(partner, j)))) partner = i;
  }
  if (partner < 0) return false;
  const Complex e11 = s(j, j), e21 = s(partner, j), e12 = mirrored(kind, e21), e22 = s(partner, partner);
  const Complex determinant = e11 * e22 - e12 * e21;
  if (determinant == 0.0) return false;
  const double cj = column_largest(j, partner), cl = column_largest(partner, j);
  const double first = (std::abs(e22) * cj + std::abs(e12) * cl) / std::abs(determinant);
  const double second = (std::abs(e21) * cj + std::abs(e11) * cl) / std::abs(determinant);
  return std::max(first, second) * u * margin <= 1;
}

// Whether column j of S offers a row among its candidates that passes the threshold test with such a margin.
bool offers_lu_pivot(const Dense& s, Index candidates, Index j, double u) {
  double candidate = 0, all = 0;
  for (Index i = 0; i < s.rows; ++i) {
    all = std::max(all, std::abs(s(i, j)));
    if (i < candidates) candidate = std::max(candidate, std::abs(s(i, j)));
  }
  return candidate > 0 && candidate >= (1 + 1e-9) * u * all;
}

// Everything that a partial factorization promises, judged without the kernel's own arithmetic.
void check_outcome(Kind kind, const Outcome& out, const ThresholdPivoting& pivoting) {
  const Index m = out.front.rows, c = out.candidates, p = out.elimination.eliminated;
  ASSERT_TRUE(p >= 0 && p <= c);
  ASSERT_FALSE(full_order(out.rows, m).empty());
  ASSERT_FALSE(full_order(out.columns, m).empty());
  if (pivoting.force) {
    EXPECT_EQ(p, c);
  } else {
    EXPECT_EQ(out.elimination.replaced, 0);
  }
  EXPECT_EQ(out.elimination.replaced, static_cast<Index>(out.log.size()));
  if (is_symmetric(kind)) {
    for (Index k = 0; k < p; ++k) {
      ASSERT_TRUE(out.sizes[k] == 1 || (out.sizes[k] == 2 && k + 1 < p && out.sizes[k + 1] == 0)) << k;
      k += out.sizes[k] == 2;
    }
  }

  const Factors f = factors_of(kind, out);
  Dense expected = f.b;
  for (std::size_t i = 0; i < expected.values.size(); ++i) expected.values[i] += f.delta.values[i];
  Dense reconstructed = f.l * f.r;
  for (Index j = p; j < m; ++j) {
    for (Index i = p; i < m; ++i) reconstructed(i, j) += f.schur(i, j);
  }
  const double scale = std::max(test::max_abs(expected), largest_product_of_moduli(f.l, f.r));
  EXPECT_LE(test::max_abs_difference(reconstructed, expected), 8 * m * kEps * scale);

  // Every multiplier is bounded by 1/u, which is what the threshold test of each pivot ensures.
  if (!pivoting.force) {
    double largest = 0;
    for (Index k = 0; k < p; ++k) {
      for (Index i = k + 1; i < m; ++i) largest = std::max(largest, std::abs(f.l(i, k)));
    }
    EXPECT_LE(largest, (1 + 1e-10) / pivoting.threshold);
  }

  // The kernel stops only when no candidate left offers a pivot.
  const Dense s = f.schur.block(p, p, m - p, m - p);
  for (Index j = 0; j < c - p; ++j) {
    const bool offers = is_symmetric(kind) ? offers_symmetric_pivot(kind, s, c - p, j, pivoting.threshold)
                                           : offers_lu_pivot(s, c - p, j, pivoting.threshold);
    EXPECT_FALSE(offers) << "candidate " << p + j << " of " << c;
  }
}

constexpr Kind kAllKinds[] = {Kind::kRealSymmetric, Kind::kComplexSymmetric, Kind::kHermitian, Kind::kRealGeneral,
                              Kind::kComplexGeneral};

TEST(ThresholdPivoting, RandomFrontsReconstructAndEveryPivotPassesItsTest) {
  const Shape shapes[] = {
      {1, 1},
      {6, 0},
      {9, 9, 4},
      {40, 40, 8, 1e-3},
      {70, 33, 8},
      {97, 60, 1, 1e-2},
      {130, 100, 32, 1e-3},
      {150, 150, 16, 1e-4, 1},
      {200, 130, 64, 1, 30},
      {300, 150, 64, 1e-3, 100},
      {260, 259, 24, 1e-3},
      {120, 120, 16, 1e-3, 1, true, 5},
      {90, 60, 8, 1e-2, 1, true, 3},
      {200, 130, 32, 1, 30, true},
  };
  unsigned seed = 1;
  for (const Shape& shape : shapes) {
    for (const Kind kind : kAllKinds) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", m " << shape.m << ", candidates "
                                      << shape.candidates << ", width " << shape.panel_width);
      const Dense front = random_front(kind, shape, ++seed);
      const ThresholdPivoting pivoting{.force = shape.force, .panel_width = shape.panel_width};
      const Outcome out = run(kind, front, shape.candidates, pivoting, 1e-8);
      check_outcome(kind, out, pivoting);
      if (shape.force) {
        EXPECT_EQ(out.elimination.replaced, shape.zeros);
      } else {
        EXPECT_LE(out.elimination.eliminated, shape.candidates - shape.zeros);
      }
      if (shape.m >= 150) {
        // Same input, same bits, the NaNs of the upper triangle too.
        const Dense again = run(kind, front, shape.candidates, pivoting).result;
        EXPECT_EQ(std::memcmp(again.values.data(), out.result.values.data(), again.values.size() * sizeof(Complex)), 0);
      }
    }
  }
}

// A front set out by hand: the lower triangle of a symmetric one, whose real kinds take the real parts.
struct Crafted {
  const char* what;
  bool symmetric;
  Index m, candidates;
  std::vector<std::tuple<Index, Index, Complex>> entries;
  Index eliminated;
  Index pairs = 0;
  ThresholdPivoting pivoting = {};
  double replacement = 0;
  Index replaced = 0;
  Index first_row = -1;  // where the first pivot of an L U factor comes from, if it matters
};

Dense crafted_front(Kind kind, const Crafted& crafted) {
  Dense f(crafted.m, crafted.m);
  for (auto [i, j, x] : crafted.entries) {
    if (!is_complex_kind(kind)) x = x.real();
    f(i, j) = x;
    if (is_symmetric(kind)) f(j, i) = mirrored(kind, x);
  }
  return f;
}

TEST(ThresholdPivoting, CraftedFrontsTakeOrDelayTheRightPivots) {
  using Entries = std::vector<std::tuple<Index, Index, Complex>>;
  const Complex coupling(0.6, 0.8);
  // Candidate 0 passes; 1 and 2 are coupled by 1e-6, which cannot serve as a pivot against their entries outside.
  const Entries weak_pair = {{0, 0, 4}, {3, 0, 2}, {4, 0, 4}, {2, 1, 1e-6 * coupling}, {3, 1, 1}, {4, 2, 1},
                             {3, 3, 1}, {4, 3, 2}, {4, 4, 3}};
  Entries weak_pair_alone = weak_pair;
  std::get<2>(weak_pair_alone[4]) = std::get<2>(weak_pair_alone[5]) = 1e-9;
  const Entries far_partners = {{2, 0, 1}, {3, 1, 2.0 * coupling}};
  // After column 0, columns 1 and 2 keep 1e-6 in the candidate rows and 0.5 below.
  const Entries weak_columns = {{0, 0, 2}, {3, 0, 1},    {0, 1, 1},     {1, 1, 1e-6}, {2, 1, 1e-6}, {3, 1, 1},
                                {0, 2, 1}, {1, 2, 1e-6}, {2, 2, -1e-6}, {3, 2, 1},    {3, 3, 1}};
  const ThresholdPivoting one_at_a_time{.panel_width = 1}, forced{.force = true};
  const Crafted cases[] = {
      {"a weak pair is delayed", true, 5, 3, weak_pair, 1},
      {"a weak pair with nothing outside passes", true, 5, 3, weak_pair_alone, 3, 1},
      {"a zero diagonal takes a pair", true, 2, 2, {{1, 0, coupling}}, 2, 1},
      {"partners beyond the panel are brought in", true, 4, 4, far_partners, 4, 2, one_at_a_time},
      {"a forced weak pair is taken whole", true, 5, 3, weak_pair, 3, 1, forced, 1e-8},
      {"a forced zero front is replaced", true, 3, 3, {}, 3, 0, forced, 1e-8, 3},
      {"a forced tiny pivot is replaced", true, 2, 2, {{0, 0, 1e-20}, {1, 1, 1}}, 2, 0, forced, 1e-8, 1},
      {"columns weak among the candidates are delayed", false, 4, 3, weak_columns, 1},
      {"a zero diagonal takes the other row", false, 2, 2, {{1, 0, 1}, {0, 1, coupling}}, 2, 0, {}, 0, 0, 1},
      {"the diagonal goes at half the largest", false, 2, 2, {{0, 0, 2}, {1, 0, 3}, {1, 1, 1}}, 2, 0, {}, 0, 0, 0},
      {"the diagonal waits below half", false, 2, 2, {{0, 0, 1}, {1, 0, 3}, {0, 1, 1}}, 2, 0, {}, 0, 0, 1},
      {"a forced zero column is replaced", false, 3, 3, {{1, 1, 1}, {2, 2, 1}}, 3, 0, forced, 1e-8, 1},
  };
  for (const Crafted& crafted : cases) {
    for (const Kind kind : kAllKinds) {
      if (is_symmetric(kind) != crafted.symmetric) continue;
      SCOPED_TRACE(testing::Message() << crafted.what << ", kind " << static_cast<int>(kind));
      const Outcome out =
          run(kind, crafted_front(kind, crafted), crafted.candidates, crafted.pivoting, crafted.replacement);
      check_outcome(kind, out, crafted.pivoting);
      const Index p = out.elimination.eliminated;
      EXPECT_EQ(p, crafted.eliminated);
      EXPECT_EQ(std::ranges::count(out.sizes, 2), crafted.pairs);
      EXPECT_EQ(out.elimination.replaced, crafted.replaced);
      if (crafted.first_row >= 0) {
        EXPECT_EQ(out.rows[0], crafted.first_row);
      }
      if (p > 0 && p < crafted.m) {
        const Factors f = factors_of(kind, out);
        const Dense expected = test::dense_schur_complement(f.b, crafted.m - p);
        EXPECT_LE(test::max_abs_difference(f.schur.block(p, p, crafted.m - p, crafted.m - p), expected),
                  1e-15 * test::max_abs(expected));
      }
    }
  }
}

// Comparisons with NaN fail, which must end the sweeps all the same.
TEST(ThresholdPivoting, FrontsOfNaNsComeToAnEnd) {
  for (const Kind kind : kAllKinds) {
    Dense front(7, 7);
    std::ranges::fill(front.values, Complex(kNaN, 0));
    EXPECT_EQ(run(kind, front, 5, {.panel_width = 2}).elimination.eliminated, 0);
    EXPECT_EQ(run(kind, front, 5, {.force = true, .panel_width = 2}, 1e-8).elimination.eliminated, 5);
  }
}

}  // namespace
}  // namespace vost
