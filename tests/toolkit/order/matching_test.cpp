// The toolkit's matchings and symmetric scalings.
#include <cmath>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// How many of the entries (row_of[j], j) are not zero, and the sum of their logarithms.
std::pair<int, double> score(const Dense& a, const Ints& row_of) {
  // Starts at a count of 0 and a sum of 0. Zero entries are skipped, as their logarithm of minus
  // infinity would swamp the sum.
  std::pair<int, double> result;
  for (int j = 0; j < a.cols; ++j) {
    if (a(row_of[j], j) != 0.0) result = {result.first + 1, result.second + std::log(std::abs(a(row_of[j], j)))};
  }
  return result;
}

// Tries all permutations, 720 for order 6, so it suits only tiny matrices. Pairs compare by their
// first member, so more nonzero entries win before a larger product does.
std::pair<int, double> best_score(const Dense& a) {
  // The search has to start from the sorted order, because next_permutation visits only what
  // follows it.
  Ints row_of = iota(a.rows);
  std::pair<int, double> best = score(a, row_of);
  while (std::ranges::next_permutation(row_of).found) best = std::max(best, score(a, row_of));
  return best;
}

Dense scaled(const Dense& a, const vec* d) {
  return tabulated(a.rows, a.cols, [&](int i, int j) { return d->v[i] * a(i, j) * d->v[j]; });
}

// Checks that match pairs points mutually or leaves them alone, and that in2x2, which may be null,
// marks exactly the paired ones. The consistency check comes first because match->p[i] is then
// used as an index.
void expect_involution(const perm* match, const bitvec* in2x2) {
  ASSERT_TRUE(perm_is_consistent(match));
  for (int i = 0; i < static_cast<int>(match->n); ++i) {
    EXPECT_EQ(match->p[match->p[i]], i);
    EXPECT_TRUE(!in2x2 || bitvec_is_set(in2x2, i) == (match->p[i] != i));
  }
}

// All three are called as (A, p, c, r). The lambdas swap the vectors, since the functions they
// wrap take r before c.
const smat_matching_fn kProductMatchings[] = {
    smat_unsym_reordering_mps, [](const smat* A, perm* p, vec* c, vec* r) { smat_unsym_reordering_mps_sr(A, p, r, c); },
    [](const smat* A, perm* p, vec* c, vec* r) { smat_unsym_reordering_mps_ps(A, p, r, c, 0); }};

TEST(ToolkitMatching, FindsTheLargestProductAndItsScaling) {
  constexpr int n = 6;
  for (unsigned seed = 0; seed < 40; ++seed) {
    const int type = static_cast<int>(seed % 4);
    const Dense a = random_dense(n, n, 0.6, type, seed, Diagonal::kRandom);
    const auto [size, weight] = best_score(a);
    // Without a full set of nonzero entries there is no product to maximize; singular matrices
    // have their own test.
    if (size < n) continue;
    for (const smat_matching_fn matching : kProductMatchings) {
      const Perm p = perm_new(n);
      const Vec r = vec_new(n), c = vec_new(n);
      matching(sparse_with_diagonal(a, type), p, c, r);
      ASSERT_TRUE(perm_is_consistent(p));
      EXPECT_NEAR(score(a, ints(p)).second, weight, 1e-12);
      // The vectors hold logarithms, hence the exponential. Scaled entries of at most 1, with 1 at
      // the matched places, prove the matching optimal: any other permutation has a scaled product
      // of at most 1.
      const Dense b = tabulated(n, n, [&](int i, int j) { return a(i, j) * std::exp(r->v[i] + c->v[j]); });
      EXPECT_LE(max_abs(b), 1 + 1e-12);
      for (int j = 0; j < n; ++j) EXPECT_NEAR(std::abs(b(p->p[j], j)), 1, 1e-12);
    }
  }
}

TEST(ToolkitMatching, DropsWhatCannotBeUsed) {
  const Perm p = perm_new(2);
  const Vec r = vec_new(2), c = vec_new(2);
  for (const smat_matching_fn matching : kProductMatchings) {
    // The only matching pairs column 0 with row 1 and column 1 with row 0. It is kept, but the
    // extreme entry 1e-300 makes the scaling fall back to zero logarithms, that is, to factors of
    // 1.
    EXPECT_TRUE(contains(logged([&] { matching(sparse(from_rows({{0, 1e-300}, {1, 0}})), p, c, r); }), "Don't scale."));
    EXPECT_EQ(ints(p), (Ints{1, 0}));
    EXPECT_EQ(vec_inf_norm(r) + vec_inf_norm(c), 0);
  }
  // Column 0 is empty, so no full matching exists. These two then return the identity and zero
  // logarithms; the third is not held to this.
  for (const smat_matching_fn matching : {kProductMatchings[0], kProductMatchings[1]}) {
    EXPECT_TRUE(contains(logged([&] {
                           matching(sparse(from_rows({{0, 2}, {0, 3}})), p, c, r);
                         }),
                         "Error in MPS_SR: -1"));
    EXPECT_TRUE(perm_is_ident(p));
    EXPECT_EQ(vec_inf_norm(r) + vec_inf_norm(c), 0);
  }
}

// A column that waits in the queue is reached again at no cost. It stays there, which decides between the equal paths.
TEST(ToolkitMatching, TiesFollowTheOrderOfTheQueue) {
  // The threes stand only in columns 0 and 1, so no product exceeds 9. Several permutations reach
  // it, {1, 3, 0, 2} and {2, 3, 0, 1} among them, and the test pins down which one is returned.
  const Smat G = sparse(from_rows({{3, 3, 1, 1}, {3, 1, 0, 1}, {3, 0, 1, 1}, {0, 3, 1, 1}}));
  const Perm p = perm_new(4);
  smat_maxmatching(G, p, Vec(vec_new(4)), Vec(vec_new(4)), 0);
  EXPECT_EQ(ints(p), (Ints{1, 3, 0, 2}));
}

TEST(ToolkitMatching, ASingularMatrixKeepsAllItsMatches) {
  constexpr int n = 6;
  for (unsigned seed = 0; seed < 30; ++seed) {
    const Dense a = random_dense(n, n, 0.25, SMAT_GENERAL, seed, Diagonal::kRandom);
    const Perm p = perm_new(n);
    const std::string log = logged([&] { smat_maxmatching(sparse(a), p, Vec(vec_new(n)), Vec(vec_new(n)), 0); });
    ASSERT_TRUE(perm_is_consistent(p));
    EXPECT_EQ(score(a, ints(p)).first, best_score(a).first);
    // One warning line is expected for each match that is missing, while p is still completed to a
    // full permutation.
    EXPECT_EQ(std::ranges::count(log, '\n'), n - best_score(a).first);
  }
  // Three rows and one column: p has one entry, the row of column 0, and the rows 0 and 2 are
  // reported as unmatched.
  const Perm p = perm_new(1);
  EXPECT_EQ(logged([&] {
              smat_maxmatching(sparse(from_rows({{0}, {1}, {0}})), p, Vec(vec_new(3)), Vec(vec_new(1)), 0);
            }),
            "WARNING: Structurally singular matrix (row 0).\nWARNING: Structurally singular matrix (row 2).\n");
  EXPECT_EQ(ints(p), Ints{1});
}

TEST(ToolkitSymmetricMatching, IsAnInvolutionAlongCouplingsEvenWithOddCycles) {
  // Both are triangles, where pairing must leave one point alone. In the second that point has a
  // zero diagonal entry.
  std::vector<Dense> matrices{from_rows({{1, 1, 2}, {1, 1, 2}, {2, 2, 1}}),
                              from_rows({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}})};
  for (unsigned seed = 0; seed < 40; ++seed) {
    // The density grows from 0 to 0.39, so the matrices range from no couplings off the diagonal
    // to many.
    matrices.push_back(
        random_dense(30, 30, 0.01 * seed, SMAT_SYMMETRIC, seed, seed % 2 ? Diagonal::kFull : Diagonal::kRandom));
  }
  for (const Dense& a : matrices) {
    for (const auto matching : {smat_symmatch_greedy, smat_symmatch_greedy2, smat_symmatch_mps}) {
      const Perm match = perm_new(a.rows);
      const Bits in2x2 = bitvec_new(a.rows);
      const Vec scale = vec_set(vec_new(a.rows), 1);
      printed([&] { matching(sparse_with_diagonal(a, SMAT_SYMMETRIC), match, in2x2, scale); });
      expect_involution(match, in2x2);
      // A pair without a coupling would give a 2x2 block with nothing off its diagonal.
      for (const int i : set_bits(in2x2)) EXPECT_NE(a(i, match->p[i]), 0.0);
      // The sum of the moduli is finite only if each factor is, so this catches NaN and infinity
      // too.
      EXPECT_TRUE(vec_min_norm(scale) > 0 && std::isfinite(vec_1_norm(scale)));
    }
  }
}

TEST(ToolkitSymmetricMatching, EachHasItsRule) {
  const Dense a = from_rows({{1, 4, 5, 0}, {4, 1, 0, 0}, {5, 0, 1, 2}, {0, 0, 2, 0.25}});
  const Smat A = sparse(a, SMAT_SYMMETRIC);
  const Perm match = perm_new(4);
  const Bits in2x2 = bitvec_new(4);
  const Vec scale = vec_new(4);
  EXPECT_TRUE(contains(logged([&] { smat_symmatch_greedy(A, match, in2x2, scale); }),
                       "Cycle lengths:  (len 1: 2) (len 2: 1)\n"));
  // The largest coupling, 5, pairs 0 with 2 and leaves 1 and 3 alone. The pair gets 1/5 each, the
  // single points 1/sqrt(1) = 1 and 1/sqrt(0.25) = 2.
  EXPECT_EQ(ints(match), (Ints{2, 1, 0, 3}));
  EXPECT_EQ(doubles(scale), (Doubles{0.2, 1, 0.2, 2}));
  smat_symmatch_greedy2(A, match, in2x2, scale);
  // These are the reciprocals of the couplings 4, between 0 and 1, and 2, between 2 and 3.
  EXPECT_EQ(doubles(scale), (Doubles{0.25, 0.25, 0.5, 0.5}));
  smat_symmatch_mps(A, match, in2x2, scale);
  // The product decides here: 4 * 4 * 2 * 2 = 64 beats the 5 * 5 * 1 * 0.25 = 6.25 of the greedy
  // pairing.
  EXPECT_EQ(ints(match), (Ints{1, 0, 3, 2}));

  const Smat zero_coupling = sparse(from_rows({{4, 1}, {1, 1e-9}}), SMAT_SYMMETRIC);
  // Built as 1 and cleared afterwards, so that the coupling stays in the pattern with the value 0.
  zero_coupling->a[1] = 0;
  const Vec factors = vec_new(2);
  EXPECT_TRUE(
      contains(logged([&] { smat_symmatch_greedy(zero_coupling, Perm(perm_new(2)), Bits(bitvec_new(2)), factors); }),
               "WARNING: Bad diagonal matched in 1.\n"));
  // Point 0 gets 1/sqrt(4). The diagonal 1e-9 is too small to scale by, so point 1 keeps the
  // factor 1 and is reported.
  EXPECT_EQ(doubles(factors), (Doubles{0.5, 1}));
}

// The factors of the dense sweep, after checking that it has applied them.
Vec dense_equilibration(const Dense& a) {
  const int n = a.rows;
  // symequil counts from 1, so row 0 and column 0 are padding and pointers[0] stays null. Only the
  // lower triangle is filled.
  std::vector<Doubles> rows(n + 1, Doubles(n + 1));
  std::vector<double*> pointers(n + 1);
  for (int i = 1; i <= n; pointers[i] = rows[i].data(), ++i) {
    for (int j = 1; j <= i; ++j) rows[i][j] = a(i - 1, j - 1).real();
  }
  Doubles divisors(n + 1);
  symequil(pointers.data(), n + 1, divisors.data());
  // The sweep returns divisors, while scaled multiplies, hence the reciprocals; the + 1 skips the
  // unused first entry.
  const Vec d = vec_recip(vec_copy_from(vec_new(n), divisors.data() + 1));
  EXPECT_TRUE(
      near(tabulated(n, n, [&](int i, int j) { return rows[std::max(i, j) + 1][std::min(i, j) + 1]; }), scaled(a, d)));
  return d;
}

TEST(ToolkitEquilibration, BringsTheLargestModulusToOne) {
  for (unsigned seed = 0; seed < 10; ++seed) {
    const Dense a = random_dense(15, 15, 0.2, SMAT_SYMMETRIC, seed, seed % 2 ? Diagonal::kFull : Diagonal::kRandom);
    const Smat A = sparse_with_diagonal(a, SMAT_SYMMETRIC);
    const Perm match = perm_new(15);
    const Vec swept = smat_equilibrate_ts(A, match);
    expect_involution(match, nullptr);
    // smat_equilibrate is held only to the largest modulus of the whole matrix, whereas the sweep
    // must bring every row to 1.
    EXPECT_NEAR(max_abs(scaled(a, Vec(smat_equilibrate(A)))), 1, 1e-12);
    EXPECT_TRUE(near(dense(dense_equilibration(a)), dense(swept)));
    const Dense b = scaled(a, swept);
    // The comparison yields 1 for a row with entries and 0 for an empty one, which no factor can
    // bring to 1.
    for (int i = 0; i < 15; ++i) EXPECT_NEAR(max_abs(b.block(i, 0, 1, 15)), max_abs(a.block(i, 0, 1, 15)) > 0, 1e-12);
  }
  const Smat null_row = sparse_with_diagonal(from_rows({{4, 0}, {0, 0}}), SMAT_SYMMETRIC);
  EXPECT_TRUE(contains(logged([&] {
                         // The first factor is 1/sqrt(4); the zero row keeps 1 instead of a
                         // division by zero.
                         EXPECT_EQ(doubles(Vec(smat_equilibrate(null_row))), (Doubles{0.5, 1}));
                       }),
                       "1 zero rows."));
  EXPECT_TRUE(
      contains(logged([&] { vec_release(smat_equilibrate_ts(null_row, nullptr)); }), "matrix has null row (1)."));
}

}  // namespace
}  // namespace vost::test
