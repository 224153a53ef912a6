// Smoothed aggregation: the setup of a level, and the cycle.
#include "toolkit/base/diagnostics.h"
#include "toolkit/krylov/measured_run.h"
#include "toolkit/multilevel/hierarchy.h"
#include "vostrel/smat_utils.h"
#include "vostrel/solver_methods.h"

namespace vost::toolkit {
namespace {

// Builds a multigrid hierarchy by aggregating unknowns, then solves by cycles of smoothing and
// coarse correction. Setup derives each level's P and R from its A and hands back the product
// R*A*P as the next level's matrix; the coarsest level is factorized last. The cycle reads what
// setup stored, so smaggr_setup_matrix must run before smaggr_solve.
constexpr char kModule[] = "solver_smaggr";

// With bs above 1 the aggregates are formed on the condensed matrix, so the unknowns of a point
// stay together: 12 rows with bs 3 are aggregated as 4 points. With bs 1, A itself is used and
// points stays empty, so the caller's matrix is not freed here.
Owned<smat> tentative_prolongation(const smat* A, unsigned bs, double threshold) {
  const Owned<smat> points(bs > 1 ? smat_block_condense_max(A, static_cast<int>(bs)) : nullptr);
  unsigned count = 0;
  const Owned<perm> aggregates(aml_aggregate_vmb(points ? points : A, &count, threshold));
  return Owned<smat>(aml_build_tentative_block_prolong(aggregates->n, count, aggregates, bs));
}

// With omega = 1, smoothing wipes out the column of an aggregate that has no strong coupling, and the next level would
// have a zero on its diagonal. Any other omega only scales such a column, so it stays as it was.
void restore_lost_columns(smat* P, const smat* tentative) {
  constexpr double kNegligible = 1e-8;
  Array<bool> survives(P->n);
  for (Index k = 0; k < P->nnz; ++k) {
    if (std::abs(P->a[k]) > kNegligible) survives[P->ja[k]] = true;
  }
  for (Index i = 0; i < P->m; ++i) {
    for (const auto [j, value] : row(tentative, i)) {
      // The result indexes P->a directly, so the pattern of P must hold each tentative entry of a
      // lost column.
      if (!survives[j]) P->a[find_entry(P, i, j)] = value;
    }
  }
}

Owned<smat> build_level(aml_level& level, int index, unsigned bs) {
  const Stopwatch stopwatch;
  const aml_param& param = *level.param;
  // The threshold shrinks as the index grows: with the defaults 0.08 and 0.5, index 2 gives 0.08 *
  // 0.25 = 0.02.
  level.threshold = param.sparsify_fact * std::pow(param.sparsify_base, index);
  const Owned<smat> tentative = tentative_prolongation(level.A, bs, level.threshold);
  level.P = aml_build_aggregate_vmb_prolong(level.A, tentative, level.threshold, param.omega);
  // This has to come before the transpose, or R would miss the restored entries and no longer
  // match P.
  restore_lost_columns(level.P, tentative);
  level.R = smat_copy_trans(level.P);
  Owned<smat> coarse(smat_matmul3(level.R, level.A, level.P));
  TOOLKIT_STAT("Coarse level (%d) setup took %f secs.", index, stopwatch.seconds());
  return coarse;
}

void sweep(const smat* A, vec* x, const vec* b, unsigned times) {
  for (unsigned k = 0; k < times; ++k) sgs_iter(A, x, b);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

aml_hierarchy* smaggr_new() {
  aml_hierarchy* const H = aml_new();
  H->coarse_size = 10000;
  H->param->sparsify_fact = 0.08;
  H->param->sparsify_base = 0.5;
  H->param->omega = 2.0 / 3;
  H->param->pre_smooth = H->param->pst_smooth = 2;
  return H;
}

void smaggr_free(aml_hierarchy* H) { free_hierarchy(H); }

void smaggr_setup_matrix(aml_hierarchy* H, smat* A, unsigned bs) {
  TOOLKIT_ASSERT(H != NULL && A != NULL);
  assert_matrix_in_bounds(A);
  TOOLKIT_ASSERT(bs >= 1);
  const Stopwatch stopwatch;
  TOOLKIT_STAT("Setting up SMAGGR hierarchy,  bs: %d,  dim (%dx%d),  nnz: %d (%.2f%%)...", bs, A->m, A->n, A->nnz,
               density(A));
  log_blank_line();
  // Here the coarse size counts rows, not points.
  build_levels(H, A, 1, [bs](aml_level& level, int index) { return build_level(level, index, bs); });
  log_blank_line();
  factorize_coarsest(H);
  log_summary(H, " Level %d: %6d x%6d (%3.0f%%),  nnz:%8d (%6.2f%%).");
  TOOLKIT_STAT("Coarse level setup took %f secs.", stopwatch.seconds());
}

double smaggr_solve_rec(aml_hierarchy* H, int index, vec* x, vec* b) {
  if (solve_if_coarsest(H, index, x, b)) return 0;
  const aml_level& level = *H->levels[index];
  sweep(level.A, x, b, H->param->pre_smooth);
  // Taken after pre-smoothing, so that the coarse level corrects only the error that the sweeps
  // left.
  const Owned<vec> r(smat_calc_residual(nullptr, level.A, x, b));
  smat_vecaddmul(x, level.P, coarse_solution(H, index, r, smaggr_solve_rec));
  sweep(level.A, x, b, H->param->pst_smooth);
  // This residual predates the coarse correction and the last sweeps, so the norm does not show
  // their gain.
  return scaled_norm2(r);
}

int smaggr_solve(aml_hierarchy* H, vec* x, vec* b, int max_iters, double tol) {
  TOOLKIT_DEBUG("Start solving with SMOOTHED AGGREGATION ... ");
  const Stopwatch stopwatch;
  const int cycles = repeat_cycles(H, smaggr_solve_rec, "SMAGGR", x, b, max_iters, tol);
  TOOLKIT_STAT("[SMAGGR took %f secs.]", stopwatch.seconds());
  return cycles;
}
