// The patterns of a factorized approximate inverse.
#include "toolkit/precon/fsai_pattern.h"

#include <numeric>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/power_of_two_scale.h"
#include "vostrel/precon_fsai.h"
#include "vostrel/sort.h"
#include "vostrel/symbolic.h"

namespace vost::toolkit {
namespace {

constexpr Index kLargest = std::numeric_limits<Index>::max();

// Enlarges a nearly full array so that `more` columns fit behind the first `count`.
void make_room(Index*& columns, unsigned& room, Index count, Index more = 1) {
  // The cast matters: for a room of 0, an unsigned subtraction would wrap and nothing would be
  // enlarged. Returning here leaves at least two free places, enough for a pair. A count of 9 in a
  // room of 10 enlarges it to (9 + 1) * 1.3 = 13.
  if (count < static_cast<Index>(room) - 1) return;
  constexpr double kGrowth = 1.3;
  room = static_cast<unsigned>((count + more) * kGrowth);
  reallocate(columns, room);
  TOOLKIT_STAT("New J_prealloc: %d", room);
}

}  // namespace

RowPattern::RowPattern(Index order) : room_(order / 5), columns_(allocate<Index>(room_)) {}

void RowPattern::append(Index col) {
  make_room(columns_, room_, size_);
  columns_[size_++] = col;
}

void RowPattern::expect_pair() { make_room(columns_, room_, size_, 2); }

void RowPattern::assign_range(Index first, Index last, Index order) {
  // Takes the full order at once, so that longer ranges in later rows need no new array.
  if (room_ < static_cast<unsigned>(order)) reallocate(columns_, room_ = order);
  size_ = last - first;
  std::iota(columns_, columns_ + size_, first);
}

void RowPattern::assign_symbolic(const smat* S, Index row, Index off, int kind) {
  // This can move the array, so spans taken from columns() before are void.
  size_ = static_cast<Index>(get_row_pat(S, row, off, &columns_, &room_, kind));
}

Owned<smat> symbolic_inverse_pattern(const smat* A, int kind) {
  // The symbolic factorization reads an upper triangle with a full diagonal.
  MatrixBuilder<Pattern> upper(A->m, A->n, A->nnz, Storage::kSymmetric);
  for (Index i = 0; i < A->m; ++i) {
    // The diagonal is written even where A has none, and j > i then avoids a duplicate: row 1 with
    // columns {0, 2} becomes {1, 2}.
    upper.append(i);
    for (const Index j : columns(A, i)) {
      if (j > i) upper.append(j);
    }
    upper.end_row();
  }
  const Owned<smat> factor(gen_symbolic_fact(Owned<smat>(upper.finish())));
  // The factor is one triangle, and is to be transposed as such, not as a matrix whose other half
  // is implied.
  factor->sym = 0;
  smat_trans(factor);
  return Owned<smat>((kind == FSAI_PATTERN_SYMBOLIC ? gen_symbolic_inv : gen_symbolic_inv_approx)(factor));
}

ExponentPattern::ExponentPattern(const smat* A, Rules rules, const perm* first_col, const bitvec* singles,
                                 const bitvec* perturbed)
    : A_(A),
      rules_(rules),
      first_col_(first_col),
      singles_(singles),
      perturbed_(perturbed),
      At_(smat_copy_trans(A)),
      unit_(size_unit(A)),
      weights_(A->n),
      previous_weights_(A->n),
      reached_at_(A->n) {}

// Level 0 takes the whole range without a cap, level 1 the entries of A itself, and higher levels
// the products along paths through A. The caller must have settled the pairs of all rows before i.
void ExponentPattern::fill_row_pattern(Index i, RowPattern& J) {
  const Index first = first_col_->p[i];
  TOOLKIT_ASSERT(first >= 0 && first <= i);
  if (rules_.level == 0) return J.assign_range(first, i, A_->m);

  const Index most = cap(i - first);
  J.truncate(0);
  if (rules_.level == 1) {
    // Column i of A is read as a row of the transpose. Stopping at the first r >= i relies on
    // ascending columns.
    for (const auto [r, a] : row(At_, i)) {
      if (r >= i) break;
      J.append(r);
      touched_.push_back(r);
      weights_[r] = a;
    }
  } else {
    expand(i, first, most, J);
    close_pairs(i, J);
  }
  keep_heaviest(most, J);

  // Clears just what this row touched, including columns that the cap removed, so the cost follows
  // the row and not the order of A.
  for (const Index r : touched_) weights_[r] = previous_weights_[r] = reached_at_[r] = 0;
  touched_.clear();
}

// A negative or huge cap is none.
Index ExponentPattern::cap(Index distance) const {
  const double cap = rules_.cap_factor * std::pow(distance, rules_.cap_exponent);
  // Tested before the cast, which is undefined for values out of range; NaN fails the test and
  // means no cap. A factor of 2, an exponent of 0.5 and a distance of 100 give 20.
  return cap > -1 && cap < kLargest ? static_cast<Index>(cap) : kLargest;
}

void ExponentPattern::expand(Index i, Index first, Index cap, RowPattern& J) {
  // The first sweep already multiplies two entries, so it counts as level 2. A direct neighbour r
  // is reached through its own diagonal entry.
  level_ = 2;
  for (const auto [c, a] : row(A_, i)) {
    if (c >= first) spread(c, a / unit_, first, J);
  }
  // Goes on until the levels run out or more columns are found than the cap keeps. Columns from i
  // on stay in J as steps of longer paths until close_pairs removes them.
  while (level_ < rules_.level && J.size() <= cap) {
    ++level_;
    weights_.swap(previous_weights_);
    for (Index k = 0, known = J.size(); k < known; ++k) {
      // Read anew each time, because spread can append to J and move its array. Columns found
      // during this level wait for the next, as known is fixed beforehand.
      const Index r = J.columns()[k];
      spread(r, previous_weights_[r], first, J);
    }
  }
  touched_.assign(J.columns().begin(), J.columns().end());
}

// Adds weight times a column of A to the weights of this level.
void ExponentPattern::spread(Index col, double weight, Index first, RowPattern& J) {
  for (const auto [r, a] : row(At_, col)) {
    const double product = a / unit_ * weight;
    // The threshold holds for single products, not for their sum: with 0.1, two products of 0.06
    // are both dropped. NaN is dropped as well.
    if (r < first || !(std::abs(product) > rules_.drop_threshold)) continue;
    if (reached_at_[r] == 0) J.append(r);
    // The first product of a level overwrites, which discards the older weight that the swap left
    // here.
    weights_[r] = reached_at_[r] == level_ ? weights_[r] + product : product;
    reached_at_[r] = level_;
  }
}

// Keeps the columns before i. A prescribed pair comes whole, and one that a small pivot forced is left out.
void ExponentPattern::close_pairs(Index i, RowPattern& J) {
  for (Index r = static_cast<Index>(ends_pair_.size()); r < i; ++r) {
    // A row ends a pair if the one before it is unpaired so far and not single. With single bits
    // 1, 0, 0, 0, 0 the ends are rows 2 and 4. Only rows before i are settled, since later bits
    // can still change.
    ends_pair_.push_back(r > 0 && !bitvec_is_set(singles_, r - 1) && !ends_pair_[r - 1]);
  }
  earlier_.clear();
  std::ranges::copy_if(J.columns(), std::back_inserter(earlier_), [i](Index r) { return r < i; });
  std::ranges::sort(earlier_);

  J.truncate(0);
  for (const Index r : earlier_) {
    // The partner of the previous column may already have brought this one in.
    const bool is_in = J.size() > 0 && J.columns().back() == r;
    if (is_in || bitvec_is_set(perturbed_, r)) continue;
    J.expect_pair();
    if (bitvec_is_set(singles_, r)) {
      J.append(r);
    } else if (ends_pair_[r]) {
      J.append(r - 1);
      J.append(r);
    } else {
      J.append(r);
      // Row r + 1 is still before i, because i starts a pivot of its own. The partner gets the
      // same weight, and is marked as touched so that it is cleared afterwards.
      J.append(r + 1);
      weights_[r + 1] = weights_[r];
      touched_.push_back(r + 1);
    }
  }
}

void ExponentPattern::keep_heaviest(Index cap, RowPattern& J) {
  if (J.size() <= cap) return;
  ranking_.clear();
  for (const Index r : J.columns()) ranking_.push_back(weights_[r]);
  // The columns and their weights are rearranged together, the heaviest first, so that truncating
  // keeps those. This loses the ascending order that the factor's rows need, hence the sort.
  split_factor_row_by_abs_value(J.columns().data(), ranking_.data(), J.size(), cap, 0);
  J.truncate(cap);
  std::ranges::sort(J.columns());
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

unsigned get_row_pat(const smat* S, unsigned row, unsigned off, int** J, unsigned* J_prealloc, int kind) {
  if (kind == FSAI_PATTERN_EXPONENT) stop_with_error(ExitStatus::kUnavailable, "This should not happen!");
  if (kind != FSAI_PATTERN_SYMBOLIC && kind != FSAI_PATTERN_APPROX_SYMBOLIC) return kLargest;

  const std::span<const Index> stored = columns(S, static_cast<Index>(row));
  make_room(*J, *J_prealloc, static_cast<Index>(stored.size()));
  // For row 5 with stored columns {1, 3, 4, 5}, an offset of 0 gives {1, 3, 4}, and an offset of 1
  // gives {1, 3}, without the partner's column 4. The last stored column is never taken, and an
  // empty row gives 0.
  const Index limit = static_cast<Index>(row - off);
  unsigned count = 0;
  for (; count + 1 < stored.size() && stored[count] < limit; ++count) (*J)[count] = stored[count];
  return count;
}
