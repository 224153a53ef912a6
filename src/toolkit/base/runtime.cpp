// Checked allocation, timing, the log and the ways in which the toolkit ends a process, or a call of the iterative
// mode.
#include "vostrel/runtime.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "support/c_locale.h"
#include "support/own_file.h"
#include "toolkit/base/aborted.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"

namespace vost::toolkit {
namespace {

constexpr char kLogPath[] = "./vostrel-ml.out";
constexpr char kAllocationFailed[] = "ERROR during memory allocation!";

[[noreturn]] void report_exhaustion(const char* line) {
  if (ReturningStops::active()) {
    TOOLKIT_ERROR("%s", line);
    throw std::bad_alloc();
  }
  std::puts(line);
  print_trace();
  stop(ExitStatus::kOutOfMemory);
}

// Asks for at least one byte, so that a null result always means failure.
template <class Obtain>
void* checked_block(std::size_t count, std::size_t size, const char* failure, Obtain obtain) {
  std::size_t bytes = 0;
  void* block = __builtin_mul_overflow(count, size, &bytes) ? nullptr : obtain(std::max<std::size_t>(bytes, 1));
  if (!block) report_exhaustion(failure);
  return block;
}

// The stream's buffer is flushed once, on closing, so the messages of several writers do not mix. The log is opened
// as the library's own: a link or a file of someone else's under its name sends the message to standard error.
void append_to_log(const char* prefix, const char* format, std::va_list arguments, const char* suffix) {
  const CLocale locale;
  std::FILE* const log = append_own_stream(kLogPath);
  std::FILE* const stream = log ? log : stderr;
  flockfile(stream);
  std::fputs(prefix, stream);
  std::vfprintf(stream, format, arguments);
  std::fputs(suffix, stream);
  funlockfile(stream);
  if (log) std::fclose(log);
}

}  // namespace

void out_of_memory() { report_exhaustion(kAllocationFailed); }

void print(const char* format, ...) {
  const CLocale locale;
  std::va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

void stop(ExitStatus status) {
  if (ReturningStops::active()) throw Stopped{status};
  std::exit(static_cast<int>(status));
}

void stop_with_error(ExitStatus status, const char* message) {
  TOOLKIT_ERROR("%s", message);
  stop(status);
}

// Within the iterative mode an abort is a failure of the call, which returns a code to the solver's caller.
void abort_with_error(const char* message) {
  TOOLKIT_ERROR("%s", message);
  if (ReturningStops::active()) throw Aborted{};
  std::fflush(stdout);
  std::abort();
}

void abort_setup(const char* message) {
  TOOLKIT_ERROR("%s", message);
  if (ReturningStops::active()) throw Aborted{.in_setup = true};
  std::fflush(stdout);
  std::abort();
}

void fail_assertion(const char* condition, const char* file, int line, const char* function) {
  if (ReturningStops::active()) {
    TOOLKIT_ERROR("%s:%d: %s: Assertion `%s' failed.", file, line, function, condition);
    throw Aborted{};
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::abort();
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

int _qira_debug_level = 1;

void* _qira_malloc(size_t count, size_t size) {
  return checked_block(count, size, kAllocationFailed, [](size_t bytes) { return std::malloc(bytes); });
}

void* _qira_calloc(size_t count, size_t size) {
  return checked_block(count, size, "ERROR during cleared memory allocation!",
                       [](size_t bytes) { return std::calloc(bytes, 1); });
}

void* _qira_realloc(void* block, size_t count, size_t size) {
  return checked_block(count, size, "ERROR during memory RE-allocation!",
                       [block](size_t bytes) { return std::realloc(block, bytes); });
}

void print_trace() {
  std::array<void*, 16> frames;
  const int depth = backtrace(frames.data(), frames.size());
  print("Obtained %d stack frames.\n", depth);
  std::fflush(stdout);
  // Unlike backtrace_symbols, this needs no memory, of which there may be none left.
  backtrace_symbols_fd(frames.data(), depth, fileno(stdout));
}

int start_timing(timeval* timer) { return gettimeofday(timer, nullptr); }

double get_time_span(const timeval* timer) {
  constexpr double kMicroseconds = 1e6;
  timeval now;
  start_timing(&now);
  return ((now.tv_sec - timer->tv_sec) * kMicroseconds + (now.tv_usec - timer->tv_usec)) / kMicroseconds;
}

void qira_debug_set_level(int level) { _qira_debug_level = level; }

int qira_debug_get_level() { return _qira_debug_level; }

// The library's own log is emptied in place. Anything else that bears the name goes, a link itself rather than what it
// points to, and the new log is created exclusively; if another process makes one meanwhile, that one is emptied.
// Callers take turns, so that one that starts while another removes what was planted finds the new log.
void qira_log_init() {
  static std::mutex turns;
  const std::scoped_lock lock(turns);
  int log = vost::empty_own_file(kLogPath);
  if (log < 0) log = vost::create_own_file(kLogPath);
  if (log < 0 && errno == EEXIST) log = vost::empty_own_file(kLogPath);
  if (log >= 0) {
    ::close(log);
  } else {
    print("Error while opening file %s", kLogPath);
  }
}

void _qira_print_error_msg(const char* format, ...) {
  if (!logs_statistics()) return;
  std::va_list arguments;
  va_start(arguments, format);
  append_to_log("[VOSTREL/ML]>> ERROR: ", format, arguments, "\n");
  va_end(arguments);
}

void _qira_print_warn_msg(const char* format, ...) {
  if (!logs_statistics()) return;
  std::va_list arguments;
  va_start(arguments, format);
  append_to_log("[VOSTREL/ML]>> WARNING: ", format, arguments, "\n");
  va_end(arguments);
}

void _qira_print_stat_msg(const char* format, ...) {
  if (!logs_statistics()) return;
  std::va_list arguments;
  va_start(arguments, format);
  append_to_log("[VOSTREL/ML]>> ", format, arguments, "\n");
  va_end(arguments);
}

void _qira_print_iter_msg(const char* format, ...) {
  if (!logs_details()) return;
  std::va_list arguments;
  va_start(arguments, format);
  append_to_log("[VOSTREL/ML]>> ", format, arguments, "\n");
  va_end(arguments);
}

void _qira_print_debug_msg(const char* format, ...) {
  if (!logs_details()) return;
  std::va_list arguments;
  va_start(arguments, format);
  append_to_log("", format, arguments, "");
  va_end(arguments);
}

void qira_not_implemented() { stop_with_error(ExitStatus::kNotImplemented, "Function not implemented."); }
