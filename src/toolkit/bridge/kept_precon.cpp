// The one preconditioner that the iterative mode keeps from call to call.
#include "toolkit/bridge/kept_precon.h"

#include "toolkit/base/diagnostics.h"
#include "toolkit/multilevel/precon_mildlt.h"
#include "toolkit/precon/incomplete.h"
#include "vostrel/toolkit.h"

// Decides whether the kept object still serves a call, and renews, replaces or builds it.
// prepare_kept_precon compares the matrix with kept_for, widens the phase to a full analysis where
// the object does not fit, then creates or renews it and lets precon_setup do the numerical work.
// The result stays in the global precon, which the solve and the reports read afterwards. kept_for
// describes that object and means something only while the pointer is not null.
struct precon* precon = nullptr;

namespace vost::toolkit {
namespace {

constexpr int kDefaultPreciousMode = 2;
// For ILDLT_BK; pars.small_pivot_tol reaches the multilevel kind alone.
constexpr double kSmallPivotOfBk = 1e-4;
constexpr double kSmallPivotOfIluc = 1e-16;

// What the kept object was built for.
struct Purpose {
  int kind = QIRA_PRECON_NONE;
  Index order = 0;
  // The type_code of the wrapped matrix, not the caller's mtype.
  int matrix_type = 0;
  bool transposed = false;  // built for A^T: a solve with A needs another, and the other way round
} kept_for;

bool is_feasible(int kind, const smat* A) {
  switch (kind) {
    case QIRA_PRECON_NONE:
    case QIRA_PRECON_DIAG:
    case QIRA_PRECON_MPS_DIAG: return true;
    case QIRA_PRECON_MILDLT: return A->sym;
    case QIRA_PRECON_ILUT: return !A->sym && !A->is_complex;
    case QIRA_PRECON_ILDLT_BK:
    case QIRA_PRECON_ILDLT_PM:
    case QIRA_PRECON_AUGBLOCK:
    case QIRA_PRECON_ILUC: return !A->is_complex;
    default: return false;
  }
}

// Settings that name no kind make do with whatever is kept, if it suits the matrix.
bool kept_precon_fits(int kind, const smat* A, bool transposed) {
  // A kind that does not suit A counts as naming none: a pure solve that asks for ILUT on a
  // symmetric matrix still uses a kept MILDLT object of the same order, type and orientation.
  const bool names_kind = kind != QIRA_PRECON_NONE && is_feasible(kind, A);
  return kept_for.order == A->m && kept_for.matrix_type == type_code(A) && kept_for.transposed == transposed &&
         (kept_for.kind == kind || !names_kind);
}

void log_saddle_point_blocks(const smat* A) {
  if (!logs_statistics()) return;
  const Index constraints = smat_guess_constraint_size(A);
  log_blank_line();
  log_blank_line();
  TOOLKIT_STAT("Analyse the Hessian of the inital matrix (pos./neg. eigenvalues)");
  log_blank_line();
  Owned<smat> hessian;
  Owned<smat> jacobian;
  Owned<smat> below;
  Owned<smat> trailing;
  // With order 10 and a guess of 3 constraints, the leading block has order 7. The jacobian may
  // come back null, which is logged as 0 entries.
  smat_fc_split(A, A->m - constraints, Out(hessian), Out(jacobian), Out(below), Out(trailing));
  log_blank_line();
  TOOLKIT_STAT("Statistics of the Hessian  n = %d nnz = %d", A->m - constraints, hessian->nnz);
  TOOLKIT_STAT("Statistics of the Jacobian m = %d nnz = %d", constraints, jacobian ? jacobian->nnz : 0);
  log_blank_line();
}

Precon* create(const qira_pars& pars, const smat* A) {
  switch (pars.precon_type) {
    case QIRA_PRECON_DIAG: return precon_diag_create();
    case QIRA_PRECON_MPS_DIAG: return precon_mps_diag_create();
    case QIRA_PRECON_ILDLT_BK:
      return precon_ildlt_bk_create_param(QIRA_DROP_DIAGONAL, static_cast<int>(pars.bk_pivot_2x2),
                                          QIRA_FILL_MAX_AVERAGE, kDefaultPreciousMode, pars.fill_factor, pars.drop_tol,
                                          kSmallPivotOfBk);
    case QIRA_PRECON_ILDLT_PM:
      return precon_ildltpm_create_param(QIRA_DROP_DIAGONAL, QIRA_FILL_MAX_AVERAGE, nullptr, pars.drop_tol,
                                         pars.fill_factor);
    case QIRA_PRECON_AUGBLOCK: log_saddle_point_blocks(A); return precon_augblock_create_param();
    case QIRA_PRECON_ILUT: return precon_ilut_create_param(to_count(pars.fill_factor), pars.drop_tol);
    case QIRA_PRECON_ILUC:
      return precon_iluc_create_param(QIRA_DROP_DIAGONAL, QIRA_FILL_MAX_AVERAGE, pars.drop_tol, pars.fill_factor,
                                      kSmallPivotOfIluc);
    // Reached by MILDLT alone: prepare_kept_precon has by then refused unknown codes and returned
    // for QIRA_PRECON_NONE.
    default:
      return precon_mildlt_create_param(QIRA_DROP_INVERSE, pars.level_preorder, pars.max_levels, pars.min_level_size,
                                        QIRA_FILL_MAX_AVERAGE, QIRA_COMPENSATE_NONE, nullptr, pars.condest_strategy,
                                        QIRA_SMALL_PIVOT_DELAY, QIRA_PIVOT_2X2_TRIDIAGONAL, A->is_complex, pars.iparam,
                                        pars.dparam, pars.kappa, pars.fill_factor, pars.drop_tol,
                                        pars.schur_sparsify_tol, pars.small_pivot_tol, pars.pivot_2x2_tol);
  }
}

// Says whether the kept object takes the new values itself, rather than making way for a new one.
bool renew_settings(const qira_pars& pars, Phase phase) {
  if (pars.precon_type == QIRA_PRECON_MPS_DIAG) return phase == Phase::kFactorSolve;
  if (pars.precon_type != QIRA_PRECON_MILDLT) return false;
  set_mildlt_dropping(::precon, {pars.drop_tol, pars.fill_factor, pars.kappa, pars.schur_sparsify_tol});
  // The arrays of the earlier call may be gone.
  ::precon->iparam = pars.iparam;
  ::precon->dparam = pars.dparam;
  return true;
}

}  // namespace

Preparation prepare_kept_precon(const qira_pars& pars, smat* A, bool transposed, Phase phase) {
  const int kind = pars.precon_type;
  const bool is_stale = ::precon && !kept_precon_fits(kind, A, transposed);
  // is_stale is false also when nothing is kept, so a pure solve then goes on with a null
  // preconditioner, as it does for QIRA_PRECON_NONE.
  if (phase == Phase::kSolve && !is_stale) return Preparation::kKept;
  // A factorization needs an analysis of the same matrix shape to build on. The widened phase
  // stays local, so the caller still solves if it asked to.
  if (!analyses(phase) && (is_stale || !::precon)) phase = Phase::kAnalyseFactor;
  // Comes before the feasibility check, so a refused analysis leaves nothing kept.
  if (analyses(phase)) release_kept_precon();
  if (!is_feasible(kind, A)) return Preparation::kUnfeasible;
  if (kind == QIRA_PRECON_NONE) return Preparation::kKept;

  // An object that is still here fits the matrix. If it cannot take the new settings, it is freed
  // before its successor is stored.
  if (!::precon || !renew_settings(pars, phase)) {
    release_kept_precon();
    ::precon = create(pars, A);
    kept_for = {kind, A->m, type_code(A), transposed};
  }
  ::precon->integer[PRECON_SLOT_PHASE] = static_cast<int>(phase);
  // Runs for a renewed object too, so kBuilt also covers a refactorization, and run_phase reads
  // the inertia afresh.
  if (precon_setup(::precon, A)) return Preparation::kBuilt;
  // Otherwise a later pure solve would find an object that fits and use its failed factorization.
  release_kept_precon();
  return Preparation::kFailed;
}

// kept_for keeps its old contents, since it is read only after a test of the pointer, which
// discard must therefore leave null.
void release_kept_precon() { discard(::precon); }

void forget_kept_precon() {
  ::precon = nullptr;
  kept_for = {};
}

// The object is not tested for null: run_phase asks only after kBuilt, when one of this kind
// exists.
double kept_precon_bytes(int precon_type) {
  if (precon_type == QIRA_PRECON_ILDLT_BK) return precon_ildlt_bk_get_mem(::precon);
  return precon_type == QIRA_PRECON_ILDLT_PM ? precon_ildltpm_get_mem(::precon) : 0.0;
}

}  // namespace vost::toolkit
