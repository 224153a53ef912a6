// ILUT: incomplete LU by rows, with a drop tolerance and a fixed number of entries a row.
#include <functional>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/preorder.h"
#include "vostrel/precon_ilu.h"

namespace vost::toolkit {

// Computes an incomplete LU factorization row by row and solves with it. RowElimination subtracts
// finished rows of U from the present row, then stores the best multipliers in L and the best
// remaining entries in U, with qsplit_C choosing among the candidates. Each row of U begins with
// the inverse of its pivot, which both the elimination and solve_in_place rely on. The setup
// factors the matrix that the Preorder built, so a solve passes through the same Preorder before
// and after.
template <>
inline constexpr auto kRelease<ilut_factor> = [](ilut_factor* F) {
  discard(F->L, F->U);
  std::free(F);
};

namespace {

constexpr int kFill = 0;           // an integer slot
constexpr int kDropTolerance = 0;  // a real slot

// A zero pivot becomes the row's mean modulus times the sum of this and the drop tolerance.
constexpr double kZeroPivotFraction = 1e-4;

class RowElimination {
 public:
  RowElimination(const smat* A, double tau, Index fill)
      : A_(A),
        tau_(tau),
        fill_(fill),
        L_(A->m, A->m, first_room(A)),
        U_(A->m, A->m, first_room(A)),
        w_(A->m),
        weight_(A->m),
        multiplier_(A->m) {}

  // Rows must be finished in ascending order, since row i is reduced with the rows of U above it.
  // store_lower has to precede store_upper, which clears the shared candidate lists.
  ilut_factor factorize() {
    for (Index i = 0; i < A_->m; ++i) {
      eliminate(i);
      store_lower();
      store_upper(i);
    }
    return {A_->m, L_.finish(), U_.finish()};
  }

 private:
  // Leaves the row in w_, and the columns of its multipliers among the candidates.
  void eliminate(Index i) {
    w_.start(i);
    for (const auto [j, a] : row(A_, i)) {
      if (j == i) w_.pivot() = a;
      w_.insert(j, a);
    }
    clear_candidates();
    // seen marks how much of the pattern has been examined. Fill-in from an update is appended to
    // the pattern and reaches the heap on the next round.
    for (std::size_t seen = 0;;) {
      for (; seen < w_.pattern().size(); ++seen) {
        if (w_.pattern()[seen] > i) continue;
        pending_.push_back(w_.pattern()[seen]);
        // std::greater makes this a heap with the smallest column on top. Eliminating column k
        // creates fill only to the right of k, so no column comes up too late.
        std::ranges::push_heap(pending_, std::greater{});
      }
      if (pending_.empty()) return;
      std::ranges::pop_heap(pending_, std::greater{});
      const Index k = pending_.back();
      pending_.pop_back();

      const SparseRow<const double> upper = row(static_cast<const smat*>(U_.matrix()), k);
      // vals[0] is the inverse pivot, so this is a division: with a pivot of 4 stored as 0.25 and
      // w_[k] = 2, l is 0.5.
      const double l = multiplier_[k] = w_[k] * upper.vals[0];
      // A small multiplier is dropped before its update, so it adds neither fill nor an entry of
      // L.
      if (std::abs(l) <= tau_) continue;
      w_.subtract(l, upper.from(1));
      add_candidate(k, (weight_[k] + tau_) * l);
    }
  }

  // A multiplier ranks by the size of the update that it makes.
  void store_lower() {
    for (const Index k : best_candidates(fill_)) L_.append(k, multiplier_[k]);
    L_.end_row();
  }

  void store_upper(Index i) {
    const double pivot = w_.pivot();
    clear_candidates();
    for (const Index j : w_.pattern()) {
      // The test is relative to the pivot before any substitution: with tau_ = 0.01 and a pivot of
      // 5, entries up to 0.05 are dropped. A zero pivot lets all nonzero entries through.
      if (j > i && std::abs(w_[j]) > tau_ * std::abs(pivot)) add_candidate(j, w_[j]);
    }
    // The pivot counts towards the limit, so a fill of 30 leaves room for 29 other entries; a fill
    // of 0 or 1 leaves only the pivot.
    const std::span<const Index> kept = best_candidates(std::max(fill_, 1) - 1);
    U_.append(i, 1 / (pivot != 0 ? pivot : substitute_pivot(i)));
    double sum = std::abs(pivot);
    for (const Index j : kept) {
      U_.append(j, w_[j]);
      sum += std::abs(w_[j]);
    }
    U_.end_row();
    // For a pivot of 4 and kept entries 2 and -1 the weight is 7 / (2 + 2) = 1.75.
    weight_[i] = sum / (kept.size() + 2);
  }

  double substitute_pivot(Index i) const {
    double sum = 0.0;
    for (const auto [j, a] : row(A_, i)) sum += std::abs(a);
    // For a row with the entries 1 and -3 and tau_ = 1e-4, the mean modulus 2 times 2e-4 gives
    // 4e-4. An empty row or one of zeros gives 1, which also avoids a division by a length of 0.
    return sum == 0 ? 1.0 : sum / row_length(A_, i) * (tau_ + kZeroPivotFraction);
  }

  void clear_candidates() {
    candidates_.clear();
    ranks_.clear();
  }

  void add_candidate(Index j, double rank) {
    candidates_.push_back(j);
    ranks_.push_back(rank);
  }

  std::span<const Index> best_candidates(Index most) {
    const Index count = static_cast<Index>(candidates_.size());
    qsplit_C(ranks_.data(), candidates_.data(), count, most);
    // The clamp covers a negative limit and one above count, for which qsplit_C leaves the lists
    // as they are. The span points into candidates_ and ends with the next clear or addition.
    return span_of(candidates_.data(), std::clamp(most, 0, count));
  }

  const smat* A_;
  double tau_;
  Index fill_;
  MatrixBuilder<> L_;
  MatrixBuilder<> U_;
  SparseColumn<double> w_;
  Array<double> weight_;      // by finished row: about the mean modulus of its part of U
  Array<double> multiplier_;  // of the present row, by column
  Array<Index> pending_;      // a heap of the columns still to be eliminated
  Array<Index> candidates_;
  Array<double> ranks_;
};

// Solves with L and then with U, both in x. L has an implied unit diagonal, so the forward loop
// does not divide; the backward loop multiplies by the stored inverse pivot.
void solve_in_place(const ilut_factor& F, std::span<double> x) {
  for (Index i = 0; i < F.n; ++i) {
    double sum = x[i];
    for (const auto [j, l] : row(F.L, i)) sum -= l * x[j];
    x[i] = sum;
  }
  for (Index i = F.n - 1; i >= 0; --i) {
    const auto upper = row(F.U, i);
    x[i] = (x[i] - dot_from_end(upper.from(1), x.data())) * upper.vals[0];
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

constinit const Precon ilut_class = class_record(
    "ILUT", {.apply = precon_ilut, .create = precon_ilut_create, .setup = precon_ilut_setup, .free = precon_ilut_free},
    {1e-4}, {30});

Precon* precon_ilut_create() { return Preorder::attach_to(new_object(ilut_class)); }

Precon* precon_ilut_create_param(int fill, double drop_tol) {
  Precon* const P = precon_ilut_create();
  P->integer[kFill] = fill;
  P->real[kDropTolerance] = drop_tol;
  return P;
}

int precon_ilut_setup(Precon* P, smat* A) {
  TOOLKIT_ASSERT(A != NULL);
  replace_state<ilut_factor>(P, nullptr);
  if (!is_factorable("ILUT", A)) return 0;
  const Owned<smat> ordered = Preorder::of(P).build(A);
  TOOLKIT_STAT("[ILUT init (%e, %d).]", P->real[kDropTolerance], P->integer[kFill]);
  const Stopwatch stopwatch;
  const ilut_factor F = RowElimination(ordered, P->real[kDropTolerance], P->integer[kFill]).factorize();
  // The record takes over L and U, which have already left the builders of the temporary
  // RowElimination.
  P->state = new_record(F);
  TOOLKIT_STAT("[ILUT finished.  nnz: %d  (mat: %d).]", to_count(static_cast<double>(F.L->nnz) + F.U->nnz),
               ordered->nnz);
  TOOLKIT_STAT("ILUT took %f secs.", stopwatch.seconds());
  return 1;
}

vec* precon_ilut(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P->state, "precon->M != NULL");
  solve_in_place(*state_of<ilut_factor>(P), values(Preorder::of(P).load(b)));
  return Preorder::of(P).store(x);
}

void precon_ilut_free(Precon* P, int /*phase*/) {
  replace_state<ilut_factor>(P, nullptr);
  Preorder::detach_from(P);
  std::free(P);
}

// Moves the ncut entries of largest modulus to the front, unsorted, and keeps indices in step with
// values. For the values 1, -5, 3 and ncut = 1, the first pass gives 3, -5, 1 and the second -5,
// 3, 1.
void qsplit_C(double* values, int* indices, int count, int ncut) {
  if (ncut < 0 || ncut >= count) return;
  const auto exchange = [&](int a, int b) {
    std::swap(values[a], values[b]);
    std::swap(indices[a], indices[b]);
  };
  for (int first = 0, last = count - 1;;) {
    const double key = std::abs(values[first]);
    int mid = first;
    for (int j = first + 1; j <= last; ++j) {
      if (std::abs(values[j]) > key) exchange(++mid, j);
    }
    exchange(first, mid);
    // Everything before mid is now larger in modulus than the key and nothing after it is.
    // Position ncut stays between first and last, and each pass leaves out mid, so the loop ends.
    if (mid == ncut) return;
    if (mid > ncut) {
      last = mid - 1;
    } else {
      first = mid + 1;
    }
  }
}
