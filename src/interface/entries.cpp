// The exported solver, its initialisation, and the small entries that hosts look for.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "interface/call.h"
#include "interface/defaults.h"
#include "interface/diagonal_shortcut.h"
#include "interface/driver.h"
#include "interface/error_report.h"
#include "interface/input_check.h"
#include "support/blas_threads.h"
#include "support/spellings.h"
#include "support/text.h"
#include "toolkit/bridge/kept_precon.h"
#include "vostrel.h"
#include "vostrel/runtime.h"

namespace vost {
namespace {

using enum Iparam;

constexpr int kVersionNumber = 720000;
constexpr int kIdentityAnswer = 18;
constexpr int kIdentityMark = 23;

// A call that releases need not give the arguments that it does not use.
int value_of(const int* argument) { return argument ? *argument : 0; }

// The road of a call that its input check has read.
int answer_checked(const Call& call) {
  // Without rows, the arrays would pass for an empty diagonal matrix: every road refuses that.
  if (call.n < 1) return serve_call(call);
  // A call that the check refuses is left to the driver, which reports it. The driver does not decide again.
  if (call.iparam[kIterativeMode] == 0 && has_steps(call.phase) && has_entry_count_of_diagonal(call)) {
    const ShortcutDecision decision = decide_shortcut(call);
    if (decision.suits) return take_shortcut(call);
    Call declined = call;
    declined.shortcut_declined = true;
    declined.known_rows = decision.rows;
    return serve_call(declined);
  }
  const bool has_values = call.a && call.ja;
  if (call.phase == Phase::kInvert && is_matrix_type(call.mtype) && has_entry_count_of_diagonal(call) && has_values) {
    // iparam(36) says what becomes of a factor, which a diagonal matrix has not; one outside its range is refused
    // on every road.
    if (const std::optional<InputError>& refusal = found(call).refusal(Road::kInversion)) {
      return refuse_as_found(call, *refusal);
    }
    return invert_by_shortcut(call);
  }
  return serve_call(call);
}

int answer(const Call& call) {
  if (call.phase == Phase::kVersion) return kVersionNumber;
  if (call.phase == Phase::kIdentify) {
    call.iparam[kOwnSettings] = kIdentityMark;
    return kIdentityAnswer;
  }
  const CallCheck checked = check_call(call);
  Call read = call;
  read.checked = &checked;
  return answer_checked(read);
}

// The arguments without which a call cannot even be read, and the parameters of the iterative mode; nullptr if none
// is missing. The version needs neither handle nor iparam, and the identification no handle.
const char* missing_argument(const void* handle, const int* phase, int* iparam, const double* dparam,
                             const int* error_num) {
  if (!error_num) return "error_num is null, and every call needs it";
  if (!phase) return "phase is null, and every call needs it";
  if (*phase == static_cast<int>(Phase::kVersion)) return nullptr;
  if (!iparam) return "iparam is null, and every call needs it";
  if (!handle && *phase != static_cast<int>(Phase::kIdentify)) return "handle is null, and every call needs it";
  // A release reads no parameter of the iterative mode.
  const bool iterates = IntegerParameters(iparam)[kIterativeMode] == 1 && *phase > 0;
  return iterates && !dparam ? "dparam is null, and the iterative mode of iparam(32) = 1 needs it" : nullptr;
}

// The iterative mode has one state for the whole process, so it serves one call at a time, whatever the handle.
void* iterative_mode_in_use = nullptr;

// Whether this thread's call holds the iterative mode, so that a fork can tell whose the claim was.
thread_local bool holds_iterative_mode = false;

// A forked child has only the thread that forked. A claim on the iterative mode that another thread of the parent held
// belongs to a call that does not go on in the child, so the child frees the claim: else no call of the child could
// ever take the mode, nor release a handle through it. That call may have been halfway through the kept
// preconditioner, which the child therefore forgets without freeing it. A claim of the forking thread's own call, a
// callback inside the mode that forks, stays with that call.
void free_claim_of_vanished_call() {
  if (holds_iterative_mode || !std::atomic_ref(iterative_mode_in_use).load(std::memory_order_relaxed)) return;
  toolkit::forget_kept_precon();
  std::atomic_ref(iterative_mode_in_use).store(nullptr, std::memory_order_relaxed);
}

[[maybe_unused]] const int kForkWatched = pthread_atfork(nullptr, nullptr, free_claim_of_vanished_call);

// Marks the thread as the holder of the iterative mode while its claim lasts.
class ModeHolder {
 public:
  explicit ModeHolder(bool holds) : holds_(holds) { holds_iterative_mode = holds_iterative_mode || holds; }
  ~ModeHolder() {
    if (holds_) holds_iterative_mode = false;
  }
  ModeHolder(const ModeHolder&) = delete;
  ModeHolder& operator=(const ModeHolder&) = delete;

 private:
  bool holds_;
};

// The version and the identification only answer.
bool works(Phase phase) { return phase != Phase::kVersion && phase != Phase::kIdentify; }

bool takes_iterative_road(const Call& call) { return call.iparam[kIterativeMode] == 1 && call.phase != Phase::kInvert; }

// What a call that finds its handle or the iterative mode in use answers, with a second line if any. It touches
// nothing else.
int refuse_meeting(const Call& call, const char* line, const char* advice = nullptr) {
  if (call.verbose()) print_error_line("[VOSTREL] *** error vostrel: %s", line);
  if (call.verbose() && advice) print_error_line("[VOSTREL] *** error vostrel: %s", advice);
  return static_cast<int>(ErrorCode::kInput);
}

// A handle that no call holds looks held where it was never cleared, or where it is a copy of one that was.
constexpr char kHandleOrigin[] = "a handle comes from vostrelinit and must not be copied";

// Below this many entries of A, times the right-hand sides of a solve, the blocks of a call are not much larger than
// a thread's stack, and most such calls open no region: to start a team for them would only cost.
constexpr Offset kWorkForATeam = Offset{1} << 14;

// The caller's rows are checked later, so a count that is not one only leaves the team to the regions.
bool is_worth_a_team(const Call& call) {
  if (call.n <= 0 || !call.ia) return false;
  const Offset entries = call.ia[call.n] - 1;
  return entries * (solves(call.phase) ? std::max(call.nb, 1) : 1) >= kWorkForATeam;
}

// Holds the handle, and the iterative mode if the call takes it, and opens the team; or refuses. The call's large
// blocks come after the team: see prepare_team().
int claim_and_answer(const Call& call) {
  if (!works(call.phase)) return answer(call);
  const Claim on_handle(call.handle.in_use_word());
  if (on_handle.refused()) {
    return refuse_meeting(call, "the handle is in use by another call; a handle serves one call at a time",
                          kHandleOrigin);
  }
  const bool iterates = takes_iterative_road(call);
  const Claim on_mode(iterates ? &iterative_mode_in_use : nullptr);
  if (on_mode.refused()) {
    return refuse_meeting(call,
                          "the iterative mode is in use by another call; it has one state for the whole process, "
                          "and serves one call at a time");
  }
  const ModeHolder holder(iterates);
  if (!has_steps(call.phase) && call.phase != Phase::kInvert) return answer(call);
  Call prepared = call;
  prepared.startable_threads = prepare_team(call.threads(), is_worth_a_team(call));
  return answer(prepared);
}

bool chooses_iterative_mode(int solver, MatrixType type) {
  return (solver == 1 || solver == 11) && type_row(type).iterative_defaults;
}

}  // namespace
}  // namespace vost

using namespace vost;

extern "C" {

void vostrel_f(void* handle, const int* max_fac_store, const int* matrix_number, const int* mtype, const int* phase,
               const int* neqns, void* a, int* ia, int* ja, int* perm, const int* nb, int* iparam,
               const int* message_level, void* b, void* x, int* error_num, double* dparam) {
  if (const char* fault = missing_argument(handle, phase, iparam, dparam, error_num)) {
    const int code = refuse_unreadable_call(fault, value_of(message_level));
    if (error_num) *error_num = code;
    return;
  }
  const Call call{.handle = Handle(handle),
                  .max_fac_store = value_of(max_fac_store),
                  .matrix_number = value_of(matrix_number),
                  .mtype = value_of(mtype),
                  .phase = static_cast<Phase>(*phase),
                  .n = value_of(neqns),
                  .a = a,
                  .ia = ia,
                  .ja = ja,
                  .perm = perm,
                  .nb = value_of(nb),
                  .iparam = IntegerParameters(iparam),
                  .message_level = value_of(message_level),
                  .b = b,
                  .x = x,
                  .dparam = RealParameters(dparam)};
  try {
    *error_num = claim_and_answer(call);
  } catch (...) {
    *error_num = static_cast<int>(current_failure(Block::kNumericWork).error);
  }
}

void vostrelinit_f(void* handle, const int* mtype, const int* solver, int* iparam, double* dparam, int* error_num) {
  const auto type = static_cast<MatrixType>(*mtype);
  *error_num = 0;
  Handle(handle).clear();
  write_initial_parameters(type, IntegerParameters(iparam));
  if (!chooses_iterative_mode(*solver, type)) return;
  write_iterative_parameters(IntegerParameters(iparam), RealParameters(dparam));
  qira_log_init();
}

int vostrel_exist_parallel_f() { return 0; }
int vostrel_ipopt_newinterface_f() { return 0; }

// Without the variable, the team that a region would get.
void get_proc_vostrel(int* count) {
  const char* setting = std::getenv("OMP_NUM_THREADS");
  *count = setting ? std::atoi(setting) : default_team_size();
  std::printf("Using %d CPUS for the factorization \n ", *count);
}

}  // extern "C"

VOSTREL_TWELVE_SPELLINGS(vostrel, VOSTREL, vostrel_f);
VOSTREL_TWELVE_SPELLINGS(vostrelinit, VOSTRELINIT, vostrelinit_f);
VOSTREL_FOUR_SPELLINGS(vostrel_exist_parallel, VOSTREL_EXIST_PARALLEL, vostrel_exist_parallel_f);
VOSTREL_FOUR_SPELLINGS(vostrel_ipopt_newinterface, VOSTREL_IPOPT_NEWINTERFACE, vostrel_ipopt_newinterface_f);
