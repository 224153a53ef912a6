// What ILDLT_STPIV, ILDLT_COLPIV and ILDLT_WSPIV have in common: their object, the operations on their factor record,
// and most of their messages.
#pragma once

#include "toolkit/precon/delayed_elimination.h"
#include "toolkit/precon/precons.h"

namespace vost::toolkit {

// ---- The object ----

constexpr Precon pivoting_class_record(std::string_view name, PreconOperations operations) {
  constexpr PivotOptions kDefault{
      .drop_tol = 0.001, .fill_factor = 10.0, .small_pivot_tol = 1e-8, .pivot_2x2_tol = 0.1};
  operations.apply_trans = operations.apply;
  return class_record(
      name, operations, {kDefault.drop_tol, kDefault.fill_factor, kDefault.small_pivot_tol, kDefault.pivot_2x2_tol},
      {kDefault.drop_style, kDefault.max_fill_strat, kDefault.small_pivot_mode, kDefault.pivot_2x2_mode});
}

inline ildlt_stpiv_info* record_of(const Precon* P) { return state_of<ildlt_stpiv_info>(P); }

// The arguments of a create_param, in their order.
struct PivotParameters {
  int drop_style;
  int small_pivot_mode;
  int pivot_2x2_mode;
  int max_fill_strat;
  int compens_mode;
  vec* compens_target;
  perm* order;
  double drop_tol;
  double small_pivot_tol;
  double pivot_2x2_tol;
  double fill_factor;
};

Precon* new_pivoting_object(const Precon& kind);
Precon* new_pivoting_object(const Precon& kind, const PivotParameters& parameters);
// Without Schur mode or a bound kappa.
PivotOptions options_of(const Precon* P);
// Writes the entries of L into their slot, and returns the result of a setup that succeeded.
int report_factor_size(Precon* P);
vec* apply_factor(vec* x, Precon* P, vec* b);
void free_pivoting_object(Precon* P);

// ---- The record ----

inline LdltFactor factor_of(const ildlt_stpiv_info* F) { return {F->L, F->D, F->E, F->pivot_2x2}; }

void solve_lower(const ildlt_stpiv_info* F, vec* y, const vec* b, const perm* p);
vec* solve_upper(const ildlt_stpiv_info* F, vec* x, const vec* y, const perm* p);
// Leaves the first nf positions in F, and moves the rest into the new matrices V and S.
void split_factor(ildlt_stpiv_info* F, Index nf, smat** V, smat** S);
// Without the record itself.
double factor_bytes(const ildlt_stpiv_info* F);
void free_record(ildlt_stpiv_info* F);

// The last field that ILDLT_COLPIV and ILDLT_WSPIV use ends here.
inline constexpr double kShortRecordBytes = offsetof(ildlt_stpiv_info, n_pos);

// ---- Messages ----

struct PivotingKind {
  const char* name;     // after "ILDLT_"
  const char* module;   // of its debug messages
  int second_2x2_mode;  // the one it accepts beside the tridiagonal test
  // Where the wording differs.
  const char* eigen_target = "eigen";
  const char* delayed = "Delayed";
  bool lists_delayed_pairs = true;
};

// Logs the options, and ends the process on one that is not supported. The first does so for dropping and small pivots.
void announce_dropping(const char* module, const PivotOptions& options, const smat* A);
void announce(const PivotingKind& kind, const PivotOptions& options, const smat* A);

// The blocks of the closing statistics, in the order in which they appear.
void log_factor_and_pairs(const PivotingKind& kind, const PivotCounts& counts, const smat* L, const smat* A,
                          double seconds);
void log_small_pivots(const PivotingKind& kind, const PivotCounts& counts);
void log_dropping(const DropCounts& drops, const smat* L);
void log_inverse_norm(double estimate);
void log_schur_size(const ildlt_stpiv_info& F);

// L->nnz may count a spare slot.
inline Index stored_entries(const smat* L) { return L->ia[L->m]; }

}  // namespace vost::toolkit
