// Opens and releases the handle, checks a call, has its steps run, and reports how it ended.
#include "interface/driver.h"

#include <omp.h>

#include <cstdlib>
#include <optional>

#include "interface/defaults.h"
#include "interface/diagonal_shortcut.h"
#include "interface/dumps.h"
#include "interface/error_report.h"
#include "interface/figures.h"
#include "interface/input_check.h"
#include "interface/job.h"
#include "interface/statistics.h"
#include "support/c_locale.h"
#include "support/text.h"

namespace vost {
namespace {

using enum Iparam;

// Of the threads of a caller's own region, only the first prints.
bool prints_statistics(const Call& call) { return call.verbose() && omp_get_thread_num() == 0; }

// There is nothing to free. A handle that has only met diagonal matrices does not even say so.
void release_fresh_handle(const Call& call) {
  if (call.iparam[kTranspose] == kShortcutMark) return;
  const int records = record_kilobytes(call.max_fac_store);
  write_memory_figures({.peak = records, .permanent = records}, call.iparam);
  if (prints_statistics(call)) print_release_summary(call.mtype, 0);
}

void release_factor(const Call& call, Basic& basic) {
  if (call.matrix_number < 1 || call.matrix_number > basic.kept.max_fac_store) {
    throw InputError(InputFault::kNothingToRelease);
  }
  if (call.matrix_number <= std::ssize(basic.factors)) basic.factors[call.matrix_number - 1] = Factor{};
  basic.memory = {};
  write_memory_figures(basic.memory, call.iparam);
}

// Forgets the previous analysis, with all that depends on it. The input check has written the built-in settings where
// the call asks for them.
void forget_analysis(const Call& call) { call.handle.release(); }

// The earlier phases of a diagonal matrix may have taken the shortcut, which leaves no analysis and no factor. Only
// a handle that is set up for partial solves or a Schur block is sure to have seen them.
Phase with_skipped_steps(const Call& call, const Basic& basic) {
  if (!has_steps(call.phase) || analyses(call.phase) || !has_entry_count_of_diagonal(call)) return call.phase;
  const bool has_seen_them = basic.analysis && (call.iparam[kPartialSolve] != 0 || decode_schur_size(call) > 0);
  if (has_seen_them) return call.phase;
  return solves(call.phase) ? Phase::kAnalyseFactorSolve : Phase::kAnalyseFactor;
}

// A diagonal matrix gets this far only when iparam(32) is neither of its two values. It is checked as the entry's
// shortcut checks it, so that a factorization of a singular one does not succeed here either.
void solve_diagonal(const Call& call) {
  leave_shortcut_mark(call);
  if (const int code = run_diagonal_shortcut(call)) throw refusal_of_row(call, code);
}

// Leaves `job` empty unless the call passes the input check and needs more than the shortcut.
void run(const Call& call, std::optional<Job>& job) {
  const double start_time = wall_time();
  if (call.phase == Phase::kReleaseFactor) return release_factor(call, *call.handle.basic());
  if (analyses(call.phase)) forget_analysis(call);

  Basic& basic = call.handle.open();
  for (StageTime& stage : basic.times.stages) stage.ran = false;
  // The dump serves to reproduce a call, so a refused one writes it too; only the shortcut's calls write none.
  try {
    accept_checked_call(call, basic);
  } catch (const Failure&) {
    dump_input(call);
    throw;
  }
  if (!call.shortcut_declined && suits_shortcut(call)) return solve_diagonal(call);
  dump_input(call);
  const Phase phase = with_skipped_steps(call, basic);
  if (phase != call.phase) check_arrays_of_steps(call, phase);
  if (analyses(phase)) {
    auto defect = check_for_analysis(call.type(), call.matrix(), basic.ledger, call.known_rows);
    if (defect) throw InputError(InputFault::kStructure, std::move(defect));
  }
  run_steps(job.emplace(Job{call, basic, decode(call), phase, start_time}));
}

// Returns the code that the caller gets.
ErrorCode report_failure(const Call& call, const Outcome& outcome) {
  if (Basic* basic = call.handle.basic(); basic && outcome.error == ErrorCode::kMemory) {
    if (!basic->analysis) measure_analysis_memory(*basic);
    write_memory_figures(basic->memory, call.iparam);
  }
  if (call.verbose()) print_error_report(outcome, call);
  const bool unclassified = outcome.error == ErrorCode::kInput && (!call.verbose() || outcome.detail < 0);
  return unclassified ? ErrorCode::kInternal : outcome.error;
}

void report_statistics(const Call& call, const std::optional<Job>& job, ErrorCode error) {
  const Basic* basic = call.handle.basic();
  if (!prints_statistics(call) || !basic || call.phase < Phase::kReleaseFactor) return;
  if (job) return print_statistics(*job);
  const bool refused = error != ErrorCode::kNone;
  if (call.phase == Phase::kReleaseFactor)
    return print_release_summary(basic->kept.mtype, refused ? 0 : call.matrix_number);
  // A refused call has set no message level, so that of the last accepted one holds.
  if (refused && basic->kept.verbose) print_release_summary(basic->kept.mtype, 0);
}

ErrorCode run_and_report(const Call& call) {
  std::optional<Job> job;
  ErrorCode error = ErrorCode::kNone;
  try {
    run(call, job);
  } catch (...) {
    const bool analysed = job && job->basic.analysis;
    error = report_failure(call, current_failure(analysed ? Block::kNumericWork : Block::kAnalysisWork));
  }
  call.handle.publish();
  report_statistics(call, job, error);
  dump_solution(call);
  return error;
}

// Below 0, before the call takes any road, so that the handle stays as it was: one would be taken for a release. The
// driver of the direct solver refuses those above 0 as the input check found, with its statistics; the iterative mode
// has no statistics.
bool refuses_phase(const Call& call) {
  const CallCheck& checked = found(call);
  const Road road = call.iparam[kIterativeMode] == 1 ? Road::kIterative : Road::kDirect;
  const std::optional<InputError>& refusal = checked.refusal(road);
  const bool of_phase = refusal && refusal->detail == static_cast<int>(InputFault::kPhaseRange);
  return of_phase && (call.phase < Phase::kReleaseFactor || road == Road::kIterative);
}

// An input error, as the driver reports one: -1, or -7 at message level 0.
int refuse_phase(const Call& call) {
  if (!call.verbose()) return static_cast<int>(ErrorCode::kInternal);
  print_error_report({.error = ErrorCode::kInput, .detail = static_cast<int>(InputFault::kPhaseRange)}, call);
  return static_cast<int>(ErrorCode::kInput);
}

}  // namespace

int serve_call(const Call& call) {
  const CLocale locale;
  if (refuses_phase(call)) return refuse_phase(call);
  if (call.phase == Phase::kInvert || call.iparam[kIterativeMode] == 1) {
    dump_input(call);
    return call.phase == Phase::kInvert ? invert_selected(call) : run_iterative_mode(call);
  }
  if (!call.handle.basic() && call.phase <= Phase::kReleaseFactor) {
    release_fresh_handle(call);
  } else if (call.phase == Phase::kReleaseAll) {
    call.handle.release();
  } else {
    return static_cast<int>(run_and_report(call));
  }
  return 0;
}

}  // namespace vost
