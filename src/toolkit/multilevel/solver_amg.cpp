// Classical algebraic multigrid: the setup of a level, and the cycle.
#include "toolkit/base/diagnostics.h"
#include "toolkit/krylov/measured_run.h"
#include "toolkit/multilevel/hierarchy.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon_diag.h"
#include "vostrel/smat_utils.h"
#include "vostrel/solver_methods.h"

namespace vost::toolkit {
namespace {

// One entry for each block.
Owned<smat> condensed(const smat* A, unsigned bs) {
  return Owned<smat>(smat_block_condense_max(A, static_cast<int>(bs)));
}

// Chooses the coarse points on the condensed matrix, then expands the choice to rows, so that the
// rows of a point stay on one side. Sets the level's permutation and its number of coarse rows.
void split_points(aml_level& level, unsigned bs) {
  // For single rows the holder stays empty and the level's own matrix is used without a copy.
  const Owned<smat> points = bs > 1 ? condensed(level.A, bs) : Owned<smat>();
  const Owned<perm> state(aml_coarsen_rs(points ? points : level.A, level.param->strong_neg));
  level.perm = aml_get_block_coarsening_permutation(state, &level.coarse_size, bs);
  int lowest = 0, highest = 0;
  perm_range(level.perm, &lowest, &highest);
  TOOLKIT_STAT("Coarsening perm (coarse_size: %d, rl: %d, rh: %d):", level.coarse_size, lowest, highest);
}

// The norms come from the reordered matrix, so that their rows agree with those of A_ff and A_fc.
// The block variant uses just the negative threshold.
smat* interpolation(const aml_level& level, const smat* ordered, unsigned bs) {
  const aml_param& param = *level.param;
  if (bs > 1) {
    const Owned<vec> d(smat_row_inf_norms(condensed(ordered, bs)));
    return amg_block_interpolation(level.A_ff, level.A_fc, d, bs, param.strong_neg);
  }
  const Owned<vec> d(neg_row_inf_norms(ordered));
  return rs_standard_interpolation(level.A_ff, level.A_fc, d, param.strong_neg, param.strong_pos);
}

// The level's own matrix keeps its order: a cycle permutes the vectors instead.
Owned<smat> build_level(aml_level& level, int index, unsigned bs) {
  constexpr char kModule[] = "amg_setup";
  const Stopwatch stopwatch;
  log_blank_line();
  // Must come first: everything below needs the permutation and coarse_size.
  split_points(level, bs);
  const auto nc = static_cast<Index>(level.coarse_size);
  log_blank_line();
  TOOLKIT_STAT("Setting up level %d (%dx%d) ...", index + 1, nc, nc);

  const Owned<smat> ordered(smat_copy_permute(level.A, level.perm));
  TOOLKIT_DEBUG("Splitting matrix ... ");
  // The lower blocks are not asked for, since the triple product below works on the whole
  // reordered matrix.
  smat_fc_split(ordered, ordered->m - nc, &level.A_ff, &level.A_fc, nullptr, nullptr);
  level.P = interpolation(level, ordered, bs);
  // Transposed before append_identity, which extends R and P separately.
  level.R = smat_copy_trans(level.P);
  append_identity(level);
  // R is nc x n and P is n x nc, so the product has order nc.
  Owned<smat> coarse(smat_matmul3(level.R, ordered, level.P));
  TOOLKIT_STAT("Coarse level (%d) setup took %f secs.", index, stopwatch.seconds());
  return coarse;
}

// Improves x by a few GMRES steps with a diagonal preconditioner. What GMRES does depends on the
// residual, so the whole cycle is not a linear function of b.
void smooth_by_gmres(smat* A, vec* x, const vec* b) {
  constexpr int kSteps = 5;
  constexpr double kTolerance = 1e-8;
  const Owned<Precon> jacobi(precon_diag_create());
  precon_setup(jacobi, A);
  solve_gmres(A, x, b, jacobi, kSteps, nullptr, kTolerance);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

// Settings that are not named here start at zero.
aml_hierarchy* amg_new() {
  aml_param param{};
  param.strong_pos = 0.5;
  param.strong_neg = 0.25;
  param.pre_smooth = param.pst_smooth = 2;
  return new_hierarchy({.max_levels = 4, .coarse_size = 200, .slots = 64, .records = 1}, param);
}

void amg_free(aml_hierarchy* H) { free_hierarchy(H); }

void amg_setup_matrix(aml_hierarchy* H, smat* A, unsigned bs) {
  TOOLKIT_ASSERT(H != NULL && A != NULL);
  assert_matrix_in_bounds(A);
  const Stopwatch stopwatch;
  log_setup_start(A);
  build_levels(H, A, bs, [bs](aml_level& level, int index) { return build_level(level, index, bs); });
  log_blank_line();
  TOOLKIT_STAT("Factorizing coarse grid matrix ...");
  // Needed before any cycle, as the recursion ends in a direct solve on the coarsest level.
  factorize_coarsest(H);
  log_summary(H, " Level %d: %7d x%7d (%3.0f%%),  nnz:%9d (%6.2f%%).");
  TOOLKIT_STAT("Coarse level setup took %f secs.", stopwatch.seconds());
}

// Smooths, corrects x by the coarse answer to the residual, and smooths again. The norm returned
// is that of the residual after the first smoothing, not of the final x; the coarsest level
// returns 0.
double amg_solve_rec(aml_hierarchy* H, int index, vec* x, vec* b) {
  if (solve_if_coarsest(H, index, x, b)) return 0;
  const aml_level& level = *H->levels[index];
  TOOLKIT_STAT("GMRES pre-smoothing on level %d of %d ...", index + 1, H->num_levels);
  smooth_by_gmres(level.A, x, b);

  const Vec<> natural(length(b)), ordered(length(b));
  const double r_norm = scaled_norm2(smat_calc_residual(natural, level.A, x, b));
  vec_copy_permute(ordered, natural, level.perm);
  // `ordered` can be both source and result: the coarse solution is an argument, so it is complete
  // before the product overwrites the vector.
  smat_vecmul(ordered, level.P, coarse_solution(H, index, ordered, amg_solve_rec));
  // The correction is in the level's order and x in the natural one, so it is permuted back before
  // it is added.
  vec_add(x, x, vec_copy_permute_inverse(natural, ordered, level.perm));

  TOOLKIT_STAT("GMRES  post-smoothing on level %d of %d ...", index + 1, H->num_levels);
  smooth_by_gmres(level.A, x, b);
  return r_norm;
}

int amg_solve(aml_hierarchy* H, vec* x, vec* b, int max_iters, double tol) {
  constexpr char kModule[] = "amg_solution";
  TOOLKIT_DEBUG("Start solving AMG ... ");
  const Stopwatch stopwatch;
  const int cycles = repeat_cycles(H, amg_solve_rec, "AMG", x, b, max_iters, tol);
  TOOLKIT_STAT("[AMG iteration took %f secs.]", stopwatch.seconds());
  return cycles;
}
