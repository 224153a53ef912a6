// MILDLT: each level keeps the pivots that are safe, and hands the Schur complement of the others to the next.
#include "toolkit/multilevel/precon_mildlt.h"

#include <cinttypes>

#include "toolkit/precon/ildlt_record.h"
#include "toolkit/precon/object_state.h"
#include "toolkit/precon/solver_block.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/condest.h"
#include "vostrel/matching.h"
#include "vostrel/precon_mildlt.h"
#include "vostrel/reorder.h"

namespace vost::toolkit {
namespace {

// Builds and applies an incomplete LDL^T preconditioner for symmetric matrices, level by level.
// Setup lets a LevelBuilder order, scale and factor the working matrix; the pivots it delays form
// a Schur complement, which becomes the next working matrix, and the last one goes to the direct
// solver. Apply walks the same levels down and back up in solve_level. Both share the level array
// in the object's state and the direct record in the object, so a setup that factors must come
// before an apply. The first level's order and the direct record are kept for a setup that only
// factors.
constexpr char kModule[] = "precon_mildlt";

// Places in P->integer. The class defaults below are listed by position, so renumbering the first
// three slots would move their values to other settings.
enum IntegerSlot {
  kDropStyle,
  kSmallPivotMode,
  kFillStrategy,
  kPivot2x2Mode,
  kPreordering,
  kMaxLevels,
  kMinLevelSize,
  kCompensation,
  kIsComplex = 64
};
// Places in P->real, of which the class defaults fill the first three by position. The estimator's
// strategy is a whole number kept as a double and cast back where it is used.
enum RealSlot {
  kDropTolerance,
  kSmallPivotTolerance,
  kFillFactor,
  kKappa,
  kSchurTolerance,
  kPivot2x2Tolerance,
  kCondestStrategy = 7
};

// A target is made from so many eigenvectors, of the largest eigenvalues.
constexpr int kEigenpairs = 5;

mildlt_info& info_of(const Precon* P) { return *state_of<mildlt_info>(P); }

// From a table that ends with a null pointer.
const char* name_in(const char* const* table, int index) {
  // Walking to the null entry bounds the search without a size: in a table of five names, index 7
  // or -1 matches no place and gives "unknown".
  for (int i = 0; table[i]; ++i) {
    if (i == index) return table[i];
  }
  return "unknown";
}

// Both go together: choose_order makes no scaling for the identity style, and an old one left
// behind would still be applied by scale and solve_level.
void release_order(mildlt_level& level) { discard(level.perm, level.scaling); }

// Leaves the first level's order, and the direct record, which is the object's. The levels past the count hold
// nothing but what a build that failed left there, which goes too.
void release_levels(mildlt_info& info) {
  info.n_levels = 0;
  for (mildlt_level& level : info.levels) {
    free_record(level.factor);
    discard(level.V, level.A);
    // The address tells level 0, whose order a setup that only factors uses again.
    if (&level != info.levels) release_order(level);
    // The direct pointer must be cleared too, since solve_level takes a level that has one for the
    // coarsest.
    level = {nullptr, nullptr, nullptr, 0, 0, level.perm, level.scaling, nullptr};
  }
}

void release_direct(Precon* P) {
  discard(P->direct.record);
  P->direct.block = nullptr;
}

// Allocates the permutation and, except for the identity style, a scaling. A null scaling means an
// unscaled level everywhere else.
void choose_order(mildlt_level& level, const smat* A, int style) {
  release_order(level);
  level.perm = perm_new(A->m);
  const bool uses_metis = style == QIRA_PREORDER_METIS_EQUILIBRATED || style == QIRA_PREORDER_METIS_MATCHED;
  const smat_ordering_fn ordering = uses_metis ? smat_reordering_metis : smat_reordering_amd;
  switch (style) {
    case QIRA_PREORDER_IDENTITY: return perm_ident(level.perm);
    case QIRA_PREORDER_METIS_EQUILIBRATED:
    case QIRA_PREORDER_AMD_EQUILIBRATED:
      ordering(A, level.perm);
      level.scaling = smat_equilibrate(A);
      return;
    case QIRA_PREORDER_METIS_MATCHED:
    case QIRA_PREORDER_AMD_MATCHED:
      level.scaling = vec_new(A->m);
      // The matching routine fills a scaling vector that must exist beforehand, whereas
      // smat_equilibrate returns its own. The bit vector is a temporary that lasts until the call
      // has returned.
      smat_symmetrize_combine_2x2_frr(A, level.perm, level.scaling, smat_unsym_reordering_mps, ordering,
                                      Owned<bitvec>(bitvec_new(A->m)));
      return;
    default: TOOLKIT_ERROR("Unknown reordering `%d'.", style); stop(ExitStatus::kUnavailable);
  }
}

// One run of a setup: build first, then report. It works on a copy of the matrix, because scaling,
// splitting and sparsifying change or replace it, and it sums pivot counts and determinant over
// the levels.
class LevelBuilder {
 public:
  // The phase is read once, here, so the object's phase slot must be final before construction.
  // The target is copied because the levels scale it and cut it down.
  LevelBuilder(Precon* P, const smat* A) : P_(P), info_(info_of(P)), phase_(phase_of(P)), A_(smat_copy(A)) {
    if (P->integer[kCompensation] != QIRA_COMPENSATE_NONE && info_.compens_target) {
      target_.reset(vec_copy(nullptr, info_.compens_target));
    }
  }

  void build() {
    while (!is_last_level()) {
      log_blank_line();
      TOOLKIT_STAT("Factorizing level %d ...", info_.n_levels);
      mildlt_level& level = info_.levels[info_.n_levels];
      // Only the first level can still have an order.
      if (!level.perm || length(level.perm) != A_->m) choose_order(level, A_, P_->integer[kPreordering]);
      // Analysis alone stops after ordering the first level, as the next matrix would need a
      // factorization. The working matrix is still whole and unscaled, and goes to the direct
      // solver as level 0.
      if (phase_ == Phase::kAnalyse) break;
      scale(level);
      factorize(level);
      ++info_.n_levels;
      // No pivot was accepted, so the next matrix is as large as this one and another pass would
      // gain nothing. The level stays and hands everything on to the coarse solve.
      if (level.nf == 0) break;
    }
    // All pivots were accepted. The last level then has nc = 0 and solve_level descends no
    // further, so a direct record from an earlier analysis has no use.
    if (A_->m == 0) return release_direct(P_);
    factorize_coarse(info_.levels[info_.n_levels++]);
  }

  void report() {
    // Complex pivots count no eigenvalues, and the direct solver gives no determinant of a complex coarse level, so
    // the sum would be that of the scalings alone.
    if (P_->integer[kIsComplex]) log_determinant_ = 0.0;
    if (phase_ != Phase::kAnalyse) {
      log_blank_line();
      TOOLKIT_STAT("Total number of positive eig.:     %8d", positive_);
      TOOLKIT_STAT("Total number of negative eig.:     %8d", negative_);
      TOOLKIT_STAT("Log of determinate (MILDT)   :     %12.9e", log_determinant_);
      TOOLKIT_STAT("Total number of perturbed_pivot.:     %8d", perturbed_);
    }
    // After analysis alone these are the zeros the members started with, and they replace the
    // results of an earlier factorization.
    P_->integer[MILDLT_SLOT_POSITIVE] = positive_;
    P_->integer[MILDLT_SLOT_NEGATIVE] = negative_;
    P_->integer[MILDLT_SLOT_PERTURBED] = perturbed_;
    P_->real[MILDLT_SLOT_LOG_DET] = log_determinant_;
  }

 private:
  bool is_last_level() const {
    // The comparison is unsigned: a minimum size of -1 becomes the largest value, so that even the
    // first matrix goes straight to the direct solver.
    const bool is_small = static_cast<unsigned>(A_->m) <= static_cast<unsigned>(P_->integer[kMinLevelSize]);
    // The + 1 keeps a place for the coarse level. With a limit of 3, levels 0 and 1 are factored
    // incompletely, and at n_levels = 2 the loop ends with level 2 as the coarse one.
    return is_small || info_.n_levels + 1 >= std::min<int>(P_->integer[kMaxLevels], MILDLT_MAX_LEVELS);
  }

  void scale(const mildlt_level& level) {
    if (P_->integer[kCompensation] == QIRA_COMPENSATE_EIGENVECTOR) smat_eigenvalues(A_, kEigenpairs, "LM");
    if (!level.scaling) return;
    smat_scale(A_, level.scaling, level.scaling);
    // det(SAS) is det(A) times the squares of the scale factors, which are taken out again here. A
    // factor of 0.5 adds -2 log 0.5 = 1.386.
    for (const double s : values(level.scaling)) log_determinant_ -= 2 * std::log(std::abs(s));
    // The scaled matrix SAS acts on S^-1 t as A acts on t, up to the scaling of the result.
    if (target_) vec_scale_vec_recip(target_, level.scaling);
  }

  // Replaces the working matrix by the next level's.
  void factorize(mildlt_level& level) {
    const int* const integer = P_->integer;
    const double* const real = P_->real;
    ildlt_stpiv_info* const F = level.factor = allocate_zeroed<ildlt_stpiv_info>();
    // The factor only borrows the permutation. After the factorization, level.perm puts the
    // accepted pivots first and the delayed ones last.
    F->perm = level.perm;
    precon_ildlt_stpiv_factorize(F, integer[kDropStyle], integer[kFillStrategy], integer[kSmallPivotMode],
                                 integer[kPivot2x2Mode], integer[kCompensation], target_,
                                 static_cast<int>(real[kCondestStrategy]), /*schur_mode=*/1, A_, real[kDropTolerance],
                                 real[kFillFactor], real[kSmallPivotTolerance], real[kPivot2x2Tolerance], real[kKappa]);
    log_blank_line();
    // With 1000 rows and 120 delayed pivots, nc = 120 and nf = 880.
    level.nc = std::exchange(F->n_delayed, 0);
    level.nf = A_->m - level.nc;
    // Counts and logarithms can be added up over the levels, because det(A) = det(D) det(S), and
    // the signs of the pivots split between D and S in the same way.
    positive_ += F->n_pos;
    negative_ += F->n_neg;
    log_determinant_ += F->log_det;

    // Gives the permutation back, so that the level is its one owner when the factor is released.
    F->perm = nullptr;
    // The scaled matrix has served its purpose and must go before the split puts the Schur
    // complement into the same holder.
    A_.reset();
    precon_ildlt_stpiv_fc_split(F, level.nf, &level.V, Out(A_));
    // With the sign in V, both coupling steps of solve_level are additions.
    smat_scale_scalar(level.V, -1.0);
    if (level.nc > 0) sparsify(level);
  }

  void sparsify(const mildlt_level& level) {
    if (!target_) return smat_filter(A_, P_->real[kSchurTolerance]);
    // In the level's order, the delayed unknowns are the last nc entries of the target: with nf =
    // 880 and nc = 120, entries 880 to 999.
    const vec delayed = segment(vec_permute(target_, level.perm), level.nf, level.nc);
    // `delayed` is a view into the old target, so the copy has to be finished before reset
    // releases that storage.
    target_.reset(vec_copy(nullptr, &delayed));
    smat_sparsify_compens_sym(A_, target_, P_->real[kSchurTolerance]);
  }

  void factorize_coarse(mildlt_level& level) {
    log_blank_line();
    TOOLKIT_STAT("Factorizing coarse grid matrix ...");
    // The level takes over the matrix; summarize_levels reads the coarse order from it.
    level.A = A_.release();
    direct_analyze_vostrel(P_, level.A, P_->iparam, P_->dparam);
    direct_factorize_vostrel(P_, level.A, P_->iparam, P_->dparam);
    level.direct = P_->direct.record;
    if (phase_ == Phase::kAnalyse) return;
    const SolverBlock& block = SolverBlock::of(level.direct);
    positive_ += block[Iparam::kPositivePivots];
    negative_ += block[Iparam::kNegativePivots];
    // Set rather than added, since the incomplete levels contribute no perturbed pivots to this
    // count.
    perturbed_ = block[Iparam::kPerturbedPivots];
    log_determinant_ += block[Dparam::kLogDeterminant];
  }

  Precon* P_;
  mildlt_info& info_;
  Phase phase_;
  Owned<smat> A_;      // the matrix of the level to be built
  Owned<vec> target_;  // of its compensation
  Index positive_ = 0;
  Index negative_ = 0;
  Index perturbed_ = 0;
  double log_determinant_ = 0.0;
};

void log_options(const Precon* P) {
  TOOLKIT_DEBUG("  - max. # levels:      %d", P->integer[kMaxLevels]);
  TOOLKIT_DEBUG("  - min. level size:    %d", P->integer[kMinLevelSize]);
  TOOLKIT_DEBUG("  - level preordering:  %s", name_in(qira_preorder_style_names, P->integer[kPreordering]));
  TOOLKIT_DEBUG("  - max fill per col:   %.1f", P->real[kFillFactor]);
  TOOLKIT_DEBUG("  - drop thresh:        % .2e", P->real[kDropTolerance]);
  TOOLKIT_DEBUG("  - sparsify Schur:     % .2e", P->real[kSchurTolerance]);
  TOOLKIT_DEBUG("  - kappa:              %.2f", P->real[kKappa]);
  TOOLKIT_DEBUG("  - L^(-1) cond. est.:  %s",
                name_in(qira_condest_strat_names, static_cast<int>(P->real[kCondestStrategy])));
}

// Returns the entries of all levels.
Offset summarize_levels(const Precon* P, const smat* A) {
  if (phase_of(P) == Phase::kAnalyse) {
    TOOLKIT_STAT(" Level Summary (without incomplete factorization):");
    TOOLKIT_STAT(" =================================================");
  } else {
    TOOLKIT_STAT(" Level Summary:");
    TOOLKIT_STAT(" ==============");
  }
  Offset total = 0;
  for (Index j = 0; j < info_of(P).n_levels; ++j) {
    const mildlt_level& level = info_of(P).levels[j];
    // The coarse level never sets nf and nc, so its size comes from its matrix.
    const Index size = level.direct ? level.A->m : static_cast<Index>(level.nf + level.nc);
    // Widening the first term makes the sum of L and V an Offset sum, which two large counts could
    // otherwise overflow.
    const Offset fill =
        level.direct ? SolverBlock::of(level.direct).factor_entries() : Offset{level.factor->L->nnz} + level.V->nnz;
    TOOLKIT_STAT("  Level %d: %7d (%3.0f%%),  nnz(fact+V):%10" PRId64 " (%7.2f%%)", j, size, percent(size, A->m), fill,
                 percent(fill, A->nnz));
    total += fill;
  }
  TOOLKIT_STAT("                              tot. nnz.:%10" PRId64 " (%7.2f%%)", total, percent(total, A->nnz));
  return total;
}

// With w = L^-1 y1:  x2 = S^-1 (y2 + V^T w),  x1 = L^-T (D^-1 w + V x2).  x may be b.
void solve_level(mildlt_level* level, vec* x, vec* b) {
  if (level->direct) {
    direct_solve(level->direct, x, b);
    return;
  }
  TOOLKIT_ASSERT(level->factor && level->nf + level->nc == b->n);
  const LdltFactor factor = factor_of(level->factor);
  // The work vectors belong to the level's factor. The recursion may use them, as each level has
  // its own, but two solves on one object must not overlap.
  vec* const y = level->factor->work_w;
  vec y1 = segment(y, 0, level->nf);
  vec y2 = segment(y, level->nf, level->nc);
  // b is only read, and its scaled copy goes to work_z. As x is written at the very end, the two
  // may be the same vector.
  vec_copy_permute(y, level->scaling ? vec_copy_scale_vec(level->factor->work_z, b, level->scaling) : b, level->perm);

  factor.solve_lower(&y1);
  // Needs w before its division by D, so it must come before solve_diagonal. The next level reads
  // its right-hand side from y2 and leaves its answer there.
  if (level->nc > 0) solve_level(level + 1, smat_vecaddmul_trans(&y2, level->V, &y1), &y2);
  factor.solve_diagonal(&y1);
  if (level->nc > 0) smat_vecaddmul(&y1, level->V, &y2);
  factor.solve_upper(&y1);

  // Undoes the order first, because the scaling is stored in the level's natural order. S is
  // applied to b and to x, as A^-1 = S (SAS)^-1 S.
  vec_copy_permute_inverse(x, y, level->perm);
  if (level->scaling) vec_scale_vec(x, level->scaling);
}

}  // namespace

// Changes the settings alone; factors already built stay as they are until the next setup.
void set_mildlt_dropping(Precon* P, const MildltDropping& dropping) {
  P->real[kDropTolerance] = dropping.drop_tol;
  P->real[kFillFactor] = dropping.fill_factor;
  P->real[kKappa] = dropping.kappa;
  P->real[kSchurTolerance] = dropping.schur_sparsify_tol;
}

}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Phase;

// The place of a name is the number of its style, and the null entry ends the search in name_in.
const char* const qira_preorder_style_names[6] = {"Identity",
                                                  "Metis + Equilibration",
                                                  "AMD + Equilibration",
                                                  "Metis + 2x2 Matching + Scaling",
                                                  "AMD + 2x2 Matching + Scaling",
                                                  nullptr};

// The matrix is symmetric, so one function serves for both the plain and the transposed apply.
constinit const Precon mildlt_class = class_record("MILDLT",
                                                   {.apply = precon_mildlt_apply,
                                                    .apply_trans = precon_mildlt_apply,
                                                    .create = precon_mildlt_create,
                                                    .setup = precon_mildlt_setup,
                                                    .free = precon_mildlt_free},
                                                   {1e-4, 1e-4, 10.0}, {0, 0, QIRA_FILL_MAX_AVERAGE});

Precon* precon_mildlt_create() { return new_object_with_state<mildlt_info>(mildlt_class); }

// The target, iparam and dparam are kept as pointers and read during setup, so they must live
// until then. The setup replaces is_complex by the matrix's own flag.
Precon* precon_mildlt_create_param(int drop_style, int level_preordering, int max_levels, int min_level_size,
                                   int fill_strategy, int compensation, vec* compensation_target, int condest_strategy,
                                   int small_pivot_mode, int pivot_2x2_mode, int is_complex, int* iparam,
                                   double* dparam, double kappa, double fill_factor, double drop_tol,
                                   double schur_sparsify_tol, double small_pivot_tol, double pivot_2x2_tol) {
  Precon* const P = precon_mildlt_create();
  P->integer[kDropStyle] = drop_style;
  P->integer[kSmallPivotMode] = small_pivot_mode;
  P->integer[kFillStrategy] = fill_strategy;
  P->integer[kPivot2x2Mode] = pivot_2x2_mode;
  P->integer[kPreordering] = level_preordering;
  P->integer[kMaxLevels] = max_levels;
  P->integer[kMinLevelSize] = min_level_size;
  P->integer[kCompensation] = compensation;
  P->integer[kIsComplex] = is_complex;
  P->real[kSmallPivotTolerance] = small_pivot_tol;
  P->real[kPivot2x2Tolerance] = pivot_2x2_tol;
  P->real[kCondestStrategy] = condest_strategy;
  set_mildlt_dropping(P, {drop_tol, fill_factor, kappa, schur_sparsify_tol});
  P->iparam = iparam;
  P->dparam = dparam;
  info_of(P).compens_target = compensation_target;
  return P;
}

int precon_mildlt_setup(Precon* P, smat* A) {
  if (!can_set_up("MILDLT", A)) return 0;
  TOOLKIT_STAT("Setting up MILDL^T ML precon ...");
  P->integer[kIsComplex] = A->is_complex;
  TOOLKIT_ASSERT(A->sym);
  log_options(P);
  const Stopwatch stopwatch;
  TOOLKIT_STAT("  A->nnz  %d %d", A->nnz, A->sym);

  // The bridge reads the phase from the object too.
  int& phase = P->integer[PRECON_SLOT_PHASE];
  // A phase that neither analyses nor factors is treated as both for this call, and the caller's
  // value is put back at the end.
  const int given_phase = phase;
  if (!analyses(phase_of(P)) && !factors(phase_of(P))) phase = static_cast<int>(Phase::kAnalyseFactor);
  mildlt_info& info = info_of(P);
  release_levels(info);
  // A setup that only factors skips this, and so finds the earlier order and direct record in
  // place.
  if (analyses(phase_of(P))) {
    release_order(info.levels[0]);
    release_direct(P);
  }

  // Comes after the phase is settled and the old levels are gone, since the builder copies the
  // phase and appends from level 0.
  LevelBuilder builder(P, A);
  builder.build();
  TOOLKIT_STAT("MILDLT took %f secs (%d levels).", stopwatch.seconds(), info.n_levels);
  log_blank_line();
  P->integer[MILDLT_SLOT_FILL] = to_count(summarize_levels(P, A));
  builder.report();
  phase = given_phase;
  return 1;
}

vec* precon_mildlt_apply(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT(P && P->state);
  x = result_vector(x, b);
  if (b->n > 0) mildlt_solve_rec(0, x, info_of(P).levels, P->integer[kIsComplex], b);
  return x;
}

// Starts at any level of the array, and b must have that level's order. The flag is checked but
// does not change the path.
void mildlt_solve_rec(int level, vec* x, mildlt_level* levels, int is_complex, vec* b) {
  TOOLKIT_ASSERT(is_complex == 0 || is_complex == 1);
  solve_level(levels + level, x, b);
}

void precon_mildlt_free(Precon* P, int phase) {
  release_levels(info_of(P));
  release_direct(P);
  // A release for factoring alone ends here: the object and the first level's order remain for
  // another setup, which must run before the next solve.
  if (!analyses(Phase{phase}) && phase != kReleaseAll) return;
  release_order(info_of(P).levels[0]);
  std::free(P->state);
  std::free(P);
}

double precon_mildlt_get_mem(Precon* P) { return sizeof(mildlt_info) + info_of(P).n_levels * sizeof(mildlt_level); }
