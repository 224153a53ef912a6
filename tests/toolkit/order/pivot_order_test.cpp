// Pivot orders with 2x2 pivots, from a matching to the services for other languages.
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// The result maps each old index to its new position, and in1x1 is indexed by position. The cycle
// 4, 6, 7, 5 splits into the pairs (4, 6) and (7, 5) at positions 3 to 6. The cycle 0, 1, 2 has
// odd length, so 1 and 2 pair up at positions 0 and 1 while 0 is left over and goes to position 7.
// With the fixed point 3 at position 2, the bits 2 and 7 are set.
TEST(ToolkitPivotOrder, CutsCyclesIntoPairsWithTheLeftoversLast) {
  const Perm order = perm_new(8);
  const Bits in1x1 = bitvec_new(8);
  const auto split = [&] {
    smat_reordering_matching_sym2(Smat(smat_ident(8)), perm_of({1, 2, 0, 3, 6, 4, 7, 5}), order, in1x1);
  };
  EXPECT_TRUE(contains(logged(split), "Cycle lengths:  (len 1: 1) (len 3: 1) (len 4: 1) \n"));
  EXPECT_EQ(ints(order), (Ints{7, 0, 1, 2, 3, 6, 4, 5}));
  EXPECT_EQ(set_bits(in1x1), (Ints{2, 7}));
}

// Index 2 is the only single pivot, so the blocks are (0, 1), (2) and (3, 4). The entry (1, 3)
// couples the first block to the last and (2, 4) the second to the last, which gives the 3x3
// pattern expected below.
TEST(ToolkitPivotOrder, CondensesPairsAndExpandsThem) {
  const Smat S = sparse(
      from_rows({{1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {0, 0, 1, 0, 1}, {0, 1, 0, 1, 1}, {0, 0, 1, 1, 1}}), SMAT_SYMMETRIC);
  const Bits in1x1 = bits_of(5, {2});
  const Ints final_order = ints(Perm(condense_metis_perm(S, in1x1, perm_of(iota(5)))));
  // Partners must get consecutive positions, in their old order; where the blocks themselves end
  // up is left open.
  EXPECT_TRUE(final_order[1] == final_order[0] + 1 && final_order[4] == final_order[3] + 1);

  const Perm first_positions = perm_new(5);
  // This shrinks S in place, so condense_metis_perm has to see S before it. The expansion below
  // needs the first_positions filled here.
  compress_2x2_blocks(S, in1x1, first_positions);
  EXPECT_EQ(dense(Smat(smat_copy_structure(S))), from_rows({{1, 0, 1}, {0, 1, 1}, {1, 1, 1}}));
  // The blocks go to places 2, 0 and 1: index 2 moves to position 0, the pair (3, 4) to 1 and 2,
  // and the pair (0, 1) to 3 and 4.
  EXPECT_EQ(ints(Perm(expand_cond_perm(in1x1, first_positions, perm_of({2, 0, 1})))), (Ints{3, 4, 0, 1, 2}));
}

TEST(ToolkitPivotOrder, CondensingInventsNoDiagonalAndStaysInTheCallersArrays) {
  // The stored entries are (0, 1), (0, 2) and (2, 3), with no diagonal. Pairing 0 with 1 turns (0,
  // 1) into the diagonal entry of the first block, while the single pivots 2 and 3 must keep a
  // zero there.
  Ints ia{0, 2, 2, 3, 3}, ja{1, 2, 3};
  smat* const S = smat_new_from(4, 4, ia.data(), ja.data(), nullptr, SMAT_SYMMETRIC, 0);
  compress_2x2_blocks(S, bits_of(4, {2, 3}), Perm(perm_new(4)));
  EXPECT_EQ(dense(S), from_rows({{1, 1, 0}, {1, 0, 1}, {0, 1, 0}}));
  // The index arrays belong to the two vectors, so only the struct is freed.
  std::free(S);
}

TEST(ToolkitPivotOrder, IsCorrectedForZeroAndTinyDiagonals) {
  const Smat A = vec_trans_matrix(vec_of({0, 1e-7, 0, 5, 1, 1}));
  Perm p = perm_of(iota(6));
  // Of the four single pivots only those with an exactly zero diagonal move: 0 goes to position 5
  // and 2 to position 4. The 1e-7 of index 1 counts as nonzero, and the others close up in their
  // old order.
  put_zero_1x1s_to_end(A, p, bits_of(6, {0, 1, 2, 3}));
  EXPECT_EQ(ints(p), (Ints{5, 0, 4, 1, 2, 3}));

  // The cycles are the fixed points 0 and 2 and the pairs (1, 4) and (3, 5). The tiny diagonal of
  // index 1 makes (1, 4) a couple whose members become neighbours, 4 first; 3 and 5 have the
  // diagonals 5 and 1 and count as untouched.
  const Holder<permcycle, permcycle_free> cycles = permcycle_new_from(perm_of({0, 4, 2, 5, 1, 3}));
  perm_ident(p);
  EXPECT_EQ(logged([&] { enforce_2x2_blocking_order(A, p, cycles); }),
            "1x1 elements:            2\n2x2 couples:             1\nUntouched 2-c elements:  2\n");
  EXPECT_EQ(ints(p), (Ints{0, 4, 1, 2, 3, 5}));
}

TEST(ToolkitPivotOrder, PaddingGivesPartnersTheSameColumns) {
  constexpr int n = 20;
  const Dense a = random_dense(n, n, 0.1, SMAT_SYMMETRIC, 1);
  const Smat A = sparse(a, SMAT_SYMMETRIC);
  const Perm match = perm_new(n), order = perm_new(n), map = perm_new(A->nnz);
  const Bits in2x2 = bitvec_new(n), is1x1 = bitvec_new(n);
  smat_symmatch_greedy(A, match, in2x2, Vec(vec_new(n)));
  build_diag22_reordering(match, in2x2, order, is1x1);
  // Partners are one position apart and a single pivot is its own partner at distance 0. This has
  // to be checked before the padding, which sets every bit of is1x1.
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(std::abs(order->p[i] - order->p[match->p[i]]), !bitvec_is_set(is1x1, order->p[i]));
  }

  const Smat padded = build_padded_2x2_mat(A, order, is1x1, map);
  // Multiplying by this pattern from both sides merges the rows and the columns of each pair. The
  // padded matrix keeps the numbering of A.
  const Dense together = tabulated(n, n, [&](int i, int j) { return i == j || match->p[i] == j ? 1.0 : 0.0; });
  EXPECT_EQ(dense(padded), pattern_of(together * pattern_of(a) * together));
  EXPECT_EQ(set_bits(is1x1), iota(n));
  // The values start at zero, so entries that exist only as padding stay zero when map scatters
  // those of A.
  padded->a = static_cast<double*>(_qira_calloc(padded->nnz, sizeof(double)));
  for (int k = 0; k < A->nnz; ++k) padded->a[map->p[k]] = A->a[k];
  EXPECT_EQ(dense(padded), a);
}

TEST(ToolkitPivotOrder, RemovedUnknownsLeaveTheirCouplings) {
  const Dense a = random_dense(5, 5, 1, SMAT_GENERAL, 1);
  const Smat A = sparse(a);
  const Vec b = vec_of({1, 2, 3, 4, 5});
  int trailing[] = {3, 4};
  const jdxlist removed{2, 2, trailing};
  smat* coupling = A;
  // Kept unknowns print their new index, and the removed ones -1 and -2 by their place in the
  // list. A and b shrink in place, and the kept rows of the removed columns go to a separate
  // matrix, which the caller frees.
  EXPECT_EQ(printed([&] { smat_remove_vars(A, b, 3, &removed, &coupling); }), "[0 1 2 -1 -2 ]\n");
  EXPECT_EQ(dense(A), a.block(0, 0, 3, 3));
  EXPECT_EQ(dense(Smat(coupling)), a.block(0, 3, 3, 2));
  EXPECT_EQ(doubles(b), (Doubles{1, 2, 3}));
}

// Strong diagonal entries, and pairs of rows with zero diagonals and a strong coupling, all numbered at random.
class ToolkitServices : public testing::Test {
 protected:
  static constexpr int kPaired = 12;

  // The services take indices that start at 1. The destructor turns A back before the members are
  // destroyed.
  ToolkitServices() { smat_to_fortran_indexing(A); }
  ~ToolkitServices() override { smat_to_c_indexing(A); }

  static Dense matrix(int n) {
    const Dense weak = random_dense(n, n, 0.15, SMAT_SYMMETRIC, 1);
    // For i below kPaired, i ^ 1 is the partner, so rows 4 and 5 have zero diagonals and a
    // coupling of 100. From row 12 on, the 100 is on the diagonal.
    const auto entry = [&](int i, int j) {
      return j == (i < kPaired ? i ^ 1 : i) ? 100.0 : i == j ? 0.0 : weak(i, j).real();
    };
    return permuted(tabulated(n, n, entry), shuffled(n, 2));
  }

  Dense scaled() const {
    return tabulated(n, n, [&](int i, int j) { return scale[i] * a(i, j) * scale[j]; });
  }

  // Converts the result in place, so expect_preorder calls it just once after each service call.
  Dense output() {
    smat_to_c_indexing(out);
    return dense(out);
  }

  // The output is the scaled and permuted matrix, and every pivot that `blocks` names holds a matched entry.
  void expect_preorder() {
    const Dense b = output();
    EXPECT_TRUE(near(b, permuted(scaled(), p)));
    // Each of the 6 pairs saves one block, so 20 rows give 14 blocks, numbered from 0.
    EXPECT_EQ(blocks.back() + 1, n - kPaired / 2);
    for (int k = 0; k < n; ++k) {
      // The partner is the neighbour with the same block number, or k itself. Blocks 0, 0, 1 give
      // the partners 1, 0 and 2.
      const int partner = k > 0 && blocks[k - 1] == blocks[k]       ? k - 1
                          : k + 1 < n && blocks[k + 1] == blocks[k] ? k + 1
                                                                    : k;
      EXPECT_NEAR(std::abs(b(k, partner)), 1, 1e-12);
    }
  }

  const int n = 20;
  const Dense a = matrix(n);
  const Smat A = sparse_with_diagonal(a, SMAT_SYMMETRIC);
  const Smat out = smat_new_nnz(n, n, A->nnz, SMAT_SYMMETRIC);
  Ints p = Ints(n), blocks = Ints(n);
  Doubles scale = Doubles(n);
};

TEST_F(ToolkitServices, PreorderByNestedDissectionAndApplyIt) {
  // The order of the two runs matters: the second starts with the p, scale and blocks that the
  // first has left.
  for (const int apply_only : {0, 1}) {
    smat_reordering_vostrel_wsmp_(&n, A->ia, A->ja, A->a, out->ia, out->ja, out->a, p.data(), scale.data(),
                                  blocks.data(), apply_only);
    expect_preorder();
  }
}

TEST_F(ToolkitServices, PreorderByCuthillMcKee) {
  const std::string banner = printed([&] {
    smat_reordering_match_rcm_(&n, A->ia, A->ja, A->a, out->ia, out->ja, out->a, p.data(), scale.data(), blocks.data());
  });
  EXPECT_TRUE(contains(banner, "Reverse Cuthill-McKee + Scaling reordering ... 20\n"));
  EXPECT_EQ(std::ranges::count(banner, '\n'), 4);
  expect_preorder();
}

TEST_F(ToolkitServices, ScaleOrReorderAlone) {
  // Scaling changes the values of A in place but moves nothing, so the copy must match the scaled
  // original, which the dense matrix still holds. The next call overwrites p.
  smat_reordering_scaling_(&n, A->ia, A->ja, A->a, p.data(), scale.data());
  smat_reordering_spikercm_(&n, A->ia, A->ja, A->a, p.data());
  const Smat copy = smat_copy(A);
  smat_to_c_indexing(copy);
  EXPECT_TRUE(near(dense(copy), scaled()));
  EXPECT_NEAR(max_abs(scaled()), 1, 1e-12);
  const Perm expected = perm_new(n);
  smat_reordering_rcm(copy, expected);
  EXPECT_EQ(p, ints(expected));
}

}  // namespace
}  // namespace vost::test
