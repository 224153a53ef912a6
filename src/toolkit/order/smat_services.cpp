// Reorderings for other languages, on 1-based arrays that are passed by address.
#include <algorithm>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "toolkit/order/pivot_order.h"
#include "vostrel/matching.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Lets callers with 1-based compressed rows run matching, scaling and reordering on their own
// arrays. Each entry point wraps the raw pointers in a Problem, which has the matrix count from 0
// while it exists and shifts it back when destroyed. Permutation and scale are filled in place
// through that object, while a scaled and permuted matrix goes to separate output arrays.
struct CompressedRows {
  Index* ia;
  Index* ja;
  double* a;
};

// The caller's matrix, permutation and scaling as records. The matrix counts from 0 while this lives.
class Problem {
 public:
  Problem(Index n, CompressedRows rows, int type, Index* order, double* scale)
      : A_(smat_new_from(n, n, rows.ia, rows.ja, rows.a, type, 1)),
        p_(perm_over(order, n)),
        scale_(vec_over(scale, n)) {}
  // Only the matrix is shifted back; the permutation and the pivot numbers are left counting from
  // 0.
  ~Problem() { smat_to_fortran_indexing(A_); }

  void reorder(smat_ordering_fn ordering) { ordering(A_, &p_); }

  // Also numbers the pivots of the new order.
  void match_and_reorder(smat_ordering_fn ordering, Index* blocks) {
    const Owned<bitvec> in1x1(bitvec_new(A_->m));
    smat_symmetrize_combine_2x2_frr(A_, &p_, &scale_, smat_unsym_reordering_mps, ordering, in1x1);
    const Groups pivots = exit_on_bad_alloc([&] { return pivots_of(in1x1, A_->m); });
    for (Index pivot = 0; pivot < pivots.size(); ++pivot) {
      // blocks is indexed by new position, not by unknown: a pair followed by two 1x1s gives 0, 0,
      // 1, 2.
      for (const Index position : pivots[pivot]) blocks[position] = pivot;
    }
  }

  void match_and_scale_in_place() {
    const Owned<bitvec> in1x1(bitvec_new(A_->m));
    // The marks are not used afterwards, but the matching order insists on a place to store them.
    // The null ordering is never called.
    smat_symmetrize_scaling_frr(A_, &p_, &scale_, smat_unsym_reordering_mps, nullptr, in1x1);
    smat_scale(A_, &scale_, &scale_);
  }

  void write_scaled_and_permuted(CompressedRows out) const {
    const Owned<smat> C(smat_copy(A_));
    // The scale is indexed by original unknowns, so it must be applied before the rows and columns
    // move. Working on a copy leaves the caller's values as they were.
    smat_scale(C, &scale_, &scale_);
    smat_permute(C, &p_);
    smat_to_fortran_indexing(C);
    std::copy_n(C->ia, C->m + 1, out.ia);
    std::copy_n(C->ja, C->nnz, out.ja);
    std::copy_n(C->a, C->nnz, out.a);
  }

 private:
  OwnedBlock<smat> A_;
  perm p_;
  vec scale_;
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

int smat_reordering_vostrel_wsmp_(const int* n, int* ia, int* ja, double* a, int* ia_out, int* ja_out, double* a_out,
                                  int* p, double* scale, int* blocks, int apply_only) {
  Problem problem(*n, {ia, ja, a}, SMAT_SYMMETRIC, p, scale);
  // With apply_only set, p and scale are inputs from an earlier call and blocks is not touched.
  if (!apply_only) problem.match_and_reorder(smat_reordering_metis, blocks);
  problem.write_scaled_and_permuted({ia_out, ja_out, a_out});
  return 1;
}

int smat_reordering_match_rcm_(const int* n, int* ia, int* ja, double* a, int* ia_out, int* ja_out, double* a_out,
                               int* p, double* scale, int* blocks) {
  constexpr char kBanner[] =
      "Returning Symmetric Weighted Matching Ordering + Reverse Cuthill-McKee + Scaling reordering ...";
  // Counting from 1, the last start is the number of entries plus one, so 1 means an empty matrix,
  // whose ja[0] and a[0] must not be read. This has to come before the Problem, which shifts these
  // arrays.
  const bool has_entries = ia[*n] > 1;
  for (const int number : {*n, ia[0], has_entries ? ja[0] : 0}) print("%s %d\n", kBanner, number);
  print("%s %e\n", kBanner, has_entries ? a[0] : 0.0);
  Problem problem(*n, {ia, ja, a}, SMAT_SYMMETRIC, p, scale);
  problem.match_and_reorder(smat_reordering_rcm, blocks);
  problem.write_scaled_and_permuted({ia_out, ja_out, a_out});
  return 1;
}

int smat_reordering_scaling_(const int* n, int* ia, int* ja, double* a, int* p, double* scale) {
  // The temporary is destroyed at the end of this statement, so ia and ja count from 1 again
  // before the return, while a keeps the scaled values.
  Problem(*n, {ia, ja, a}, SMAT_SYMMETRIC, p, scale).match_and_scale_in_place();
  return 1;
}

int smat_reordering_spikercm_(const int* n, int* ia, int* ja, double* a, int* p) {
  // The null scale is never read, because reorder passes on only the matrix and the permutation.
  Problem(*n, {ia, ja, a}, SMAT_GENERAL, p, nullptr).reorder(smat_reordering_rcm);
  return 1;
}
