// Lines of reports, and numbers in the forms that the traces use.
#pragma once

#include <string>

namespace vost {

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// One line on standard output. Each is flushed, since a host may write to the same stream by other means.
[[gnu::format(printf, 1, 2)]] void print_output_line(const char* format, ...);
void print_empty_output_line();

// One line on standard error, flushed as well.
[[gnu::format(printf, 1, 2)]] void print_error_line(const char* format, ...);

// Prints the line, and ends the process with status 9.
[[noreturn]] void stop_process(const char* line);

// Reports an illegal argument of a BLAS routine, and returns. It is not exported: the host's own hook stays in place.
void xerbla(const char* routine, int parameter);

// A number as the lines of the reports write it, in Fortran's edit descriptor e12.3: 1.23e-12 becomes "   0.123E-11".
std::string report_number_text(double value);

}  // namespace vost
