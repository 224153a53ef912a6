// ICHOL and ILDLT: threshold dropping without pivoting or a fill limit. ICHOL's factor is ILDLT's L times sqrt(D).
#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/incomplete.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/sorted_columns.h"
#include "vostrel/precon_ildlt.h"

namespace vost::toolkit {
namespace {

// Computes an incomplete factor of a symmetric matrix column by column and solves with it. Both
// kinds share factorize(), which gathers a column, applies the updates of the earlier ones, drops
// small entries and divides by the pivot. ILDLT keeps L and D as they come, while ICHOL folds the
// square root of D into one matrix G and fails on a negative pivot. The result is stored in
// P->state, where the applies and free functions expect it, so setup must succeed before an apply.
constexpr int kDropStyle = 0;      // an integer slot
constexpr int kDropTolerance = 0;  // a real slot
constexpr double kDefaultDropTolerance = 0.0015;
constexpr double kSmallestPivot = 1e-15;

enum class Form { kCholesky, kLdlt };

// The start values are chosen so that the first column replaces them. The pivots recorded are
// those before any replacement by usable_pivot().
struct Statistics {
  double largest_drop_base = 0.0;
  double smallest_pivot = kLargestDouble;
  Index sign_changes = 0;

  void log() const {
    log_blank_line();
    TOOLKIT_STAT("Maximal dropping thresholds:  %e", largest_drop_base);
    TOOLKIT_STAT("Minimal diagonal value:       %e", smallest_pivot);
    TOOLKIT_STAT("Sign changes on diagonal:     %d", sign_changes);
  }
};

// A pivot below kSmallestPivot times A's size unit is replaced, so that the rule scales with A.
double usable_pivot(Form form, double d, double unit) {
  if (!is_small_pivot(d, kSmallestPivot, unit)) return d;
  return form == Form::kCholesky ? unit : raised_pivot(d, kSmallestPivot, unit);
}

// Returns no record if a Cholesky pivot is negative.
Owned<ldu> factorize(Form form, const Precon* P, const smat* A, Statistics& statistics) {
  TOOLKIT_ASSERT_AS(!A->is_complex, "is_complex == 0");
  const int style = P->integer[kDropStyle];
  if (style != QIRA_DROP_DIAGONAL && style != QIRA_DROP_INFINITY_NORM) TOOLKIT_ERROR("Unknown dropping style.");

  Owned<ldu> F(ldu_new());
  F->D = vec_new(A->m);
  SortedColumns L(A);
  SparseColumn<double> w(A->m);
  Dropper dropper(A->m);
  // Starts from the sign of A's first stored value, so a first pivot of the same sign is not
  // counted as a change. The test on nnz avoids reading an empty array.
  bool was_positive = A->nnz > 0 && A->a[0] > 0;
  const double unit = size_unit(A);
  for (Index k = 0; k < A->m; ++k) {
    gather_upper(w, A, k);
    // The updates need the pivots of the earlier columns, so each turn must store its D entry
    // before the next begins.
    L.apply_updates(w, k, F->D);
    const double d = w.pivot();
    // The negated comparison also catches NaN. A zero pivot passes, and usable_pivot() replaces it
    // later.
    if (form == Form::kCholesky && !(d >= 0)) {
      TOOLKIT_ERROR("Diagonal element negative:  %5d %e", k, d);
      return {};
    }
    const double base = drop_base(style, d, w);
    statistics.largest_drop_base = std::max(statistics.largest_drop_base, base);
    statistics.smallest_pivot = std::min(statistics.smallest_pivot, std::abs(d));
    // The exchange returns the previous sign while storing the current one: pivots 1, -2, 3 add
    // two changes.
    statistics.sign_changes += std::exchange(was_positive, d > 0) != (d > 0);
    F->D->v[k] = usable_pivot(form, d, unit);
    // Dropping compares the entries before their division by the pivot. With tolerance 0.0015 and
    // base 2, the threshold is 0.003. The scale uses the replaced pivot from D, so that L and D
    // belong together.
    L.append(k, dropper.select(w, P->real[kDropTolerance] * base, kNoFillLimit), w, 1 / F->D->v[k]);
  }
  F->L = L.finish();
  return F;
}

Precon* with_parameters(Precon* P, int drop_style, double drop_tol) {
  P->integer[kDropStyle] = drop_style;
  P->real[kDropTolerance] = drop_tol;
  return P;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Index;

TOOLKIT_DECLARE_IN_PHASE(precon_cholesky_free);
constinit const Precon cholesky_class = class_record("CHOLESKY",
                                                     {.apply = precon_cholesky_apply,
                                                      .apply_trans = precon_cholesky_apply,
                                                      .create = precon_cholesky_create,
                                                      .setup = precon_cholesky_setup,
                                                      .free = precon_cholesky_free_in_phase},
                                                     {kDefaultDropTolerance});

Precon* precon_cholesky_create() { return new_object(cholesky_class); }

Precon* precon_cholesky_create_param(int drop_style, double drop_tol) {
  return with_parameters(precon_cholesky_create(), drop_style, drop_tol);
}

int precon_cholesky_setup(Precon* P, smat* A) {
  if (!can_set_up("ICHOL", A)) return 0;
  TOOLKIT_STAT("Setting up ICHOL (%s dropping, %e) ...", drop_style_name(P->integer[kDropStyle]),
               P->real[kDropTolerance]);
  const Stopwatch stopwatch;
  if (!A->sym) TOOLKIT_WARN("Use Cholesky only with really symmetric matrices!");
  // Releasing the old factor first means that a failed setup leaves no outdated one behind, and
  // that the plain assignment to P->state below leaks nothing.
  replace_state<smat>(P, nullptr);
  Statistics statistics;
  const Owned<ldu> F = factorize(Form::kCholesky, P, A, statistics);
  if (!F) return 0;

  smat* const G = LdltFactor{F->L, F->D}.explicit_lower();
  // Row k of G holds column k of the lower factor, so scaling from the left multiplies that column
  // by the root of its pivot. For d = 4, the unit diagonal becomes 2 and an entry 0.5 becomes 1.
  // The roots exist because factorize() rejected negative pivots.
  smat_scale_left(G, vec_sqrt(F->D));
  P->state = G;
  TOOLKIT_STAT("[ICHOL finished.  nnz: %d, mat: %d  (%.2f%%).]", G->nnz, A->nnz, percent(G->nnz, A->nnz));
  TOOLKIT_STAT("ICHOL took %f secs.", stopwatch.seconds());
  statistics.log();
  return 1;
}

vec* precon_cholesky_apply(vec* x, Precon* P, vec* b) {
  x = result_vector(x, b);
  smat_fw_bw_solve_llt(state_of<smat>(P), x, b);
  return x;
}

void precon_cholesky_free(Precon* P) {
  replace_state<smat>(P, nullptr);
  std::free(P);
}

// Solves in place in x, which first receives b in its own order. Each row of G must start with its
// diagonal entry, as the divisions and from(1) rely on it. With rows (2, 1) and (3) and b = (4,
// 11), the forward pass gives (2, 3) and the backward pass (0.5, 1).
void smat_fw_bw_solve_llt(smat* G, vec* x, vec* b) {
  TOOLKIT_ASSERT(G && G->m == b->n && !b->is_complex);
  const auto z = values(permuted(x, b, nullptr));
  for (Index k = 0; k < G->m; ++k) {
    const double zk = z[k] /= G->a[G->ia[k]];
    // Once z[k] is final, its share is taken from all later unknowns, as row k of G is a column of
    // the lower factor.
    for (const auto [i, g] : row(G, k).from(1)) z[i] -= g * zk;
  }
  for (Index k = G->m - 1; k >= 0; --k) {
    // The transposed solve reads the same row as a dot product with the entries behind k, which
    // are already final.
    z[k] = (z[k] - dot_from_end(row(G, k).from(1), z.data())) / G->a[G->ia[k]];
  }
}

TOOLKIT_DECLARE_IN_PHASE(precon_ldlt_free);
constinit const Precon ldlt_class = class_record("LDLT",
                                                 {.apply = precon_ldlt_apply,
                                                  .apply_trans = precon_ldlt_apply,
                                                  .create = precon_ldlt_create,
                                                  .setup = precon_ldlt_setup,
                                                  .free = precon_ldlt_free_in_phase},
                                                 {kDefaultDropTolerance});

Precon* precon_ldlt_create() { return new_object(ldlt_class); }

Precon* precon_ldlt_create_param(int drop_style, double drop_tol) {
  return with_parameters(precon_ldlt_create(), drop_style, drop_tol);
}

int precon_ldlt_setup(Precon* P, smat* A) {
  if (!can_set_up("ILDLT", A)) return 0;
  TOOLKIT_STAT("Setting up incomplete LDL^T (%s dropping, %e) ...", drop_style_name(P->integer[kDropStyle]),
               P->real[kDropTolerance]);
  const Stopwatch stopwatch;
  if (!A->sym) TOOLKIT_ERROR(kNotSymmetricMessage);
  Statistics statistics;
  // The new factor is computed before the old one is replaced. This form has no path that returns
  // an empty record, so the state can be read right after.
  replace_state(P, factorize(Form::kLdlt, P, A, statistics).release());

  // The count covers L alone, without D.
  const Index entries = P->integer[PRECON_SLOT_NNZ] = state_of<ldu>(P)->L->nnz;
  TOOLKIT_STAT("[ILDLT finished.  nnz: %d, mat: %d  (%7.2f%%).]", entries, A->nnz, percent(entries, A->nnz));
  TOOLKIT_STAT("ILDLT took %f secs.", stopwatch.seconds());
  statistics.log();
  return 1;
}

vec* precon_ldlt_apply(vec* x, Precon* P, vec* b) {
  const ldu* const F = state_of<ldu>(P);
  TOOLKIT_ASSERT(F && F->L->m == b->n);
  return ldu_fw_bw_solve_ldlt(F, result_vector(x, b), b);
}

void precon_ldlt_free(Precon* P) {
  // Replacing the record with null releases it, which must happen while P still exists.
  replace_state<ldu>(P, nullptr);
  std::free(P);
}
