// How the toolkit speaks and stops: assertions, the log, standard output, timers and exit statuses.
#pragma once

#include "support/thread_scope.h"
#include "vostrel/runtime.h"

// A precondition. It is part of the interface, so it is checked in every build. The records mix signed and unsigned
// sizes, none of them negative, and may be compared as they are.
#define TOOLKIT_ASSERT(condition) TOOLKIT_ASSERT_AS(condition, #condition)

// The same, for a condition that callers know by another wording.
#define TOOLKIT_ASSERT_AS(condition, text)                                               \
  do {                                                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsign-compare\""); \
    if (!(condition)) [[unlikely]]                                                       \
      ::vost::toolkit::fail_assertion(text, __FILE__, __LINE__, __func__);               \
    _Pragma("GCC diagnostic pop");                                                       \
  } while (false)

// Messages for the log, as for printf. The arguments of a message that is not printed are not evaluated.
#define TOOLKIT_ERROR(...) (::vost::toolkit::logs_statistics() ? _qira_print_error_msg(__VA_ARGS__) : void())
#define TOOLKIT_WARN(...) (::vost::toolkit::logs_statistics() ? _qira_print_warn_msg(__VA_ARGS__) : void())
#define TOOLKIT_STAT(...) (::vost::toolkit::logs_statistics() ? _qira_print_stat_msg(__VA_ARGS__) : void())
#define TOOLKIT_ITER(...) (::vost::toolkit::logs_details() ? _qira_print_iter_msg(__VA_ARGS__) : void())

// A debug message names its module. That is the `constexpr char kModule[] = "smat"` in scope, not the file's name.
#define TOOLKIT_DEBUG(format, ...)                                                                               \
  (::vost::toolkit::logs_details() ? _qira_print_debug_msg("[VOSTREL/ML]>> \tsrc/QIRA/corelib/%s: " format "\n", \
                                                           kModule __VA_OPT__(, ) __VA_ARGS__)                   \
                                   : void())

namespace vost::toolkit {

inline bool logs_statistics() { return _qira_debug_level >= 1; }
inline bool logs_details() { return _qira_debug_level >= 2; }

// A line of statistics that holds the prefix alone.
inline void log_blank_line() { TOOLKIT_STAT("%s", ""); }

// printf in the "C" locale, whatever the message level.
void print(const char* format, ...) QIRA_PRINTF_LIKE;

enum class ExitStatus { kUnavailable = 1, kNoPartition = 5, kOutOfMemory = 7, kNotImplemented = 7, kSolveFailed = 9 };

// What a stop throws while a ReturningStops lives.
struct Stopped {
  ExitStatus status;
};

// While one lives on the thread, a stop throws Stopped, exhausted memory std::bad_alloc, and an assertion or an abort
// Aborted, in place of ending the process, so that the iterative mode can return a code to the solver's caller.
using ReturningStops = ThreadScope<struct ReturningStopsTag>;

[[noreturn]] void stop(ExitStatus status);
// These log an error first.
[[noreturn]] void stop_with_error(ExitStatus status, const char* message);
[[noreturn]] void abort_with_error(const char* message);

// Cold, so that the compiler keeps a check's call out of the loop that it guards.
[[noreturn, gnu::cold]] void fail_assertion(const char* condition, const char* file, int line, const char* function);

// A check reports how many faults of a kind it found, and where the first was.
struct Faults {
  int count = 0;
  int first = 0;

  void add(int where) {
    if (count++ == 0) first = where;
  }
};

// Wall-clock time since its construction.
class Stopwatch {
 public:
  Stopwatch() { start_timing(&start_); }
  double seconds() const { return get_time_span(&start_); }

 private:
  timeval start_;
};

}  // namespace vost::toolkit
