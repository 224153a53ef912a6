/* The run-time services of the iterative toolkit: allocation, timing, messages and the log. */
#ifndef VOSTREL_RUNTIME_H
#define VOSTREL_RUNTIME_H

#include <stddef.h>
#include <sys/time.h>

#include "vostrel/api.h"

VOSTREL_BEGIN_C

#if defined(__GNUC__)
#define QIRA_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#define QIRA_NO_RETURN __attribute__((noreturn))
#else
#define QIRA_PRINTF_LIKE
#define QIRA_NO_RETURN
#endif

/* ---- Allocation ----
 * These never return NULL, not even for 0 bytes. When memory is exhausted, or count * size overflows, they print a
 * line and a stack trace on standard output and end the process with status 7; within the iterative mode they log
 * the line, and the mode returns -2. Blocks are released with free(). */

/* An uninitialised block of count * size bytes. */
VOSTREL_API void* _qira_malloc(size_t count, size_t size);
/* A zeroed block. */
VOSTREL_API void* _qira_calloc(size_t count, size_t size);
/* Resizes a block, or makes one from NULL. The contents are kept up to the smaller size. */
VOSTREL_API void* _qira_realloc(void* block, size_t count, size_t size);
/* Prints at most 16 frames of the calling thread's stack on standard output. */
VOSTREL_API void print_trace(void);

/* ---- Timing ---- */

/* Stores the wall-clock time, and returns the status of gettimeofday(). */
VOSTREL_API int start_timing(struct timeval* timer);
/* Wall-clock seconds since the timer was started. */
VOSTREL_API double get_time_span(const struct timeval* timer);

/* ---- Messages ----
 * Messages are appended to ./vostrel-ml.out, or go to standard error when that file cannot be opened. */

/* The process-wide message level, at first 1. Level 0 prints nothing; 1 errors, warnings and statistics, among them
 * the start, step and end lines of the methods; 2 also debug lines and what _qira_print_iter_msg prints, which is
 * SQMR's step lines. The iterative mode sets it to 2 for the length of a call at any message level above 0. */
VOSTREL_API extern int _qira_debug_level;
VOSTREL_API void qira_debug_set_level(int level);
VOSTREL_API int qira_debug_get_level(void);

/* Removes the log file and creates it empty. A failure is reported on standard output. */
VOSTREL_API void qira_log_init(void);

/* One line behind "[VOSTREL/ML]>> ERROR: ", from level 1. It stops nothing. */
VOSTREL_API void _qira_print_error_msg(const char* format, ...) QIRA_PRINTF_LIKE;
/* One line behind "[VOSTREL/ML]>> WARNING: ", from level 1. */
VOSTREL_API void _qira_print_warn_msg(const char* format, ...) QIRA_PRINTF_LIKE;
/* One line behind "[VOSTREL/ML]>> ", from level 1. */
VOSTREL_API void _qira_print_stat_msg(const char* format, ...) QIRA_PRINTF_LIKE;
/* One line behind "[VOSTREL/ML]>> ", from level 2. Only SQMR prints its steps so. */
VOSTREL_API void _qira_print_iter_msg(const char* format, ...) QIRA_PRINTF_LIKE;
/* The text as it is, with neither prefix nor newline, from level 2. */
VOSTREL_API void _qira_print_debug_msg(const char* format, ...) QIRA_PRINTF_LIKE;

/* Logs the error "Function not implemented." and ends the process with status 7. */
VOSTREL_API void qira_not_implemented(void) QIRA_NO_RETURN;

VOSTREL_END_C

#endif
