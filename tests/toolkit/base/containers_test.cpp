// The toolkit's permutations, cycles, bit sets, queues, lists and sorts.
#include <csignal>
#include <map>

#include "toolkit/toolkit_fixtures.h"

namespace vost::test {
namespace {

using Cycles = Holder<permcycle, permcycle_free>;
using Queue = Holder<prioq, pq_free>;

TEST(ToolkitPerm, InvertsComposesCondensesAndGroups) {
  // The inverse swaps place and value: entry 0 is 2, so place 2 of the result holds 0.
  EXPECT_EQ(ints(Perm(perm_copy_invert(nullptr, perm_of({2, 0, 1})))), (Ints{1, 2, 0}));
  const Perm p = perm_of({1, 0, 2});
  // Each entry is replaced by what the second order holds at it: 1 becomes 2, 0 stays and 2
  // becomes 1. Composing the other way round would give 1, 2, 0.
  perm_permute(p, perm_of({0, 2, 1}));
  EXPECT_EQ(ints(p), (Ints{2, 0, 1}));
  int least = 0, greatest = 0;
  perm_range(perm_of({3, -1, 7}), &least, &greatest);
  EXPECT_TRUE(least == -1 && greatest == 7);
  // The pairs (2, 3) and (0, 1) move as wholes, so they condense to 1, 0. The pair (3, 2) in the
  // next call is turned round, which no order of blocks can express, and the call aborts.
  EXPECT_EQ(ints(Perm(perm_copy_condense(perm_of({2, 3, 0, 1}), 2))), (Ints{1, 0}));
  EXPECT_EXIT(perm_copy_condense(perm_of({3, 2, 0, 1}), 2), testing::KilledBySignal(SIGABRT), "");

  const Perm labels = perm_of({2, 0, 2, 0});
  int* starts = nullptr;
  // The labels are replaced by the positions sorted by label: 1 and 3 have label 0, 0 and 2 have
  // label 2. Label 1 is empty, so its start equals the next one. The caller owns the array of
  // starts and releases it with free.
  build_permutation(3, labels, &starts);
  EXPECT_EQ(ints(labels), (Ints{1, 3, 0, 2}));
  EXPECT_EQ(Ints(starts, starts + 4), (Ints{0, 2, 2, 4}));
  std::free(starts);
}

TEST(ToolkitPerm, ReportsWhatIsInconsistent) {
  // Places 1 and 3 are out of range, and place 2 repeats the 0; the message names the first of
  // each kind.
  EXPECT_EQ(logged([] {
              EXPECT_FALSE(perm_is_consistent(perm_of({0, -1, 0, 7})));
            }),
            "ERROR: Permutation contains 2 out-of-range elements (first:  1 -> -1)\n"
            "ERROR: Permutation contains 1 multiple element pairs (first: 2 -> 0)\n"
            "ERROR: Permutation is inconsistent!\n");
  // Of 41 entries the print leaves out the middle one, 20.
  EXPECT_TRUE(contains(printed([] { perm_print(perm_of(iota(41))); }), " 18 19  ... 21 22 "));
}

TEST(ToolkitPerm, CyclesAreFoundSplitAndCopied) {
  const Perm p = perm_of({1, 0, 2, 4, 5, 3});
  const Cycles cycles = permcycle_new_from(p);
  EXPECT_EQ(printed([&] { permcycle_print(cycles); }), "(0 1) (2) (3 4 5) \n");
  // Splitting leaves no cycle longer than 2, so (3 4 5) becomes (3) and (4 5).
  EXPECT_EQ(printed([&] { permcycle_print(Cycles(permcycle_split_2(cycles))); }), "(0 1) (2) (3) (4 5) \n");
  // The array of starts is a temporary that ends with this statement, so the copy must not keep a
  // pointer to it.
  const Cycles copy = permcycle_new_copy_from(6, 3, cycles->elements, Ints{0, 2, 3, 6}.data());
  EXPECT_TRUE(perm_equal(Perm(permcycle_to_new_perm(copy)), p));
}

TEST(ToolkitPerm, HistogramHoldsAnyNumberOfCycleLengths) {
  Ints next;
  for (int size = 1; size <= 200; ++size) {
    const auto first = static_cast<int>(next.size());
    // Builds one cycle of each length: every element points to the next, and at k = size the
    // remainder 0 leads back to the first.
    for (int k = 1; k <= size; ++k) next.push_back(first + k % size);
  }
  const std::string line = logged([&] { permcycle_print_hist(Cycles(permcycle_new_from(perm_of(next)))); });
  EXPECT_TRUE(line.starts_with("Cycle lengths:  (len 1: 1) (len 2: 1) ") && line.ends_with("(len 200: 1) \n")) << line;
}

TEST(ToolkitBitvec, RangesAgreeWithSingleBits) {
  constexpr unsigned kSize = 100;
  for (const unsigned first : {0U, 5U, 31U, 32U, 64U}) {
    // The ends fall inside, at and just past the edges of 32-bit words, where a range operation
    // changes from part of a word to whole ones.
    for (const unsigned last : {first, first + 26, 95U, kSize - 1}) {
      const Bits bits = bits_of(kSize, {3, 31, 40, 99}), expected = bitvec_copy(bits);
      unsigned added = 0;
      // The model sets one bit at a time, after counting whether it was still clear; that count is
      // what the range call must return.
      for (unsigned bit = first; bit <= last; bitvec_set(expected, bit++)) added += !bitvec_is_set(expected, bit);
      EXPECT_EQ(bitvec_add_range(bits, first, last), added);
      EXPECT_EQ(set_bits(bits), set_bits(expected));
      // All bits from first to last are set by now, so the search for a zero can begin at last.
      // Without one the answer is the size.
      unsigned zero = last;
      while (zero < kSize && bitvec_is_set(expected, zero)) ++zero;
      EXPECT_EQ(bitvec_first_zero(bits, first), zero);
    }
  }
  const Bits bits = bitvec_new(33);
  // Inverting also sets the 31 spare bits of the second word, yet the search for a zero must stop
  // at 33.
  bitvec_invert(bits);
  EXPECT_EQ(bitvec_first_zero(bits, 0), 33U);
  // The sloppy call clears whole words: asked for 7 to 9, it clears 0 to 31.
  bitvec_unset_range_sloppily(bits, 7, 9);
  EXPECT_EQ(set_bits(bits), Ints{32});
  bitvec_unset(bits, 32);
  EXPECT_FALSE(bitvec_is_zero(bits)) << "the spare bits count";
}

TEST(ToolkitBitvec, LeavesTheCallersWordsToTheCaller) {
  unsigned word = 0b0110;
  // Bit 0 is printed first, so the text reads the other way round from the literal.
  EXPECT_EQ(printed([&] { bitvec_print(Bits(bitvec_new_from(5, &word))); }), "[01100]\n");
  // Asked for bit 4, it clears the whole word, and does so in the caller's variable, because the
  // vector works on that word and not on a copy.
  bitvec_unset_sloppily(Bits(bitvec_new_from(5, &word)), 4);
  EXPECT_EQ(word, 0U);
}

// Random steps go to the queue and to a plain map, which must agree on the size after each step.
// Priorities are small whole numbers, so comparing doubles for equality is exact.
TEST(ToolkitQueue, AlwaysGivesALargestPriority) {
  constexpr int kElements = 40;
  const Queue queue = prioq_new(kElements);
  std::map<int, double> model;
  std::mt19937 random(1);
  for (int step = 0; step < 2000; ++step) {
    const int element = static_cast<int>(random() % kElements);
    const double priority = static_cast<double>(random() % 20) + 2;
    const bool held = model.contains(element);
    if (step % 4 == 0) {
      // A held element takes a new priority only if it is larger; otherwise the call returns false
      // and the model stays as it is.
      const bool raises = !held || priority > model[element];
      ASSERT_EQ(prioq_insert_replace_larger(queue, priority, element), raises);
      if (raises) model[element] = priority;
    } else if (held && model[element] > 0) {
      (step % 2 ? pq_dec1 : pq_inc1)(queue, element);
      model[element] += step % 2 ? -1 : 1;
    } else if (step % 7 == 0 && !model.empty()) {
      const double top = pq_get_max_priority(queue);
      for (const auto& [other, value] : model) ASSERT_LE(value, top);
      // With equal priorities it is open which element leaves, so the test compares the priority
      // that the model has for it.
      ASSERT_EQ(model.extract(pq_remove_max(queue)).mapped(), top);
    }
    ASSERT_EQ(queue->size, model.size());
  }
}

TEST(ToolkitQueue, PrefersTheLeftOfEqualChildrenAndPrintsEvenWhenEmpty) {
  const Queue queue = pq_new_from_array(Doubles{1, 5, 5}.data(), 3);
  // Elements 1 and 2 both have priority 5, and 1 must leave first. It keeps its value in the
  // print, but its place in the heap becomes -1.
  EXPECT_EQ(pq_remove_max(queue), 1);
  EXPECT_EQ(printed([&] { pq_print(queue); }),
            "values:  (1.0, 5.0, 5.0)\ninvperm: ( 1, -1,  0)\norg.ind: ( 2,  0)\n\n");
  EXPECT_EQ(printed([] { pq_print(Queue(prioq_new(0))); }), "values:  ()\ninvperm: ()\norg.ind: ()\n\n");
}

TEST(ToolkitList, GrowsFromNothingAndRemovesBySwapping) {
  const Holder<jdxlist, jdxlist_free> list = jdxlist_new(0);
  for (const int index : {4, 7, 9}) jdxlist_append(list, index);
  // The last element fills the gap, so 4, 7, 9 becomes 9, 7; the order of a list does not survive
  // a removal.
  EXPECT_TRUE(jdxlist_contains_remove(list, 4) && !jdxlist_contains(list, 4));
  EXPECT_EQ(printed([&] { jdxlist_print_as_int(list), jdxlist_print_as_int(nullptr); }), "[> 9, 7 >]\n[>  >]\n");
}

// The moduli in their new order, after checking that every value is still with its index.
Doubles moduli_after(const Dense& original, const Ints& indices, const vec* moved) {
  const Dense now = dense(moved);
  Doubles moduli;
  for (int k = 0; k < now.rows; ++k) {
    EXPECT_EQ(now(k, 0), original(indices[k], 0));
    moduli.push_back(std::abs(now(k, 0)));
  }
  // Equal values could hide an index used twice, so the indices must also form a permutation.
  EXPECT_TRUE(perm_is_consistent(perm_of(indices)));
  return moduli;
}

TEST(ToolkitSort, RowsAreSortedAndSplitByModulus) {
  for (const bool is_complex : {false, true}) {
    for (const int n : {0, 1, 15, 16, 40, 41, 500}) {
      // Both tests start from the same row, because the sorted moduli serve as the measure for the
      // split.
      const Vec row = random_vec(n, is_complex, n), split = vec_copy(nullptr, row);
      const Dense original = dense(row);
      Ints indices = iota(n);
      sort_factor_row_by_abs_value(indices.data(), row->v, n, is_complex);
      const Doubles sorted = moduli_after(original, indices, row);
      EXPECT_TRUE(std::ranges::is_sorted(sorted, std::greater{}));

      // The split may misplace one entry next to the cut.
      const int k = n / 3;
      // The sort has reordered the indices, and the split needs them to match its unsorted copy
      // again.
      indices = iota(n);
      split_factor_row_by_abs_value(indices.data(), split->v, n, k, is_complex);
      const Doubles moduli = moduli_after(original, indices, split);
      // Counts the entries before the cut that are smaller than the k-th largest. For n of 0 or 1,
      // k is 0 and the range is empty, so sorted[k - 1] is not read.
      EXPECT_LE(std::count_if(moduli.begin(), moduli.begin() + k, [&](double size) { return size < sorted[k - 1]; }),
                n < 16 ? 0 : 1);
    }
  }
}

TEST(ToolkitSort, ColumnsCarryTheirValues) {
  for (const int type : {SMAT_GENERAL, SMAT_COMPLEX_GENERAL}) {
    const Dense a = random_dense(2, 300, 0.9, type, 1);
    const Smat A = sparse(a, type);
    const Ints p = shuffled(300, 2);
    smat_permute_columns(A, perm_of(p));
    const Dense b = dense(A);
    // Column j moves to column p[j], so reading b through p must give back the original matrix.
    EXPECT_EQ(tabulated(2, 300, [&](int i, int j) { return b(i, p[j]); }), a);
  }
}

TEST(ToolkitSort, EigenvaluesGoByModulusWithTheirPairs) {
  Ints order(5);
  Doubles moduli(5);
  // The last value has no partner, and counts alone.
  ils_sort_eigenvalues(Doubles{3, 1, 1, -1, 0}.data(), Doubles{0, 2, -2, 0, 2}.data(), moduli.data(), order.data(), 5);
  EXPECT_EQ(order, (Ints{3, 4, 1, 2, 0}));

  Ints index = shuffled(200, 1);
  Doubles keys;
  // Whole-number division gives three neighbours the same key, so the order within a tie is left
  // open and index[k] / 3 is what must match.
  for (const int i : index) keys.push_back(i / 3);
  // Both bounds are inclusive: 199 is the last element.
  quicksort_double_int(keys.data(), index.data(), 0, 199);
  for (int k = 0; k < 200; ++k) EXPECT_TRUE(keys[k] == k / 3 && index[k] / 3 == k / 3);
}

}  // namespace
}  // namespace vost::test
