// The checks of options, and the messages, of the factorizations with delayed pivots.
#include "toolkit/precon/ildlt_record.h"

namespace vost::toolkit {
namespace {

// Logs the chosen options before a factorization and its statistics afterwards, and ends the
// process on a drop style or a 2x2 mode that cannot be used. Announcing goes from a heading
// through dropping and small pivots to the 2x2 test and the compensation, so the heading is out
// before a check can stop the run. The closing blocks only read the counts and the factor. Among
// the drop styles, the infinity norm is refused like an unknown number, but with a message of its
// own.
void require_drop_style(int style) {
  if (style == QIRA_DROP_DIAGONAL || style == QIRA_DROP_INVERSE) return;
  if (style != QIRA_DROP_INFINITY_NORM) stop_with_error(ExitStatus::kUnavailable, "Unknown dropping style.");
  TOOLKIT_ERROR("Dropping style `%d' not supported.", style);
  stop(ExitStatus::kUnavailable);
}

// Each kind takes the tridiagonal test and one further mode, its second_2x2_mode. The range check
// comes first, so that a number outside the enumeration is reported as unknown, and a mode that
// belongs to another kind as not supported. What gets past both tests is the kind's second mode,
// which is logged as dominance unless it is the column test.
void announce_2x2_mode(const PivotingKind& kind, const PivotOptions& options) {
  const char* const kModule = kind.module;
  const int mode = options.pivot_2x2_mode;
  if (mode < 0 || mode > QIRA_PIVOT_2X2_DOMINANCE) {
    TOOLKIT_ERROR("Unknown pivoting option: %d!", mode);
    stop(ExitStatus::kUnavailable);
  }
  if (mode == QIRA_PIVOT_2X2_TRIDIAGONAL) {
    TOOLKIT_DEBUG("  - Tri-diagonal 2x2 pivoting (%.2e) ", options.pivot_2x2_tol);
  } else if (mode != kind.second_2x2_mode) {
    stop_with_error(ExitStatus::kUnavailable, "Pivoting option not supported!");
  } else if (mode == QIRA_PIVOT_2X2_COLUMN) {
    TOOLKIT_DEBUG("  - Column 2x2 pivoting (%.2e) ", options.pivot_2x2_tol);
  } else {
    TOOLKIT_DEBUG("  - Maximum DOMINANCE 2x2 pivoting.");
  }
}

}  // namespace

void announce_dropping(const char* module, const PivotOptions& options, const smat* A) {
  // TOOLKIT_DEBUG picks up the module from a local of this name, so the variable has to stay
  // although nothing else here reads it.
  const char* const kModule = module;
  const int max_fill_strat = options.max_fill_strat;
  // The limit per column, which FillLimit offers to other factorizations, is not accepted here.
  TOOLKIT_ASSERT(max_fill_strat == QIRA_FILL_MAX_AVERAGE);
  // Only a warning: the run goes on, and the limit below then takes A->nnz as the entries of the
  // whole matrix.
  if (!A->sym) TOOLKIT_WARN(kNotSymmetricMessage);
  TOOLKIT_DEBUG("  - Determine max_fill on avg. row length (max: %d).", average_fill_limit(A, options.fill_factor));
  // Has to come before the next message, which would otherwise announce a style that is then
  // refused.
  require_drop_style(options.drop_style);
  TOOLKIT_DEBUG("  - Use %s dropping.", drop_style_name(options.drop_style));
  const double tolerance = options.small_pivot_tol;
  switch (options.small_pivot_mode) {
    case QIRA_SMALL_PIVOT_IGNORE: return TOOLKIT_DEBUG("  - Ignore small scalar pivots");
    case QIRA_SMALL_PIVOT_PERTURB: return TOOLKIT_DEBUG("  - Perturb scalar pivots smaller than %.2e ", tolerance);
    case QIRA_SMALL_PIVOT_DELAY: return TOOLKIT_DEBUG("  - Delay scalar pivots smaller than %.2e", tolerance);
  }
}

void announce(const PivotingKind& kind, const PivotOptions& options, const smat* A) {
  const char* const kModule = kind.module;
  TOOLKIT_STAT("Setting up incomplete LDL^T %s (drop: %4.1e, %4.1e;  1x1: %4.1e;  2x2: %4.1e) ...", kind.name,
               options.drop_tol, options.fill_factor, options.small_pivot_tol, options.pivot_2x2_tol);
  announce_dropping(kModule, options, A);
  announce_2x2_mode(kind, options);
  switch (options.compens_mode) {
    case QIRA_COMPENSATE_NONE: TOOLKIT_DEBUG("  - NO diagonal compensation."); break;
    case QIRA_COMPENSATE_TARGET: TOOLKIT_DEBUG("  - COMPENSATE diagonal for target vector."); break;
    case QIRA_COMPENSATE_EIGENVECTOR: TOOLKIT_DEBUG("  - COMPENSATE diagonal for %s target vector.", kind.eigen_target);
  }
  if (options.kappa > 0) TOOLKIT_DEBUG("  - Postponing for |L^(-1)(k,:)| > kappa (%.2e).", options.kappa);
}

void log_factor_and_pairs(const PivotingKind& kind, const PivotCounts& counts, const smat* L, const smat* A,
                          double seconds) {
  // Counts slots, so an entry below a 2x2 pivot counts twice, once for each of its columns, and D
  // is left out. With 1500 slots for 500 entries in A the line shows 300%.
  const Index used = stored_entries(L);
  TOOLKIT_STAT("[ILDLT_%s finished.  nnz(L): %d,  mat: %d  (%7.2f%%).]", kind.name, used, A->nnz,
               percent(used, A->nnz));
  TOOLKIT_STAT("ILDLT_%s took %f secs.", kind.name, seconds);
  log_blank_line();
  TOOLKIT_STAT("Number of 2x2 pivots:        %8d", counts.pairs);
  TOOLKIT_STAT("Perms for 2x2 pivoting:      %8d    (%6.2f%%)", counts.exchanges,
               percent(counts.exchanges, counts.pairs));
  log_blank_line();
}

void log_small_pivots(const PivotingKind& kind, const PivotCounts& counts) {
  TOOLKIT_STAT("Perturbed scalar pivots:     %8d    (first: %d)", counts.perturbed.count, counts.perturbed.first);
  TOOLKIT_STAT("%s scalar pivots:       %8d    (first: %d)", kind.delayed, counts.delayed.count, counts.delayed.first);
  if (kind.lists_delayed_pairs) TOOLKIT_STAT("Delayed  2x2   pivots:       %8d", counts.delayed_pairs);
  TOOLKIT_STAT("Bad delayed scalar pivots:   %8d    (smallest: %.2e)", counts.bad, counts.smallest_bad);
}

// Each share is taken of the dropped and the kept entries together: 300 dropped beside 700 stored
// gives 30%. The 2x1 entries have their own count of kept ones, since the row pointers of L do not
// tell them apart.
void log_dropping(const DropCounts& drops, const smat* L) {
  log_blank_line();
  log_share("Dropped 1x1 entries:         ", drops.dropped, drops.dropped + stored_entries(L));
  log_share("Dropped 2x1 entries:         ", drops.dropped_pairs, drops.dropped_pairs + drops.kept_pairs);
  log_blank_line();
  log_clipping(drops, stored_entries(L));
  log_blank_line();
}

void log_inverse_norm(double estimate) {
  TOOLKIT_STAT("Est. norm ||L^(-1)||:        %8.2e", estimate);
  log_blank_line();
}

// Needs L at its full order, so it has to run before split_factor shrinks L to the leading block.
// With 50 delayed positions of 1000 it shows 5%, but after the split it would divide by 950.
void log_schur_size(const ildlt_stpiv_info& F) {
  TOOLKIT_STAT("Size of SCHUR complement:    %8u    (%6.2f%%)", F.n_delayed, percent(F.n_delayed, F.L->m));
}

}  // namespace vost::toolkit
