// Aggregates after Vanek, Mandel and Brezina, and the prolongations that are made from them.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "vostrel/multilevel.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Groups the points of a matrix into aggregates and makes prolongations from them.
// Aggregation::run() sends the points that are still free through three passes, each building on
// the choices of the one before. The tentative prolongation then puts a 1 for each row into a
// column of its aggregate, and the last function multiplies such a matrix by a Jacobi smoother
// made from a sparsified copy of A.
constexpr char kModule[] = "aml_aggregation";

class Aggregation {
 public:
  // aggregate_ points into the caller's perm, which is filled with kFree here, so the result is
  // there when run() returns.
  Aggregation(const smat* A, double threshold, perm* aggregates)
      : A_(A), threshold_(threshold), diagonal_(smat_get_diag(A)), aggregate_(perm_set(aggregates, kFree)->p) {}

  // Returns the number of aggregates.
  Index run() {
    for (const auto pass : {&Aggregation::seed, &Aggregation::join_neighbour, &Aggregation::gather_the_rest}) {
      for (Index i = 0; i < A_->m; ++i) {
        if (is_free(i)) (this->*pass)(i);
      }
    }
    return count_;
  }

 private:
  static constexpr Index kFree = -1;

  bool is_free(Index i) const { return aggregate_[i] == kFree; }
  bool is_strong(Index i, Index j, double a) const {
    // With threshold 0.01 and diagonal entries 4 and 9 the bound is 0.36, so |a| >= 0.6 is strong.
    return a * a >= std::abs(threshold_ * diagonal_->v[i] * diagonal_->v[j]);
  }

  // A point whose whole neighbourhood is free takes its strong neighbours, if it has any.
  void seed(Index i) {
    if (!std::ranges::all_of(columns(A_, i), [&](Index j) { return is_free(j); })) return;
    for (const auto [j, a] : row(A_, i)) {
      if (j != i && is_strong(i, j, a)) aggregate_[i] = aggregate_[j] = count_;
    }
    // The number is used up only if a strong neighbour was taken; otherwise i stays free for the
    // later passes.
    if (!is_free(i)) ++count_;
  }

  void join_neighbour(Index i) {
    for (const auto [j, a] : row(A_, i)) {
      if (is_free(j) || !is_strong(i, j, a)) continue;
      aggregate_[i] = aggregate_[j];
      return;
    }
  }

  void gather_the_rest(Index i) {
    // Strength is not asked here: i and its free neighbours form an aggregate, even if i is alone,
    // so no point stays free after this pass.
    aggregate_[i] = count_;
    for (const Index j : columns(A_, i)) {
      if (is_free(j)) aggregate_[j] = count_;
    }
    ++count_;
  }

  const smat* A_;
  double threshold_;
  Owned<vec> diagonal_;
  Index* aggregate_;
  Index count_ = 0;
};

// S := I - omega D^-1 S
void build_jacobi_smoother(smat* S, double omega) {
  for (Index i = 0; i < S->m; ++i) {
    const Index diagonal = find_entry(S, i, i);
    TOOLKIT_ASSERT_AS(diagonal != kNotStored, "j < A->ia[i+1]");
    // Computed before the loop scales the diagonal too. A row 4, -2 with omega 0.5 has the factor
    // -0.125 and becomes -0.5, 0.25, then 0.5, 0.25 once 1 is added.
    const double factor = -omega / S->a[diagonal];
    for (const Index k : positions(S, i)) S->a[k] *= factor;
    S->a[diagonal] += 1;
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

perm* aml_aggregate_vmb(const smat* A, unsigned* count, double eps) {
  TOOLKIT_DEBUG("Aggregating ...");
  perm* const aggregates = perm_new(A->m);
  *count = Aggregation(A, eps, aggregates).run();
  return aggregates;
}

smat* aml_build_tentative_block_prolong(unsigned n, unsigned count, const perm* aggregates, unsigned bs) {
  const auto rows = static_cast<Index>(n * bs), size = static_cast<Index>(bs);
  MatrixBuilder<> P(rows, static_cast<Index>(count * bs), rows);
  for (Index i = 0; i < rows; ++i) {
    // With bs 2 and point 1 in aggregate 3, row 3 gets its 1 in column 3 * 2 + 1 = 7.
    P.append(aggregates->p[i / size] * size + i % size, 1);
    P.end_row();
  }
  return P.finish();
}

smat* aml_build_tentative_prolong(unsigned n, unsigned count, const perm* aggregates) {
  return aml_build_tentative_block_prolong(n, count, aggregates, 1);
}

smat* aml_build_aggregate_vmb_prolong(const smat* A, const smat* P0, double eps, double omega) {
  // The next steps change S in place, hence the copy; A is still needed as it was.
  const Owned<smat> S(smat_copy(A));
  smat_sparsify_thresh_diag(S, 0, eps);
  TOOLKIT_STAT("\tSparsified A:  %.2f%%  (factor:  %.2e)", 100.0 * S->nnz / A->nnz, eps);
  build_jacobi_smoother(S, omega);
  return smat_matmul(S, P0);
}
