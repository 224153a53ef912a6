// The patterns of factors, of their inverses and of squares.
#include <algorithm>
#include <ranges>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/smat_utils.h"
#include "vostrel/symbolic.h"

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "smat_symbolic";

constexpr Index kNone = -1;

// The union of some lists of columns, in the order in which they first came.
class ColumnSet {
 public:
  explicit ColumnSet(const smat* A) : last_round_(std::max(A->m, A->n), kNone) {}

  void clear() {
    members_.clear();
    ++round_;
  }
  void add(Index j) {
    if (std::exchange(last_round_[j], round_) != round_) members_.push_back(j);
  }
  void add_beyond(Index bound, auto&& cols) {
    for (const Index j : cols) {
      if (j > bound) add(j);
    }
  }

  bool contains(Index j) const { return j < std::ssize(last_round_) && last_round_[j] == round_; }
  std::span<Index> members() { return members_; }

 private:
  Array<Index> last_round_;
  Array<Index> members_;
  Index round_ = 0;
};

// Row i of the factor is the matrix's, united with those of its children in the elimination tree. Each is kept as the
// end of the dense run from its diagonal, then its other columns; a dense trailing block so costs one number a row.
class DenseRunFactor {
 public:
  DenseRunFactor(const smat* A, Storage storage)
      : rows_(A->m, A->n, A->nnz, storage), cols_(A), first_child_(std::max(A->m, A->n), kNone), next_child_(A->m) {}

  // Adds the next row, given the matrix's columns in it.
  void add_row(Index i, auto&& own_columns) {
    cols_.clear();
    run_end_ = i;
    // The head of a chain of nested rows goes first, which fixes the order of the columns.
    const bool follows_head = has_child(i, chain_head_);
    if (follows_head) merge(chain_head_);
    const std::size_t inherited = cols_.members().size();
    for (Index child = first_child_[i]; child != kNone; child = next_child_[child]) {
      if (child != chain_head_) merge(child);
    }
    cols_.add_beyond(run_end_, own_columns);
    const bool is_nested = follows_head && cols_.members().size() == inherited;

    const Index size = store_row(i);
    if (!is_nested || size != nested_size_) chain_head_ = i;
    nested_size_ = size - 1;
  }

  smat* finish() { return rows_.finish(); }

 private:
  bool has_child(Index i, Index wanted) const {
    Index child = first_child_[i];
    while (child > wanted) child = next_child_[child];
    return child == wanted;
  }

  void merge(Index child) {
    const auto stored = columns(rows_.matrix(), child);
    run_end_ = std::max(run_end_, stored.front());
    cols_.add_beyond(run_end_, stored.subspan(1));
  }

  // Also makes the row a child of its first column beyond the diagonal. Returns how many columns it stands for.
  Index store_row(Index i) {
    while (cols_.contains(run_end_ + 1)) ++run_end_;
    rows_.append(run_end_);
    for (const Index j : cols_.members()) {
      if (j > run_end_) rows_.append(j);
    }
    rows_.end_row();
    const auto scattered = columns(rows_.matrix(), i).subspan(1);
    if (run_end_ > i || !scattered.empty()) {
      next_child_[i] = std::exchange(first_child_[run_end_ > i ? i + 1 : std::ranges::min(scattered)], i);
    }
    return run_end_ - i + 1 + static_cast<Index>(scattered.size());
  }

  MatrixBuilder<Pattern> rows_;
  ColumnSet cols_;
  Array<Index> first_child_;  // the children are linked in decreasing order
  Array<Index> next_child_;
  Index run_end_ = 0;
  Index chain_head_ = 0;
  Index nested_size_ = 0;  // what the next row has if it is the last without its diagonal
};

smat* factor_in_runs(const smat* A, const perm* p, Storage storage) {
  TOOLKIT_ASSERT(A->m == p->n && A->n == p->n);
  const Owned<perm> old_row(perm_copy_invert(nullptr, p));
  const Owned<smat> full(A->sym ? smat_copy_full_structure(A, 0, nullptr) : nullptr);
  const smat* const B = full ? full.get() : A;
  DenseRunFactor factor(A, storage);
  for (Index i = 0; i < A->m; ++i) {
    factor.add_row(i, columns(B, old_row->p[i]) | std::views::transform([p](Index j) { return p->p[j]; }));
  }
  return factor.finish();
}

// Writes out every run, and sorts the other columns.
smat* expand(const Owned<smat>& runs) {
  MatrixBuilder<Pattern> F(runs->m, runs->n, runs->nnz, storage_of(runs));
  for (Index i = 0; i < runs->m; ++i) {
    const auto stored = columns(runs, i);
    for (Index j = i; j <= stored.front(); ++j) F.append(j);
    std::ranges::sort(stored.subspan(1));
    for (const Index j : stored.subspan(1)) F.append(j);
    F.end_row();
  }
  return F.finish();
}

// Row i of the result is A's, united with reached(result, i, j) for each of its columns j.
template <class Reached>
smat* extend_rows(const smat* A, Reached reached) {
  MatrixBuilder<Pattern> R(A->m, A->n, A->nnz, storage_of(A));
  ColumnSet cols(A);
  for (Index i = 0; i < A->m; ++i) {
    cols.clear();
    for (const Index j : columns(A, i)) {
      cols.add(j);
      for (const Index further : reached(R.matrix(), i, j)) cols.add(further);
    }
    std::ranges::sort(cols.members());
    for (const Index j : cols.members()) R.append(j);
    R.end_row();
  }
  return R.finish();
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

smat* gen_symbolic_fact(const smat* A) {
  TOOLKIT_DEBUG("Symbolic factorization ...");
  const Stopwatch watch;
  DenseRunFactor factor(A, storage_of(A));
  for (Index i = 0; i < A->m; ++i) factor.add_row(i, columns(A, i));
  smat* const F = expand(Owned<smat>(factor.finish()));
  TOOLKIT_STAT("Symbolic factorization took %f secs.", watch.seconds());
  return F;
}

smat* gen_symbolic_inv(const smat* L) {
  return extend_rows(L,
                     [](const smat* R, Index i, Index j) { return j < i ? columns(R, j) : std::span<const Index>(); });
}

smat* gen_symbolic_inv_approx(const smat* F) {
  return extend_rows(F, [F](const smat*, Index, Index j) { return columns(F, j); });
}

smat* smat_symbolic_fact(const smat* A, const perm* p) {
  TOOLKIT_DEBUG("Symbolic factorization ...");
  const Stopwatch watch;
  smat* const F = expand(Owned<smat>(factor_in_runs(A, p, storage_of(A))));
  TOOLKIT_STAT("Symbolic factorization took %f secs.", watch.seconds());
  return F;
}

smat* smat_symbolic_fact_rc(const smat* A, const perm* p) {
  TOOLKIT_DEBUG("Symbolic RC factorization ...");
  const Stopwatch watch;
  smat* const F = expand(Owned<smat>(factor_in_runs(A, p, Storage::kSymmetric)));
  TOOLKIT_STAT("Symbolic RC factorization took %f secs.", watch.seconds());
  return F;
}

smat* smat_symbolic_fact_dbc(const smat* A, const perm* p) {
  TOOLKIT_DEBUG("Symbolic factorization (DBC) ...");
  const Stopwatch watch;
  smat* const F = factor_in_runs(A, p, storage_of(A));
  TOOLKIT_DEBUG("Symbolic factorization (DBC) took %f secs.", watch.seconds());
  return F;
}
