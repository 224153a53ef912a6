// The steps of a left-looking incomplete L D L^T that can delay pivots.
#include "toolkit/precon/delayed_elimination.h"

#include "toolkit/precon/precons.h"

namespace vost::toolkit {
namespace {

// Clears the record for a new factor of A, and returns the order from which that starts.
perm* prepare_record(ildlt_stpiv_info& F, const smat* A) {
  // Only an earlier factorization can have made the permutation.
  if (!F.L) F.owns_perm = 0;
  // A permutation that the record owns is replaced if the size has changed. One of the right
  // length stays, so a new factorization starts from the order the last one reached. A foreign one
  // is kept, and must pass the size check below.
  if (F.owns_perm && F.perm && length(F.perm) != A->m) discard(F.perm);
  if (!F.perm) {
    F.perm = perm_new(A->m);
    perm_ident(F.perm);
    F.owns_perm = 1;
  }
  TOOLKIT_ASSERT(A->m == A->n && A->m == F.perm->n);

  release_factor(F);
  F.D = vec_new_zero(A->m, A->is_complex);
  // Stays zero except at the first position of each 2x2 pivot, where accept_pair writes d21.
  F.E = vec_new_zero(A->m, A->is_complex);
  F.pivot_2x2 = bitvec_new(A->m);
  F.n_delayed = 0;
  return F.perm;
}

// A complex matrix may come with a real target.
template <class T>
T target_entry(const vec* target, Index r) {
  return target->is_complex ? values<T>(target)[r] : T{target->v[r]};
}

}  // namespace

void release_factor(ildlt_stpiv_info& F) { discard(F.D, F.E, F.L, F.pivot_2x2, F.work_z, F.work_w); }

template <class T>
DelayedElimination<T>::DelayedElimination(ildlt_stpiv_info& F, const smat* A, const PivotOptions& options)
    : F_(F),
      A_(A),
      options_(options),
      unit_(size_unit(A)),
      n_(A->m),
      max_fill_(average_fill_limit(A, options.fill_factor)),
      rows_(A),
      columns_(A, prepare_record(F, A)),
      column_(n_),
      next_column_(n_),
      dropper_(n_),
      growth_(2 * Offset{n_}),
      compensation_(options.compensates() ? n_ : 0) {
  TOOLKIT_ASSERT_AS(is_complex<T> || !A->is_complex, "is_complex == 0");
  const vec* const compens_target = options.compens_target;
  if (options.compensates())
    TOOLKIT_ASSERT_AS(compens_target && compens_target->n == A->m, "compens_target->n == A->m");
}

// Left-looking: gathers position k of A in the current order, then subtracts the updates of the
// earlier columns that reach row k. It changes only w, not the factor.
template <class T>
void DelayedElimination<T>::form(SparseColumn<T>& w, Index k) const {
  const bool has_diagonal = rows_.gather(w, k, columns_.row_at(k), columns_.extended_positions(), delays());
  TOOLKIT_ASSERT_AS(has_diagonal, "BITVEC_IS_SET (fillin_mrk, k_ind)");
  const T* const D = as<T>(F_.D->v);
  const T* const E = as<T>(F_.E->v);
  columns_.for_each_user(k,
                         [&](Index j, SparseRow<const T> rest) { subtract_update(w, rest, D + j, E + j, delays()); });
}

template <class T>
const SparseColumn<T>& DelayedElimination<T>::form_column() {
  form(column_, k_);
  return column_;
}

template <class T>
const SparseColumn<T>& DelayedElimination<T>::form_next_column() {
  form(next_column_, k_ + 1);
  return next_column_;
}

// has_next_candidate guards the read of column_[k_ + 1]. With unit 1e200, coupling 3e200, pivot
// 2e200 and tolerance 0.5, the test compares 0.5 * 9 = 4.5 with 2 and passes, where the plain
// square would overflow.
template <class T>
bool DelayedElimination<T>::passes_tridiagonal_test() const {
  // The square of a size, and so the test, in the unit: it neither overflows nor vanishes.
  return has_next_candidate() &&
         options_.pivot_2x2_tol * abs_squared(column_[k_ + 1] / unit_) > modulus(column_.pivot()) / unit_;
}

// column_ is already formed, so it must be exchanged along with the order. next_column_ is not
// touched, so form_next_column has to come afterwards.
template <class T>
void DelayedElimination<T>::choose_partner(Index r) {
  if (r == k_ + 1) return;
  columns_.exchange(r, k_ + 1);
  column_.exchange(r, k_ + 1);
  ++counts.exchanges;
}

template <class T>
void DelayedElimination<T>::perturb() {
  column_.pivot() = raised_pivot(column_.pivot(), options_.small_pivot_tol, unit_);
  counts.perturbed.note(k_);
}

template <class T>
void DelayedElimination<T>::note_bad_pivot() {
  ++counts.bad;
  counts.smallest_bad = std::min(counts.smallest_bad, modulus(column_.pivot()));
}

template <class T>
void DelayedElimination<T>::delay() {
  // Copied before columns_.delay, while delays() still has the old count: with n_ = 10, k_ = 3 and
  // 2 delays, growth_[12] takes growth_[5]. These positions past n_ are why growth_ holds twice
  // n_.
  growth_[n_ + delays()] = growth_[k_ + delays()];
  columns_.delay(k_);
  counts.delayed.note(k_);
}

template <class T>
void DelayedElimination<T>::delay_pair() {
  delay();
  delay();
  ++counts.delayed_pairs;
}

// Dropping w_i from the rows r and q changes A t by w_i t_q and w_i t_r there, which their diagonals make up for.
// Returns all that the diagonal of row r, at position k, is owed.
template <class T>
T DelayedElimination<T>::compensation_of_lost_entries(const SparseColumn<T>& w, Index k) {
  if (compensation_.empty()) return T{};
  const Index r = columns_.row_at(k);
  for (const Index i : dropper_.lost()) {
    const Index q = columns_.row_at(i);
    const T ratio = target_entry<T>(options_.compens_target, q) / target_entry<T>(options_.compens_target, r);
    // With w[i] = 3, t_q = 2 and t_r = 4, the ratio is 0.5, so r is owed 1.5 and q is owed 6. Row
    // r lost 3 * 2 = 6, which 1.5 * 4 restores; row q lost 3 * 4 = 12, which 6 * 2 restores. The
    // sums are kept by unknown, not by position, so they survive exchanges.
    compensation_[r] += w[i] * ratio;
    compensation_[q] += w[i] / ratio;
  }
  return compensation_[r];
}

template <class T>
void DelayedElimination<T>::count_eigenvalue(double eigenvalue) {
  ++(eigenvalue > 0 ? counts.positive : counts.negative);
  counts.log_det += std::log(std::abs(eigenvalue));
}

template <class T>
void DelayedElimination<T>::accept(double threshold) {
  const std::span<Index> kept = dropper_.select(column_, threshold, max_fill_);
  column_.pivot() += compensation_of_lost_entries(column_, k_);
  // Compensation can cancel a pivot that was nonzero before, and the division by d below needs it
  // nonzero.
  if (column_.pivot() == T{}) perturb();
  const T d = values<T>(F_.D)[k_] = column_.pivot();
  if constexpr (!is_complex<T>) count_eigenvalue(d);

  columns_.retire(k_);
  append_column(columns_.builder(), kept, column_, T{1} / d, delays());
  columns_.enter(k_++);
}

template <class T>
void DelayedElimination<T>::accept_pair(double threshold) {
  // Row k_ + 1 is left out, since its coupling goes into E rather than L.
  const std::span<Index> kept =
      dropper_.select(column_.pattern_without(k_ + 1), column_, next_column_, threshold, max_fill_);
  PivotBlock<T> pivot = block();
  pivot.d11 += compensation_of_lost_entries(column_, k_);
  pivot.d22 += compensation_of_lost_entries(next_column_, k_ + 1);
  // If compensation makes the block singular, it is given up for both pivots. For example, d11 =
  // 1, d21 = 2, d22 = 3 has determinant -1, but adding 1 to d22 makes it 0; the block as formed is
  // then stored.
  if (pivot.is_singular()) pivot = block();
  values<T>(F_.D)[k_] = pivot.d11;
  values<T>(F_.E)[k_] = pivot.d21;
  values<T>(F_.D)[k_ + 1] = pivot.d22;
  if constexpr (!is_complex<T>) {
    for (const double eigenvalue : pivot.eigenvalues()) count_eigenvalue(eigenvalue);
  }

  for (const Index k : {k_, k_ + 1}) {
    columns_.retire(k);
    bitvec_set(F_.pivot_2x2, k);
  }
  append_columns(columns_.builder(), kept, column_, next_column_, pivot, delays());
  // One call serves the pair, because both columns share the rows in kept.
  columns_.enter(k_);
  ++counts.pairs;
  k_ += 2;
}

// Sums in Offset, as 3 * entries may itself pass the limit: 800 million entries want 2.4 billion,
// against 2147483647 for a 32-bit Index. The second test counts only when the row needs more
// storage than the builder has.
template <class T>
void DelayedElimination<T>::check_schur_fits(Index entries) {
  constexpr Index kLimit = std::numeric_limits<Index>::max();
  const Index used = stored_entries();
  const Offset wanted = used + 3 * Offset{entries};
  if (wanted >= kLimit) {
    TOOLKIT_STAT("32-bit integer overflow problem! Lnnz %d fillin_keep %d Limit %d", used, entries, kLimit);
    stop(ExitStatus::kOutOfMemory);
  }
  if (wanted >= columns_.builder().matrix()->nnz && used >= kLimit - A_->nnz) {
    TOOLKIT_STAT("32-bit integer overflow problem! Lnnz %d A->nnz %d Limit %d", used, A_->nnz, kLimit);
    stop(ExitStatus::kOutOfMemory);
  }
}

// These columns are not entered with their rows, so they do not update each other.
template <class T>
void DelayedElimination<T>::store_schur_complement(double drop_fraction) {
  F_.n_delayed = delays();
  MatrixBuilder<T>& L = columns_.builder();
  for (; k_ < n_; ++k_) {
    form_column();
    values<T>(F_.D)[k_] = column_.pivot() + (compensation_.empty() ? T{} : compensation_[columns_.row_at(k_)]);
    columns_.retire(k_);
    check_schur_fits(static_cast<Index>(column_.pattern().size()));
    // A negative fraction keeps even zeros, since their modulus exceeds -infinity; a fraction of 0
    // drops exact zeros. The pivot used here is the one without compensation.
    const double threshold = drop_fraction < 0 ? -kInfinity : drop_fraction * modulus(column_.pivot());
    for (const Index i : column_.pattern()) {
      if (modulus(column_[i]) > threshold) L.append(i, column_[i]);
    }
    L.end_row();
  }
}

// Belongs after the last column, as it takes L out of the builder that the accepting and storing
// steps append to.
template <class T>
void DelayedElimination<T>::finish() {
  F_.L = columns_.builder().finish();
  F_.work_z = new_vec_like(F_.D);
  F_.work_w = new_vec_like(F_.D);
}

template class DelayedElimination<double>;
template class DelayedElimination<Complex>;

}  // namespace vost::toolkit
