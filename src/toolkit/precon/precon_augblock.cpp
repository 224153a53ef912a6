// AUGBLOCK: the augmentation preconditioner diag(A + B^T W^-1 B, W) of a saddle-point matrix [A B^T; B 0].
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/precon/object_state.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon_ildlt.h"
#include "vostrel/precon_saddle.h"
#include "vostrel/reorder.h"
#include "vostrel/smat_utils.h"
#include "vostrel/solver_methods.h"

namespace vost::toolkit {
namespace {

// Setup splits K into A and B^T, chooses the scalar gamma, forms the augmented block explicitly
// and prepares an incomplete LDL^T for it in a METIS order. An apply solves with that block by
// preconditioned CG in the same order, and multiplies the constraint part of b by the inverse of
// W. Both share one Augmentation record, whose views and work vectors are overwritten by each
// apply, so two applies on one object must not overlap. A successful setup has to come first.
constexpr int kInnerSteps = 300;
constexpr double kInnerTolerance = 1e-6;

// The inherited b1 and b2 point into views, inside the record itself, so clear() leaves them out
// and the record must stay at its address. Setup also calls clear() on a record that is still
// zeroed.
struct Augmentation : precon_augblock_state {
  vec* inner_solution;
  vec views[2];  // where b1 and b2 point

  void clear() { discard(A, ordered, Bt, inner, order, W, W_inverse, augmented, work1, work2, inner_solution); }
};

void log_banner() {
  constexpr char kRule[] = "==============================================================";
  log_blank_line();
  TOOLKIT_STAT("%s", kRule);
  TOOLKIT_STAT("Augmentation block preconditioner");
  TOOLKIT_STAT("%s", kRule);
  log_blank_line();
}

// A norm below 1e-16 in K's size unit counts as zero, and is replaced by the unit.
double norm_or_unit(const smat* block, const char* name, double unit) {
  const double norm = smat_1_norm(block);
  // The negated comparison hands a NaN norm back as it is, instead of hiding it behind the unit.
  if (!(norm < 1e-16 * unit)) return norm;
  TOOLKIT_ERROR("Norm of %s is ZERO!!", name);
  return unit;
}

// With W = gamma I, this gamma makes the two terms of the augmented block equally large.
void augment(Augmentation& state, double unit) {
  // With |B| = 10, |A| = 4 and unit 2, gamma is 5 * 5 / 2 * 2 = 25, and |B|^2 / gamma = 4 then
  // matches |A|.
  const double b_norm = norm_or_unit(state.Bt, "B", unit), a_norm = norm_or_unit(state.A, "A", unit);
  // In the unit, where the square of |B| neither overflows nor vanishes.
  const double b_in_unit = b_norm / unit, gamma = b_in_unit * b_in_unit / (a_norm / unit) * unit;
  TOOLKIT_STAT("Setting `gamma' to %.2e (B: %.2e, A: %.2e)", gamma, b_norm, a_norm);
  state.W = smat_ident(state.Bt->n);
  smat_scale_scalar(state.W, gamma);
  state.W_inverse = smat_invert_diag(state.W);

  log_blank_line();
  TOOLKIT_STAT("Building A+B^TW^{-1}B explicitly with W = %.2e*I", gamma);
  log_blank_line();
  // The product transposes its third factor itself, so passing Bt twice gives B^T W^-1 B.
  state.augmented = smat_add(state.A, Owned<smat>(smat_matmul3_ABCt(state.Bt, state.W_inverse, state.Bt)));
  smat_to_symmetric_structure(state.augmented);
}

Precon* new_inner_preconditioner() {
  constexpr int kNoPairs = 0, kPreciousMode = 1;
  constexpr double kFillFactor = 30, kDropTolerance = 0.001, kSmallPivot = 1e-16;
  return precon_ildlt_bk_create_param(QIRA_DROP_DIAGONAL, kNoPairs, QIRA_FILL_MAX_AVERAGE, kPreciousMode, kFillFactor,
                                      kDropTolerance, kSmallPivot);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_augblock_free);
constinit const Precon augblock_class = class_record("AUGBLOCK", {.apply = precon_augblock_apply,
                                                                  .apply_trans = precon_augblock_apply,
                                                                  .create = precon_augblock_create,
                                                                  .setup = precon_augblock_setup,
                                                                  .free = precon_augblock_free_in_phase});

Precon* precon_augblock_create() { return new_object_with_state<Augmentation>(augblock_class); }

Precon* precon_augblock_create_param() { return precon_augblock_create(); }

int precon_augblock_setup(Precon* P, smat* K) {
  if (!can_set_up("AUGBLOCK", K)) return 0;
  TOOLKIT_ASSERT(!K->is_complex);
  Augmentation& state = *state_of<Augmentation>(P);
  state.clear();
  log_banner();
  state.constraints = smat_guess_constraint_size(K);
  const Index k = K->m - state.constraints;
  // For K of order 10 with 3 constraints, k is 7, A is 7 by 7 and Bt is 7 by 3. The two lower
  // blocks are not requested.
  smat_fc_split(K, k, &state.A, &state.Bt, nullptr, nullptr);
  augment(state, size_unit(K));

  state.order = perm_new(k);
  smat_reordering_metis(state.augmented, state.order);
  state.ordered = smat_copy_permute(state.augmented, state.order);
  state.work1 = vec_new(k);
  state.work2 = vec_new(state.constraints);
  // The views lie over the work vectors only until the first apply, which rebinds them to segments
  // of b. Permuting b1 into work1 therefore reads and writes different arrays.
  state.b1 = &(state.views[0] = segment(state.work1, 0, k));
  state.b2 = &(state.views[1] = segment(state.work2, 0, state.constraints));
  state.inner_solution = vec_new(k);
  state.inner = new_inner_preconditioner();
  return precon_setup(state.inner, state.ordered) != 0;
}

vec* precon_augblock_apply(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  TOOLKIT_ASSERT(x && b);
  const Augmentation& state = *state_of<Augmentation>(P);
  TOOLKIT_ASSERT(state.inner && x->n == b->n && b->n == state.A->m + state.constraints);
  const Index k = state.A->m;
  *state.b1 = segment(b, 0, k);
  *state.b2 = segment(b, k, state.constraints);
  vec x1 = segment(x, 0, k), x2 = segment(x, k, state.constraints);

  log_blank_line();
  TOOLKIT_STAT("Starting inner iteration process");
  log_blank_line();
  vec_copy_permute(state.work1, state.b1, state.order);
  // Starting from zero keeps the result independent of the previous apply. Because CG stops on a
  // tolerance, the map from b to x is not exactly linear.
  solve_pcg(state.ordered, vec_clear(state.inner_solution), state.work1, state.inner, kInnerSteps, nullptr,
            kInnerTolerance);
  // x1 is a view of x, so undoing the METIS order here writes straight into the caller's vector.
  vec_copy_permute_inverse(&x1, state.inner_solution, state.order);
  vec_copy(&x2, smat_vecmul(state.work2, state.W_inverse, state.b2));
  log_blank_line();
  log_blank_line();
  return x;
}

void precon_augblock_free(Precon* P) {
  state_of<Augmentation>(P)->clear();
  std::free(P->state);
  std::free(P);
}
