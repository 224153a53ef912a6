// The toolkit's reorderings and symbolic patterns.
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

// The 5-point stencil, with its points numbered at random.
Dense scrambled_grid(int side) {
  // Counting rows and columns separately keeps the end of one grid line apart from the start of
  // the next. With side 16, points 15 and 16 are at distance 1 + 15, so they are not coupled.
  const auto stencil = [side](int i, int j) {
    const int distance = std::abs(i / side - j / side) + std::abs(i % side - j % side);
    return distance == 0 ? 4.0 : distance == 1 ? -1.0 : 0.0;
  };
  return permuted(tabulated(side * side, side * side, stencil), shuffled(side * side, 1));
}

Dense path(int n) {
  return tabulated(n, n, [](int i, int j) { return std::abs(i - j) <= 1 ? 1.0 : 0.0; });
}

// Each ordering gets a permutation of matching size and must fill it completely; tests that only
// care about validity can ignore the result.
Ints ordered_by(smat_ordering_fn ordering, const smat* A) {
  const Perm p = perm_new(A->m);
  ordering(A, p);
  EXPECT_TRUE(perm_is_consistent(p));
  return ints(p);
}

// Counts the entries of the symbolic factor under the order p. The temporary factor lives until
// its nnz has been read.
int fill(const smat* A, const Ints& p) { return Smat(smat_symbolic_fact(A, perm_of(p)))->nnz; }

TEST(ToolkitOrderings, ReduceTheFillOrTheBandOfAGrid) {
  constexpr int kSide = 16;
  const Dense a = scrambled_grid(kSide);
  for (const int type : {SMAT_GENERAL, SMAT_SYMMETRIC}) {
    const Smat A = sparse(a, type);
    // The identity order gives the fill to beat, computed for each storage because the same grid
    // is stored once in full and once as a triangle.
    const int unordered = fill(A, ordered_by(smat_reordering_identity, A));
    EXPECT_LT(fill(A, ordered_by(smat_reordering_metis, A)), unordered / 2);
    EXPECT_LT(fill(A, ordered_by(smat_reordering_amd, A)), unordered / 2);
    const Dense banded = permuted(a, ordered_by(smat_reordering_rcm, A));
    // Numbered line by line, the grid would have bandwidth 16. One more is allowed here, and every
    // entry outside that band must be zero for the two matrices to agree.
    EXPECT_EQ(banded, tabulated(a.rows, a.rows,
                                [&](int i, int j) { return std::abs(i - j) <= kSide + 1 ? banded(i, j) : 0.0; }));
  }
  for (const auto ordering : {smat_reordering_metis, smat_reordering_amd, smat_reordering_rcm}) {
    // An empty matrix, a single unknown and a graph without edges must still yield consistent
    // permutations.
    for (const int n : {0, 1, 3}) ordered_by(ordering, Smat(smat_ident(n)));
  }
}

TEST(ToolkitOrderings, BuildTheGraphOfBothTriangles) {
  // A null pointer makes the call allocate the array, which the test then frees, whereas a given
  // array is filled in place. It needs room for 4 entries, as each of the 2 couplings is listed
  // from both ends.
  int* xadj = nullptr;
  Ints adjncy(4);
  int* given = adjncy.data();
  // The entries (0, 1) and (2, 0) lie in different triangles, yet both become neighbours of node
  // 0. The diagonal entry (1, 1) is no edge, and rows 0 and 2 cause the warning.
  const Smat A = sparse(from_rows({{0, 1, 0}, {0, 1, 0}, {1, 0, 0}}));
  EXPECT_EQ(logged([&] { EXPECT_EQ(smat_build_adjacency(A, &xadj, &given), 2U); }),
            "WARNING: Matrix has 2 missing diagonal elements.\n");
  EXPECT_EQ(Ints(xadj, xadj + 4), (Ints{0, 2, 3, 4}));
  EXPECT_EQ(adjncy, (Ints{1, 2, 0, 0}));
  std::free(xadj);
  // Orders 19 and 20 lie on the two sides of a size limit where the logged factor changes from
  // 20.0 to 0.0.
  EXPECT_TRUE(contains(logged([] { ordered_by(smat_reordering_metis, sparse(path(19))); }, 2), "20.0*afg"));
  EXPECT_TRUE(contains(logged([] { ordered_by(smat_reordering_metis, sparse(path(20))); }, 2), " 0.0*afg"));
}

// Here p lists old indices part by part, with part q between starts[q] and starts[q + 1]. For 100
// points in 4 parts the bounds must lie within 4 of 25, 50, 75 and 100. A single part has to give
// the indices in ascending order.
TEST(ToolkitOrderings, PartitionsListEachPartInOrder) {
  const Smat A = sparse(scrambled_grid(10), SMAT_SYMMETRIC);
  for (const int parts : {1, 4}) {
    const Perm p = perm_new(A->m);
    Ints starts(parts + 1, -1);
    smat_reordering_metis_PartGraphKway(A, p, parts, starts.data());
    EXPECT_TRUE(perm_is_consistent(p));
    for (int q = 0; q < parts; ++q) {
      EXPECT_NEAR(starts[q + 1], A->m * (q + 1) / parts, 4);
      EXPECT_TRUE(std::is_sorted(p->p + starts[q], p->p + starts[q + 1]));
    }
  }
}

// The parts of a grid are cut along its lines. Sharing out a small vertex separator, which runs diagonally, would cut
// twice the edges.
TEST(ToolkitOrderings, PartitionsCutAGridAlongItsLines) {
  constexpr int kSide = 32;
  const Dense a = scrambled_grid(kSide);
  const Smat A = sparse(a, SMAT_SYMMETRIC);
  for (const int parts : {2, 4}) {
    const Perm p = perm_new(A->m);
    Ints starts(parts + 1), part(A->m);
    smat_reordering_metis_PartGraphKway(A, p, parts, starts.data());
    for (int q = 0; q < parts; ++q) {
      // Inverts the list, so that the ends of each edge can be compared by part.
      for (int k = starts[q]; k < starts[q + 1]; ++k) part[p->p[k]] = q;
    }
    int cut = 0;
    for (int i = 0; i < a.rows; ++i) {
      // Taking j above i counts each edge once.
      for (int j = i + 1; j < a.rows; ++j) cut += a(i, j) != 0.0 && part[i] != part[j];
    }
    const int lines = parts / 2;  // of the grid's side, which the best cut takes
    // A straight line across the grid cuts 32 edges. Two parts need one line and four parts two,
    // so with a quarter of slack the limits are 40 and 80.
    EXPECT_LE(cut, lines * kSide * 5 / 4) << parts;
  }
}

TEST(ToolkitOrderings, DomainsAreUncoupledAndTheirListGrows) {
  const Dense a = scrambled_grid(32);
  // Room for 3 domains is given, but the call makes 4 and has to enlarge the list, which holds two
  // numbers for each.
  const Perm p = perm_new(a.rows), ddist = perm_new(2 * 3);
  smat_reordering_metis_ddist(sparse(a, SMAT_SYMMETRIC), p, ddist);
  ASSERT_TRUE(perm_is_consistent(p));
  ASSERT_EQ(ddist->n, 2U * 4);
  const Dense b = permuted(a, ints(p));
  for (int d = 2; d < 8; d += 2) {
    // The second number of a domain is its last row, inclusive, hence the + 1.
    const int first = ddist->p[d], size = ddist->p[d + 1] - first + 1;
    EXPECT_GT(size, 100);
    // No row of the domain may couple to anything numbered before it. By symmetry this also covers
    // the couplings in the other direction, so comparing each domain with its predecessors is
    // enough.
    EXPECT_EQ(max_abs(b.block(first, 0, size, first)), 0);
  }
}

TEST(ToolkitOrderings, LevelStructuresBreakTiesByAdjacency) {
  // The graphs use indices from 1: three isolated nodes, a path, and two stars around node 1. Read
  // backwards, the first order of the large star starts at leaf 3, visits the hub 1, then takes
  // the remaining leaves as listed: 2, 4, 5. The dissection puts the separator last, which is node
  // 2 of the path and node 1 of the stars.
  const struct {
    Ints xadj, adjncy, cuthill_mckee, dissection;
  } graphs[] = {{{1, 1, 1, 1}, {}, {1, 2, 3}, {3, 2, 1}},
                {{1, 2, 4, 5}, {2, 1, 3, 2}, {3, 2, 1}, {3, 1, 2}},
                {{1, 3, 4, 5}, {2, 3, 1, 1}, {3, 1, 2}, {3, 2, 1}},
                {{1, 5, 6, 7, 8, 9}, {2, 3, 4, 5, 1, 1, 1, 1}, {5, 4, 2, 1, 3}, {5, 4, 3, 2, 1}}};
  for (const auto& graph : graphs) {
    const int n = static_cast<int>(graph.xadj.size()) - 1;
    // The routines get a writable xadj, so a copy is passed and compared at the end. The second
    // call also relies on finding it intact, and it starts with the mask and xls that the first
    // has left.
    Ints xadj = graph.xadj, order(n), mask(n), xls(n + 1), ls(n);
    genrcmvostrel(&n, xadj.data(), graph.adjncy.data(), order.data(), mask.data(), xls.data());
    EXPECT_EQ(order, graph.cuthill_mckee);
    genndvostrel(&n, xadj.data(), graph.adjncy.data(), mask.data(), order.data(), xls.data(), ls.data());
    EXPECT_EQ(order, graph.dissection);
    EXPECT_EQ(xadj, graph.xadj);
  }
}

TEST(ToolkitOrderings, LevelStructuresStayInTheMaskedComponent) {
  // A path of 6 nodes, of which the last is masked out.
  Ints xadj{1, 2, 4, 6, 8, 10, 11}, mask{1, 1, 1, 1, 1, 0}, xls(7), ls(6), degrees(6), found(6);
  const Ints adjncy{2, 1, 3, 2, 4, 3, 5, 4, 6, 5};
  int root = 2, count = 0;
  // From node 2 the levels are {2}, {1, 3}, {4} and {5}, so count is 4 and xls holds their starts
  // in ls followed by the end, 6.
  rootlsvostrel(&root, xadj.data(), adjncy.data(), mask.data(), &count, xls.data(), ls.data());
  EXPECT_EQ(Ints(xls.begin(), xls.begin() + count + 1), (Ints{1, 2, 4, 5, 6}));
  // Masked neighbours do not count, so node 5 has degree 1 although node 6 is adjacent to it.
  degreevostrel(&root, xadj.data(), adjncy.data(), mask.data(), degrees.data(), &count, ls.data());
  EXPECT_EQ(degrees, (Ints{1, 2, 2, 2, 1, 0}));
  // Moves the root to the end of the path, from where each of the 5 nodes forms its own level.
  fnrootvostrel(&root, xadj.data(), adjncy.data(), mask.data(), &count, xls.data(), ls.data());
  EXPECT_TRUE(root == 5 && count == 5);
  // The middle level, node 3, is the separator. It is removed from the mask, so the next call
  // starting at root 5 reaches only 4 and 5, and nodes 1 and 2 are all that stays unmasked.
  fndsepvostrel(&root, xadj.data(), adjncy.data(), mask.data(), &count, found.data(), xls.data(), ls.data());
  EXPECT_TRUE(count == 1 && found[0] == 3);
  rcmvostrel(&root, xadj.data(), adjncy.data(), mask.data(), found.data(), &count, degrees.data());
  EXPECT_EQ(Ints(found.begin(), found.begin() + count), (Ints{4, 5}));
  EXPECT_EQ(mask, (Ints{1, 1, 0, 0, 0, 0}));
}

TEST(ToolkitOrderings, IndependentSetsAndEquationsComeFirst) {
  const Smat A = sparse(path(7), SMAT_SYMMETRIC);
  const Perm p = perm_new(7);
  // The results map old indices to new positions. The returned 3 counts the uncoupled unknowns 0,
  // 2 and 4, which take the first three places.
  EXPECT_EQ(smat_reordering_indset_greedy(A, p), 3);
  EXPECT_EQ(ints(p), (Ints{0, 4, 1, 5, 2, 6, 3}));
  // Two blocks of 3 unknowns, 0 to 2 and 4 to 6, come first. Unknown 3 couples them and goes last.
  EXPECT_EQ(smat_reordering_block_indset(A, p, 3), 6);
  EXPECT_EQ(ints(p), (Ints{0, 1, 2, 6, 3, 4, 5}));
  // With 2 equations, an unknown belongs to the one given by its index modulo 2. The order {1, 0}
  // puts 1, 3 and 5 before 0, 2, 4 and 6.
  smat_reordering_equations_expl(A, p, 2, Ints{1, 0}.data());
  EXPECT_EQ(ints(p), (Ints{3, 0, 4, 1, 5, 2, 6}));
  // In a full matrix one block of 150 is coupled to all of the 10 other unknowns, so no second
  // block can follow.
  EXPECT_EQ(smat_reordering_block_indset(sparse(random_dense(160, 160, 1, SMAT_GENERAL, 1)), Perm(perm_new(160)), 150),
            150);
}

TEST(ToolkitOrderings, CoupledUnknownsJoinAnEarlierBlock) {
  const Smat A =
      sparse(from_rows({{1, 0, 0, 0, 5}, {0, 1, 0, 5, 5}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 9}}));
  // The blocks start as {0}, {1} and {2, 3, 4}. Unknown 4 couples to 0 and to 1 and joins the
  // earlier of the two, 3 joins 1, and 2 stays behind, which gives the sizes 2, 2 and 1.
  const Ints dims{1, 1, 3};
  const Perm p = perm_new(5);
  int* counts = nullptr;
  smat_reordering_block_coupling(A, 3, dims.data(), &counts, p, 1);
  EXPECT_EQ(ints(p), (Ints{0, 2, 4, 3, 1}));
  EXPECT_EQ(Ints(counts, counts + 3), (Ints{2, 2, 1}));
  // The array comes from the call. The next call stores a new one in the same pointer, without
  // using the old value.
  std::free(counts);
  // Unknowns 3 and 4 couple to the middle block, but only 4 has enough weight in the last.
  EXPECT_EQ(logged([&] { smat_reordering_blocknorm_coupling(A, 3, dims.data(), &counts, p, 4, 5, 1); }),
            "block 0: 1\nblock 1: 2\nblock 2: 2\n");
  EXPECT_EQ(ints(p), (Ints{0, 1, 3, 4, 2}));
  std::free(counts);
}

// Eliminates on the upper triangle alone: if row k holds the columns i and j, then (i, j) fills
// in. Adding 1e3 marks the entry instead of computing its value, so fill is not lost to
// cancellation. The matrix is a copy because the marks overwrite it.
Dense upper_factor_pattern(Dense a) {
  for (int k = 0; k < a.rows; ++k) {
    for (int i = k + 1; i < a.rows; ++i) {
      for (int j = i; j < a.rows; ++j) a(i, j) += a(k, i) != 0.0 && a(k, j) != 0.0 ? 1e3 : 0.0;
    }
  }
  return tabulated(a.rows, a.rows, [&](int i, int j) { return i == j || (i < j && a(i, j) != 0.0) ? 1.0 : 0.0; });
}

// Clearing sym stops the conversion from mirroring the factor into the other triangle.
Dense stored_pattern(Smat A) {
  A->sym = 0;
  return dense(A);
}

TEST(ToolkitSymbolic, FactorPatternsAgreeWithElimination) {
  constexpr int n = 40;
  // The density grows from 0 to 0.135, and odd seeds use the symmetric storage.
  for (unsigned seed = 0; seed < 10; ++seed) {
    const Dense a = random_dense(n, n, 0.015 * seed, SMAT_SYMMETRIC, seed);
    const Smat A = sparse(a, seed % 2 ? SMAT_SYMMETRIC : SMAT_GENERAL);
    const Perm p = perm_of(shuffled(n, seed));
    const Dense expected = upper_factor_pattern(permuted(a, ints(p)));
    EXPECT_EQ(stored_pattern(gen_symbolic_fact(A)), upper_factor_pattern(a));
    EXPECT_EQ(stored_pattern(smat_symbolic_fact(A, p)), expected);
    EXPECT_EQ(stored_pattern(smat_symbolic_fact_rc(A, p)), expected);

    const Smat runs = smat_symbolic_fact_dbc(A, p);
    EXPECT_EQ(expected, tabulated(n, n, [&](int i, int j) {
                // The first number of a row is the last column of the run that starts on the
                // diagonal; the columns beyond it follow one by one. Columns 3, 4, 5 and 9 of row
                // 3 are stored as 5, 9. Adding both parts gives 2 for a column listed twice, which
                // fails the comparison.
                const int* const row = runs->ja + runs->ia[i];
                EXPECT_TRUE(row[0] + 1 == n || expected(i, row[0] + 1) == 0.0) << "the run could be longer";
                return (i <= j && j <= row[0]) + std::count(row + 1, row + runs->ia[i + 1] - runs->ia[i], j);
              }));
  }
}

TEST(ToolkitSymbolic, InversePatternsAgreeWithNumbers) {
  const Dense a = random_dense(25, 25, 0.1, SMAT_GENERAL, 1);
  // Without cancellation, the powers of a nonnegative matrix have the pattern of its paths.
  const Dense l = tabulated(25, 25, [&](int i, int j) { return i >= j ? std::abs(a(i, j)) : 0.0; });
  Dense closure = l;
  // Each squaring doubles the path length, so 5 of them reach 32 steps, more than the 24 that a
  // triangular matrix of order 25 can have between distinct unknowns.
  for (int squarings = 0; squarings < 5; ++squarings) closure = pattern_of(closure * closure);
  EXPECT_EQ(dense(Smat(gen_symbolic_inv(sparse(l)))), closure);
  // The approximation follows paths of two steps only, hence one product of the pattern with
  // itself.
  EXPECT_EQ(dense(Smat(gen_symbolic_inv_approx(sparse(a)))), pattern_of(pattern_of(a) * pattern_of(a)));
}

}  // namespace
}  // namespace vost::test
