// Formatting and printing of report lines.
#include "support/text.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vost {
namespace {

void print_line(std::FILE* stream, const char* format, std::va_list values) {
  std::vfprintf(stream, format, values);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// 0.ddd and the exponent, which pushes out its letter when it has three digits.
std::string normalised(double magnitude) {
  // The array starts zeroed and to_chars gets one char less than its size, since it writes no
  // terminator and atoi needs one.
  char text[16] = {};  // d.dde+xxx
  std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific, 2);
  // Moving the point one place left raises the exponent by one: 4.56e+07 becomes 0.456E+08. Zero
  // is set apart, or it would read 0.000E+01.
  const int exponent = magnitude == 0 ? 0 : std::atoi(text + 5) + 1;
  // A three-digit exponent drops the E and keeps the width: 1e200 gives 0.100+201.
  return formatted("0.%c%.2s%s%+03d", text[0], text + 2, std::abs(exponent) < 100 ? "E" : "", exponent);
}

}  // namespace

std::string formatted(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  std::string text(std::vsnprintf(nullptr, 0, format, values), '\0');
  va_end(values);
  // The measuring pass used up the argument list, so it must be started again before the writing
  // pass.
  va_start(values, format);
  std::vsnprintf(text.data(), text.size() + 1, format, values);
  va_end(values);
  return text;
}

void print_output_line(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  print_line(stdout, format, values);
  va_end(values);
}

void print_empty_output_line() { print_output_line("%s", ""); }

void print_error_line(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  print_line(stderr, format, values);
  va_end(values);
}

void stop_process(const char* line) {
  constexpr int kStopStatus = 9;
  // Passed as an argument, so a percent sign in the line prints as it stands.
  print_output_line("%s", line);
  std::exit(kStopStatus);
}

void xerbla(const char* routine, int parameter) {
  print_output_line("** On entry to %6s, parameter number %2d had an illegal value", routine, parameter);
}

std::string report_number_text(double value) {
  if (std::isnan(value)) return formatted("%12s", "NaN");
  // signbit also catches negative zero, which a comparison with 0 would miss: it prints as
  // -0.000E+00.
  const std::string sign = std::signbit(value) ? "-" : "";
  return formatted("%12s", (sign + (std::isinf(value) ? "Infinity" : normalised(std::abs(value)))).c_str());
}

}  // namespace vost
