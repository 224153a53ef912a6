// The bridge: runs the phases of the library's own solver entry on a toolkit matrix.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/views.h"
#include "toolkit/precon/direct_solver.h"
#include "toolkit/precon/solver_block.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel.h"

namespace vost::toolkit {
namespace {

using enum Iparam;

// Runs the solver's phases in order: an analysis, then factorizations that reuse it while type and
// pattern stay the same, then solves, then a release. The block behind each record carries the
// state from one phase to the next: the solver's handles, the parameter arrays and the matrix in
// the solver's form. Parameters are loaded afresh before each factorization, from the defaults or
// from a caller's arrays, and results go back to those arrays. Errors end the call in
// require_success(), except in the iterative solve, which returns them.
constexpr char kModule[] = "solver_vostrel";

constexpr int kNoRefinement = -99;
constexpr int kCgsToSixDigits = -61;

// These would send the call back to the toolkit, need arguments that the bridge lacks, solve only in part, or make
// each solve an iteration whose failure ends the process.
constexpr Iparam kSwitchedOff[] = {kIterativeMode, kOverwrite,    kPermutation, kSplitSolve,
                                   kAcceleration,  kPartialSolve, kSchurSize,   kSelective};
// Written by the solver, so load_parameters() resets them before a call and return_outputs()
// copies them back after it. A caller can thus pass the same array to the analysis and the
// factorization without feeding old results in as settings.
constexpr Iparam kOutputs[] = {kRefinementSteps, kPerturbedPivots, kPeakMemory, kPermanentMemory,
                               kNumericMemory,   kFactorEntries,   kGflop,      kIterationOutcome,
                               kPositivePivots,  kNegativePivots};

// A caller's parameter arrays.
struct Caller {
  // An empty Caller, written {}, stands for the defaults.
  Caller(int* integers = nullptr, double* reals = nullptr) : iparam(integers), dparam(reals) {}

  // Arrays without this mark are neither read nor written, so such a caller gets the defaults and
  // sees no outputs.
  bool sets_parameters() const { return iparam.data() && iparam[kOwnSettings] == 1; }

  IntegerParameters iparam;
  RealParameters dparam;
};

enum class Listing { kNone, kParameters };

// The record comes first, so that its release takes the block with it if the block cannot be had.
Owned<direct_factorization> new_direct_record(smat* A) {
  TOOLKIT_ASSERT(A != NULL);
  Owned<direct_factorization> record(
      new_record(direct_factorization{.kind = "VOST_LU",
                                      .name = "VOSTREL",
                                      .A = A,
                                      .block = nullptr,
                                      .perm = nullptr,
                                      .solve = qira_vostrel_solve,
                                      .solve_multiple_rhs = qira_vostrel_solve_multiple_rhs,
                                      .free = qira_vostrel_free}));
  // The block is built in memory from allocate(), which is why qira_vostrel_free() pairs
  // destroy_at with free instead of using delete.
  record->block = new (allocate<SolverBlock>(1)) SolverBlock{};
  return record;
}

// Single gateway to the solver. The values come from record->A but the pattern from block.input,
// so both must describe the same matrix before a call. The analysis and the factorization leave b
// and x null.
int call_solver(const direct_factorization* record, Phase phase, int nrhs = 1, double* b = nullptr,
                double* x = nullptr) {
  SolverBlock& block = SolverBlock::of(record);
  SolverInput& input = block.input;
  const int one = 1;
  const int code = static_cast<int>(phase);
  const int n = input.order();
  // The matrix may be gone by the time of the release.
  double* const a = phase == Phase::kReleaseAll ? nullptr : input.values(record->A);
  int error = 0;
  // The iterative mode answers a lack of memory with a code of its own, also where it stops an ordering.
  std::optional<OrderingsReportMemory> reports_memory;
  if (ReturningStops::active()) reports_memory.emplace();
  vostrel(block.pt, &one, &one, &block.mtype, &code, &n, a, input.ia(), input.ja(),
          record->perm ? record->perm->p : nullptr, &nrhs, block.iparam, &block.msglvl, b, x, &error, block.dparam);
  return error;
}

// Logs the error before leaving, by std::bad_alloc or by stop(), so callers may treat what follows
// as the success path.
void require_success(int error, const char* stage) {
  if (error == 0) return;
  TOOLKIT_ERROR("VOSTREL error in %s: %d", stage, error);
  // The iterative mode returns a lack of memory as such.
  if (error == static_cast<int>(ErrorCode::kMemory) && ReturningStops::active()) throw std::bad_alloc();
  stop(ExitStatus::kSolveFailed);
}

// Can be called again at no cost: the flag is taken down and the handles are cleared, so a second
// call finds nothing to release. It must run before block.input is replaced, because the release
// still passes the old order and pattern.
void release_solver(direct_factorization* record) {
  SolverBlock& block = SolverBlock::of(record);
  // A failed analysis leaves a handle that holds its record too.
  const bool holds_anything = std::ranges::any_of(block.pt, [](const void* slot) { return slot != nullptr; });
  if (std::exchange(block.is_analysed, false) || holds_anything) call_solver(record, Phase::kReleaseAll);
  std::ranges::fill(block.pt, nullptr);
}

// Starts from the defaults even when the caller has settings, since this also sets the matrix type
// and leaves dparam filled if the caller gives only iparam. It overwrites the whole of iparam, so
// anything set in the block by other means has to be set again afterwards.
void load_parameters(SolverBlock& block, smat* A, Caller caller) {
  vostrel_set_default(A, block.iparam, block.dparam, &block.mtype);
  if (!caller.sets_parameters()) return;
  const int threads = block[kThreads];
  std::copy_n(caller.iparam.data(), kParameterCount, block.iparam);
  if (caller.dparam.data()) std::copy_n(caller.dparam.data(), kParameterCount, block.dparam);
  // The thread count is the one setting of the caller's that is ignored in favour of the
  // environment's.
  block[kThreads] = threads;
  for (const Iparam k : kSwitchedOff) block[k] = 0;
  for (const Iparam k : kOutputs) block[k] = 0;
  block[kFactorEntries] = block[kGflop] = -1;
  // The bridge factors after an analysis of its own, where a fresh scaling would end the process for other types.
  const bool rescales = block[kPivoting] == 2 || block[kPivoting] == 3;
  // For example, a caller's 3 becomes 1 for a type whose row does not rescale, while 0 and 1 pass
  // unchanged.
  if (rescales && !type_row(block.type()).rescales) block[kPivoting] = 1;
}

void return_outputs(const SolverBlock& block, Caller caller) {
  if (!caller.sets_parameters()) return;
  for (const Iparam k : kOutputs) caller.iparam[k] = block[k];
  if (!caller.dparam.data()) return;
  caller.dparam[Dparam::kLogDeterminant] = block[Dparam::kLogDeterminant];
  // The argument is handed back only to a caller who asked for the determinant, whereas the
  // logarithm above is copied in any case.
  if (caller.iparam[kDeterminant] == 1) {
    caller.dparam[Dparam::kDeterminantArgument] = block[Dparam::kDeterminantArgument];
  }
}

// With the parameters that the block holds.
void analyse(direct_factorization* record, smat* A, Caller caller) {
  SolverBlock& block = SolverBlock::of(record);
  // The record only borrows A. It is set before the call because call_solver() fetches the values
  // through it.
  record->A = A;
  block.input = SolverInput(A);
  const Stopwatch stopwatch;
  TOOLKIT_DEBUG("Calling VOSTREL ...");
  require_success(call_solver(record, Phase::kAnalyse), "analysis");
  // Set only after success. After a failure, release_solver() relies on the handles alone to tell
  // that there is something to free.
  block.is_analysed = true;
  return_outputs(block, caller);
  TOOLKIT_STAT("VOSTREL analysis  memory %d", block[kPeakMemory]);
  TOOLKIT_STAT("VOSTREL structure memory %d", block[kPermanentMemory]);
  TOOLKIT_STAT("VOSTREL factor    memory %d", block[kNumericMemory]);
  TOOLKIT_STAT("VOSTREL analysis took %f secs.", stopwatch.seconds());
}

// Leaves the record with an analysis of A's pattern, and with A's values.
void match_analysis(direct_factorization* record, smat* A, Caller caller) {
  SolverBlock& block = SolverBlock::of(record);
  SolverInput input(A);
  // The comparison is between the solver's forms of the patterns, so a matrix whose rows are
  // merely stored in another order keeps the analysis. The new input still has to replace the old
  // one, since it knows where each of A's entries goes and may hold its values.
  if (block.is_analysed && block.mtype == matrix_type_of(A) && input.has_pattern_of(block.input)) {
    record->A = A;
    block.input = std::move(input);
    return;
  }
  TOOLKIT_STAT("Analyse with VOSTREL ...");
  release_solver(record);
  load_parameters(block, A, caller);
  // Loading the parameters has just cleared this one. A permutation kept from the setup is used
  // again only if its length fits the new matrix.
  block[kPermutation] = record->perm && length(record->perm) == A->m;
  analyse(record, A, caller);
}

void announce_factorization(const SolverBlock& block) {
  switch (block.type()) {
    case MatrixType::kRealIndefinite: TOOLKIT_STAT("    - Using Vostrel  LDL^T  factorization."); break;
    case MatrixType::kComplexSymmetric: TOOLKIT_STAT("    - Using Vostrel is_complex LDL^T factorization."); break;
    default: return TOOLKIT_STAT("    - Using Vostrel  LU  factorization.");
  }
  constexpr const char* kNames[] = {"Diagonal", "Supernodal BK", "BK + Matching"};
  const int pivoting = block[kPivoting];
  // Only values with a name are reported: 1 prints "Supernodal BK", while 3 prints nothing.
  if (0 <= pivoting && pivoting < std::ssize(kNames)) TOOLKIT_STAT("    - Pivoting:  %s.", kNames[pivoting]);
}

// The solver divides by such a matrix without perturbing it.
void perturb_diagonal_matrix(SolverBlock& block, const smat* A) {
  // An empty row is given a diagonal entry by the input, so as many entries as rows means exactly
  // one in each, and a[i] below is the entry of row i.
  if (!block.input.has_one_entry_a_row()) return;
  // With the defaults this is 1e-8 for symmetric storage and 1e-13 otherwise.
  const double perturbation = std::pow(10.0, -block[kPerturbation]);
  with_scalar(A->is_complex, [&]<class T>(T) {
    // Unless the pattern was repaired, these are A's own values, so the replaced zeros remain in
    // the caller's matrix.
    T* const a = as<T>(block.input.values(A));
    for (Index i = 0; i < A->m; ++i) {
      if (a[i] != T{}) continue;
      a[i] = perturbation;
      if (A->is_complex) continue;
      TOOLKIT_STAT("Coarse Grid Diagonal Matrix is singularin row %i apply perturbation with %e", i, perturbation);
    }
  });
}

void list_parameters(const char* direction, const SolverBlock& block) {
  TOOLKIT_STAT(" ");
  for (int k = 0; k < kParameterCount; ++k) {
    // Printed counting from 1, while the text form of the parameters counts from 0: what "7:1"
    // sets is listed here as iparam[8].
    TOOLKIT_STAT("VOSTREL %s values iparam[%d] = %d", direction, k + 1, block.iparam[k]);
  }
  TOOLKIT_STAT(" ");
}

void log_factorization(const SolverBlock& block, double seconds) {
  log_blank_line();
  // The larger of the analysis peak and what the factors need: with 500 for the first and 300 +
  // 400 for the second, 700 is logged.
  TOOLKIT_STAT("   Peak memory usage:   %10d KByte",
               std::max(block[kPeakMemory], block[kPermanentMemory] + block[kNumericMemory]));
  // This is the raw report. A count beyond 32 bits shows as negative thousands, so -3000000 stands
  // for 3000000000, which factor_entries() would return.
  TOOLKIT_STAT("   #nnz L+U:            %10d", block[kFactorEntries]);
  log_blank_line();
  if (type_row(block.type()).inertia) {
    TOOLKIT_STAT("   Positive eigenvals:  %10d", block[kPositivePivots]);
    TOOLKIT_STAT("   Negative eigenvals:  %10d", block[kNegativePivots]);
    log_blank_line();
  }
  TOOLKIT_STAT("   Perturbed pivots:    %10d", block[kPerturbedPivots]);
  log_blank_line();
  TOOLKIT_STAT("VOSTREL factorization took %f secs.", seconds);
}

// The order matters: the analysis is matched first, since it may replace the parameters, and the
// settings for the numerical phase are loaded after it.
void factorize(direct_factorization* record, smat* A, Caller caller, Listing listing) {
  TOOLKIT_ASSERT(record != NULL && A != NULL);
  match_analysis(record, A, caller);
  TOOLKIT_STAT("Factorization with VOSTREL ...");
  SolverBlock& block = SolverBlock::of(record);
  // Loading would reset these three. The factorization has to run with the thread count of its
  // analysis, and the two counts are the analysis's results.
  const std::tuple from_analysis{block[kThreads], block[kFactorEntries], block[kGflop]};
  load_parameters(block, A, caller);
  std::tie(block[kThreads], block[kFactorEntries], block[kGflop]) = from_analysis;
  // Set after the load, which would otherwise clear the request.
  if (block.wants_log_det) {
    block[kDeterminant] = 1;
    block[Dparam::kLogDeterminant] = 0.0;
  }
  announce_factorization(block);

  const Stopwatch stopwatch;
  perturb_diagonal_matrix(block, A);
  if (listing == Listing::kParameters) list_parameters("input", block);
  require_success(call_solver(record, Phase::kFactor), "factorization");
  return_outputs(block, caller);
  log_factorization(block, stopwatch.seconds());
  if (listing == Listing::kParameters) list_parameters("output", block);

  const bool has_inertia = type_row(block.type()).inertia;
  // Types without inertia get zeros here, so that A keeps no counts from an earlier factorization.
  // For those types perturbed_pivots() still gives the number of perturbed pivots, as it reads the
  // block.
  A->num_pos_eig = has_inertia ? block[kPositivePivots] : 0;
  A->num_neg_eig = has_inertia ? block[kNegativePivots] : 0;
  A->num_perturbed = has_inertia ? block[kPerturbedPivots] : 0;
}

// Solves with one parameter changed for the call, through a buffer, since x may be b.
int solve_with(Iparam parameter, int value, direct_factorization* record, vec* sol, vec* rhs) {
  TOOLKIT_ASSERT(record != NULL && sol != NULL && rhs != NULL);
  TOOLKIT_ASSERT(sol->n == rhs->n);
  SolverBlock& block = SolverBlock::of(record);
  TOOLKIT_ASSERT(rhs->n == block.input.order() && rhs->is_complex == record->A->is_complex);
  block.solution.resize(doubles(rhs).size());
  // Put back right after the call, so the block's settings are unchanged for the next solve. The
  // solution is copied out even when the solver reports an error.
  const int saved = std::exchange(block[parameter], value);
  const int error = call_solver(record, Phase::kSolve, 1, rhs->v, block.solution.data());
  block[parameter] = saved;
  vec_copy_from(sol, block.solution.data());
  return error;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::IntegerParameters;
using vost::Phase;
using enum vost::Iparam;

// The text is applied last and so overrides both the defaults and the caller's arrays; "2:3,7:1"
// sets iparam[2] to 3 and iparam[7] to 1. It governs the analysis only, because a factorization
// loads its parameters anew, keeping just the thread count.
direct_factorization* qira_vostrel_analyse_iparam(smat* A, const char* text, int msglvl, int* iparam, double* dparam) {
  TOOLKIT_STAT("Analyse with VOSTREL ...");
  // A failed analysis stops the caller, here by an exception that the iterative mode catches; the record goes with it.
  Owned<direct_factorization> record = new_direct_record(A);
  SolverBlock& block = SolverBlock::of(record);
  load_parameters(block, A, {iparam, dparam});
  block.msglvl = msglvl;
  if (text) vostrel_set_custom_iparam(block.iparam, text);
  analyse(record, A, {iparam, dparam});
  return record.release();
}

direct_factorization* qira_vostrel_analyse(smat* A, int* iparam, double* dparam) {
  return qira_vostrel_analyse_iparam(A, nullptr, 0, iparam, dparam);
}

void qira_vostrel_analyse_iparam_2(direct_factorization** record, vostrel_block** block, smat* A, const char* text,
                                   int msglvl, int* iparam, double* dparam) {
  *record = qira_vostrel_analyse_iparam(A, text, msglvl, iparam, dparam);
  *block = (*record)->block;
}

int qira_vostrel_analyse_2(direct_factorization** record, vostrel_block** block, smat* A, int* iparam, double* dparam) {
  qira_vostrel_analyse_iparam_2(record, block, A, nullptr, 0, iparam, dparam);
  return 0;
}

// Prepares a record without analysing; qira_vostrel_analyse_fct() or the first factorization does
// that. Without a function for several right-hand sides, direct_solve_multiple_rhs() returns -1
// for such a record.
direct_factorization* qira_vostrel_setup(smat* A, perm* p) {
  Owned<direct_factorization> record = new_direct_record(A);
  record->solve_multiple_rhs = nullptr;
  load_parameters(SolverBlock::of(record), A, {});
  if (p) {
    TOOLKIT_ASSERT_AS(A->m == p->n, "A->m == perm->n");
    // The solver gets the inverse, counted from 1: p = {2, 0, 1} has the inverse {1, 2, 0} and is
    // stored as {2, 3, 1}. The copy belongs to the record, and p is left alone.
    record->perm = perm_copy_invert(nullptr, p);
    for (int& entry : entries(record->perm)) ++entry;
    SolverBlock::of(record)[kPermutation] = 1;
  }
  return record.release();
}

// Analyses anew with the parameters and the matrix type that the block already holds, so A must be
// of the type for which they were last loaded. Success is reported as 1, not 0.
int qira_vostrel_analyse_fct(direct_factorization* record, smat* A) {
  TOOLKIT_ASSERT(record != NULL && A != NULL);
  TOOLKIT_STAT("Analyse with VOSTREL ...");
  release_solver(record);
  const IntegerParameters iparam(record->block->iparam);
  iparam[kOverwrite] = 0;
  iparam[kFactorEntries] = -1;
  // A factorization since the setup has restored the defaults.
  iparam[kPermutation] = record->perm != nullptr;
  analyse(record, A, {});
  return 1;
}

int qira_vostrel_factorize(direct_factorization* record, smat* A, int* iparam, double* dparam) {
  factorize(record, A, {iparam, dparam}, Listing::kNone);
  return 0;
}

void qira_vostrel_factorize_2(direct_factorization** record, vostrel_block** block, smat* A, int* iparam,
                              double* dparam) {
  factorize(*record, A, {iparam, dparam}, Listing::kParameters);
  *block = (*record)->block;
}

int qira_vostrel_solve(direct_factorization* record, vec* x, vec* b) {
  require_success(solve_with(kRefinement, kNoRefinement, record, x, b), "solution");
  return 0;
}

// Works directly on the caller's arrays, without the buffer and the size checks of solve_with(),
// so x and b must be separate and hold nrhs vectors each. Refinement follows the block's setting
// here.
int qira_vostrel_solve_multiple_rhs(direct_factorization* record, int nrhs, double* x, double* b) {
  require_success(call_solver(record, Phase::kSolve, nrhs, b, x), "solution");
  return 0;
}

int qira_vostrel_solve_iterative(direct_factorization* record, vec* x, vec* b) {
  TOOLKIT_DEBUG("Solve with CGS and Vostrel preconditioner.");
  const Stopwatch stopwatch;
  // A's values may have changed since the factorization, whose factors then serve as the
  // preconditioner. A repaired input holds a copy that must be refreshed, while otherwise this
  // does nothing. The pattern must still be the analysed one.
  SolverBlock::of(record).input.load_values(record->A);
  const int error = solve_with(kAcceleration, kCgsToSixDigits, record, x, b);
  // Whatever solve_with() has put back, later solves run without acceleration.
  SolverBlock::of(record)[kAcceleration] = 0;
  TOOLKIT_STAT("VOSTREL solve took %f secs.", stopwatch.seconds());
  return error;
}

int qira_vostrel_fact_solve(smat* A, vec* x, int* iparam, double* dparam) {
  const Owned<direct_factorization> record(qira_vostrel_analyse(A, iparam, dparam));
  qira_vostrel_factorize(record, A, iparam, dparam);
  // x enters as the right-hand side and leaves as the solution, which the buffer in solve_with()
  // makes possible.
  return qira_vostrel_solve(record, x, x);
}

int vostrel_print_solv_stats(vostrel_block* block) {
  log_blank_line();
  const int steps = IntegerParameters(block->iparam)[kRefinementSteps];
  if (steps >= 1) TOOLKIT_STAT("   Iter. ref. steps:    %10d", steps);
  return 0;
}

void qira_vostrel_free(direct_factorization* record) {
  if (record->block) {
    // Comes first, since the release call still needs the block's handles and pattern as well as
    // the record's permutation.
    release_solver(record);
    SolverBlock* const block = &SolverBlock::of(record);
    std::destroy_at(block);
    std::free(block);
  }
  perm_free(record->perm);
  std::free(record);
}
