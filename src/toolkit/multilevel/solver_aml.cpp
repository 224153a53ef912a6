// AML: each level eliminates an independent set of F points, whose block is inverted by its diagonal.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/multilevel/hierarchy.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon_ilu.h"
#include "vostrel/reorder.h"
#include "vostrel/smat_utils.h"
#include "vostrel/solver_methods.h"

// Sets up and runs a multilevel cycle based on approximate block elimination. Setup reorders each
// matrix with its F points first, forms R and P from the inverted diagonal of A_ff, and passes a
// sparsified projection on as the next level's matrix; the coarsest is factored directly. A cycle
// permutes its vectors into that order, applies either a block LU step or smoothing with a
// residual correction, and permutes back. Both read the method numbers in the hierarchy's
// settings, which index these name tables, and the table sizes also bound the valid numbers. The
// order of calls is aml_new, aml_setup, aml_solve, aml_free.
const char* const projection_str[2] = {"PROJECTION_GALERKIN", "PROJECTION_LEFT_SCHUR"};
const char* const coarsening_str[2] = {"COARSENING_IS_GREEDY", "COARSENING_BLOCK_IS"};
const char* const aff_inversion_str[1] = {"AFF_INVERSION_DIAG"};
const char* const smoothing_str[3] = {"SMOOTHING_NONE", "SMOOTHING_ILUT", "SMOOTHING_GS"};
const char* const correction_str[2] = {"CORRECTION_AMG", "CORRECTION_ML_LU"};

namespace vost::toolkit {
namespace {

constexpr char kModule[] = "solver_aml";

const char* name_in(std::span<const char* const> names, unsigned choice) {
  return choice < names.size() ? names[choice] : "unknown";
}

// Reports an unknown number as well as rejecting it. The size of the name table is the limit, so a
// new method needs its name there.
bool is_known(std::span<const char* const> names, unsigned choice, const char* what) {
  if (choice >= names.size()) TOOLKIT_ERROR("%s method unknown: %d", what, choice);
  return choice < names.size();
}

bool can_coarsen(const aml_param& param) {
  // Evaluation stops at the first unknown method, so one error is logged even if several are
  // wrong.
  return is_known(coarsening_str, param.coarsening_method, "Coarsening") &&
         is_known(aff_inversion_str, param.aff_inversion_method, "Inversion") &&
         is_known(projection_str, param.projection_method, "Projection");
}

// Numbers the F points first, and returns the number of the others.
Index coarsen(const smat* A, perm* order, const aml_param& param) {
  if (param.coarsening_method == COARSENING_IS_GREEDY) return smat_reordering_indset_greedy(A, order);
  // This routine's result counts the F points, so it is subtracted: of 1000 rows with 600 in the
  // set, 400 are left for the next level.
  return A->m - smat_reordering_block_indset(A, order, static_cast<int>(param.coarsening_bis_bsize));
}

// Runs after the level's matrix has been replaced by the reordered one, because the cycle smooths
// vectors in that order.
void set_up_smoother(aml_level& level) {
  const aml_param& param = *level.param;
  TOOLKIT_DEBUG("Setting up smoother ... ");
  if (!is_known(smoothing_str, param.smoothing_method, "Smoothing")) return;
  if (param.smoothing_method == SMOOTHING_NONE) TOOLKIT_DEBUG("No smoothing ... ");
  // gs_iter works on the matrix directly, so there is nothing to prepare.
  if (param.smoothing_method == SMOOTHING_GS) TOOLKIT_ERROR("GS smoothing setup (=nothing).");
  if (param.smoothing_method == SMOOTHING_ILUT) {
    level.smoother = precon_ilut_create_param(static_cast<int>(param.ilut_fill), param.ilut_thresh);
    TOOLKIT_DEBUG("Setting up ILUT smoothing.");
    precon_setup(level.smoother, level.A);
  }
}

// Builds a matrix with one entry per row, 0.25 for a diagonal of 4. It is the exact inverse where
// A_ff is diagonal; other entries of A_ff are left out of it.
smat* inverse_of_diagonal(const smat* A_ff) {
  MatrixBuilder<> inverse(A_ff->m, A_ff->n, A_ff->m);
  for (Index i = 0; i < A_ff->m; ++i) {
    const Index diagonal = find_entry(A_ff, i, i);
    TOOLKIT_ASSERT_AS(diagonal != kNotStored, "inv->nnz == inv->m");
    inverse.append(i, 1 / A_ff->a[diagonal]);
    inverse.end_row();
  }
  return inverse.finish();
}

// R = -A_cf A_ff^-1 and P = -A_ff^-1 A_fc, still without their identities.
void split_and_eliminate(aml_level& level) {
  TOOLKIT_DEBUG("Splitting matrix ... ");
  // The split relies on the coarse points being the last coarse_size rows.
  smat_fc_split(level.A, level.A->m - static_cast<Index>(level.coarse_size), &level.A_ff, &level.A_fc, &level.A_cf,
                &level.A_cc);
  level.A_ff_inv = inverse_of_diagonal(level.A_ff);
  level.R = smat_matmul(level.A_cf, level.A_ff_inv);
  level.P = smat_matmul(level.A_ff_inv, level.A_fc);
  smat_scale_scalar(level.R, -1);
  smat_scale_scalar(level.P, -1);
}

Owned<smat> product(const smat* A, const smat* B) { return Owned<smat>(smat_matmul(A, B)); }
Owned<smat> sum(const smat* A, const smat* B) { return Owned<smat>(smat_add(A, B)); }

Owned<smat> project(const aml_level& level) {
  // This is A_cc - A_cf A_ff^-1 A_fc. With A_ff = 4, A_fc = A_cf = 2 and A_cc = 5, R is -0.5 and
  // the result -1 + 5 = 4.
  if (level.param->projection_method == PROJECTION_LEFT_SCHUR) return sum(product(level.R, level.A_fc), level.A_cc);

  const Stopwatch stopwatch;
  // The four terms of [R I] A [P; I], written out because R and P have no identities yet. For the
  // numbers above they are 1 - 1 - 1 + 5 = 4, the same as the short form, which holds when the
  // inverse of A_ff is exact.
  Owned<smat> coarse(smat_matmul3(level.R, level.A_ff, level.P));
  coarse = sum(coarse, product(level.R, level.A_fc));
  coarse = sum(coarse, product(level.A_cf, level.P));
  coarse = sum(coarse, level.A_cc);
  TOOLKIT_STAT("Calculating coarse level matrix took %f secs.", stopwatch.seconds());
  return coarse;
}

void sparsify(smat* A, double threshold) {
  // Taken first, because the matrix is thinned in place.
  const Index before = A->nnz;
  TOOLKIT_STAT("Sparsifying matrix, threshold: %e ... ", threshold);
  smat_sparsify_thresh_diag(A, 0, threshold);
  TOOLKIT_STAT("Sparsified nnz: %d  (%.2f%%) ... ", A->nnz, 100.0 * A->nnz / before);
}

Owned<smat> build_level(aml_hierarchy* H, aml_level& level, int index) {
  const Stopwatch stopwatch;
  level.perm = perm_new(level.A->m);
  const Index nc = level.coarse_size = coarsen(level.A, level.perm, *level.param);
  perm_is_consistent(level.perm);
  // Without F points the next matrix would be no smaller. The empty result ends the coarsening,
  // and this level keeps its matrix in the natural order.
  if (nc >= level.A->m) return {};

  log_blank_line();
  TOOLKIT_STAT("Setting up level %d (%dx%d) ...", index + 1, nc, nc);
  // From here on the level's matrix is the reordered one, and the smoother, the split and the
  // cycle all count on that.
  replace_matrix(H, level, smat_copy_permute(level.A, level.perm));
  set_up_smoother(level);
  split_and_eliminate(level);
  Owned<smat> coarse = project(level);
  // Thinned before it becomes the next level, which limits the fill that the products would pass
  // down from level to level.
  sparsify(coarse, level.param->sparsify_fact);
  TOOLKIT_STAT("Coarse grid level %d: (%dx%d), nnz: %d (%f%%).", index + 1, nc, nc, coarse->nnz, density(coarse));

  // Keeps the F rows alone, so the copy has to be made before the identity is appended.
  level.P_f = smat_copy(level.P);
  append_identity(level);
  TOOLKIT_STAT("Coarse level (%d) setup took %f secs.", index + 1, stopwatch.seconds());
  return coarse;
}

// x := x + P x_c, where x_c answers the residual.
void add_coarse_correction(aml_hierarchy* H, int index, vec* x, const vec* b) {
  const aml_level& level = *H->levels[index];
  const Owned<vec> r(smat_calc_residual(nullptr, level.A, x, b));
  smat_vecaddmul(x, level.P, coarse_solution(H, index, r, aml_solve_rec));
}

// x := [A_ff^-1 b_f + P_f x_c; x_c]. This replaces x, so x_c must answer b itself and not a residual.
void solve_by_block_lu(aml_hierarchy* H, int index, vec* x, const vec* b) {
  const aml_level& level = *H->levels[index];
  // R b is b_c - A_cf A_ff^-1 b_f, the forward elimination. With the numbers in project and b =
  // (8, 10), it is -4 + 10 = 6, and the coarse matrix 4 gives x_c = 1.5.
  smat_vecmul(x, level.P, coarse_solution(H, index, b, aml_solve_rec));
  const vec b_f = segment(b, 0, level.A_ff->m);
  vec x_f = segment(x, 0, level.A_ff->m);
  // Completes the F part, which holds P_f x_c = -0.75 so far: adding 8 / 4 gives 1.25. Check: 4 *
  // 1.25 + 2 * 1.5 = 8.
  smat_vecaddmul(&x_f, level.A_ff_inv, &b_f);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

// The projection, coarsening and inversion methods stay 0, the first entry of each table. The
// sweep counts stay 0 as well, so the smoothing does nothing until a caller sets them.
aml_hierarchy* aml_new() {
  log_blank_line();
  TOOLKIT_STAT("*** Instantiate Multi-Level structure ...");
  aml_param param{};
  param.sparsify_fact = 1e-4;
  param.coarsening_bis_bsize = 5;
  param.smoothing_method = SMOOTHING_ILUT;
  param.ilut_thresh = 0.001;
  param.ilut_fill = 30;
  param.correction_method = CORRECTION_ML_LU;
  return new_hierarchy({.max_levels = 5, .coarse_size = 100, .slots = 5, .records = 5}, param);
}

void aml_free(aml_hierarchy* H) { free_hierarchy(H); }

int aml_setup(aml_hierarchy* H, smat* A) {
  TOOLKIT_ASSERT(H != NULL && A != NULL);
  if (!can_set_up("AML", A)) return 0;
  log_setup_start(A);
  // An empty matrix from the callback can also mean that coarsening has simply ended, so a refusal
  // needs a flag of its own.
  bool refused = false;
  build_levels(H, A, 1, [&](aml_level& level, int index) {
    refused = !can_coarsen(*H->param);
    return refused ? Owned<smat>() : build_level(H, level, index);
  });
  if (refused) {
    // Leaves no partly built levels behind when a method number is unknown.
    clear_levels(H);
    return 0;
  }
  log_blank_line();
  factorize_coarsest(H);
  log_summary(H, " Level %d: %6d x%6d (%3.0f%%),  nnz:%8d (%.2e%%).");
  return 1;
}

// x and b must be in the level's order. SMOOTHING_NONE is a known method that matches neither
// branch, so x stays as it is.
void smoothing(const aml_level* level, vec* x, const vec* b, unsigned method, unsigned sweeps) {
  TOOLKIT_ASSERT(level);
  if (sweeps == 0 || !is_known(smoothing_str, method, "Smoothing")) return;
  if (method == SMOOTHING_GS) {
    for (unsigned sweep = 0; sweep < sweeps; ++sweep) gs_iter(level->A, x, b);
  } else if (method == SMOOTHING_ILUT) {
    TOOLKIT_ASSERT(level->smoother);
    const Vec<> r(length(b)), error(length(b));
    for (unsigned sweep = 0; sweep < sweeps; ++sweep) {
      // Each sweep computes a new residual and adds the smoother's answer to it: x := x + M^-1 (b
      // - A x).
      vec_add(x, x, precon_solve(error, level->smoother, smat_calc_residual(r, level->A, x, b)));
    }
  }
}

// Works on reordered copies, so b is left alone and x is written once, at the end.
void aml_solve_rec(aml_hierarchy* H, int index, vec* x, vec* b) {
  if (solve_if_coarsest(H, index, x, b)) return;
  const aml_level* const level = H->levels[index];
  const aml_param& param = *H->param;
  const Owned<vec> ordered_x(vec_copy_permute(nullptr, x, level->perm));
  const Owned<vec> ordered_b(vec_copy_permute(nullptr, b, level->perm));

  if (param.correction_method == CORRECTION_ML_LU) {
    // There is no smoothing before this step, as it would be lost: the block solve replaces x.
    solve_by_block_lu(H, index, ordered_x, ordered_b);
  } else {
    smoothing(level, ordered_x, ordered_b, param.smoothing_method, param.pre_smooth);
    // The coarse level answers the residual that the first smoothing left, so the order of these
    // two matters.
    if (param.correction_method == CORRECTION_AMG) add_coarse_correction(H, index, ordered_x, ordered_b);
  }
  smoothing(level, ordered_x, ordered_b, param.smoothing_method, param.pst_smooth);
  vec_copy_permute_inverse(x, ordered_x, level->perm);
}

void aml_solve(aml_hierarchy* H, vec* x, vec* b) { aml_solve_rec(H, 0, x, b); }

// Runs a single cycle on a hierarchy of its own. The block LU correction from aml_new stays in
// force, so x needs no starting value.
int solve_aml(smat* A, vec* x, vec* b) {
  aml_hierarchy* const H = aml_new();
  H->param->sparsify_fact = 0.005;
  H->param->smoothing_method = SMOOTHING_GS;
  H->param->pre_smooth = H->param->pst_smooth = 1;
  aml_setup(H, A);
  aml_solve(H, x, b);
  aml_free(H);
  return 1;
}

// precon_aml_setup prints before aml_setup checks the methods, so name_in has to cope with unknown
// numbers.
void aml_param_print(const aml_hierarchy* H) {
  const aml_param& param = *H->param;
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tprojection_method:\t%s", name_in(projection_str, param.projection_method));
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tsparsify_fact:\t\t%.2e", param.sparsify_fact);
  TOOLKIT_STAT("\tsparsify_base:\t\t%.2e", param.sparsify_base);
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tomega:\t\t\t%.2e", param.omega);
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tstrong_pos:\t\t%.2e", param.strong_pos);
  TOOLKIT_STAT("\tstrong_neg:\t\t%.2e", param.strong_neg);
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tcoarsening_method:\t%s", name_in(coarsening_str, param.coarsening_method));
  TOOLKIT_STAT("\tcoarsening_bis_bsize:\t%d", param.coarsening_bis_bsize);
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\taff_inversion_method:\t%s", name_in(aff_inversion_str, param.aff_inversion_method));
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tsmoothing_method:\t%s", name_in(smoothing_str, param.smoothing_method));
  TOOLKIT_STAT("\tpre_smooth:\t\t%d", param.pre_smooth);
  TOOLKIT_STAT("\tpst_smooth:\t\t%d", param.pst_smooth);
  TOOLKIT_STAT("\tilut_thresh:\t\t%.2e", param.ilut_thresh);
  TOOLKIT_STAT("\tilut_fill:\t\t%d", param.ilut_fill);
  TOOLKIT_STAT("\t");
  TOOLKIT_STAT("\tcorrection_method:\t%s", name_in(correction_str, param.correction_method));
  TOOLKIT_STAT("\t");
}
