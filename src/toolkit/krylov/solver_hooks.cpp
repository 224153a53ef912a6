// The optimizer's callback, and a vector dump for debugging.
#include <cstdio>

#include "support/c_locale.h"
#include "toolkit/base/diagnostics.h"
#include "vostrel/solver_methods.h"

// Null means that no callback is set. The variable is global, so a change affects every solver
// that consults it.
ipopt_callback IpoptFunction = nullptr;

void SetIpoptCallbackFunction(ipopt_callback callback) { IpoptFunction = callback; }

int ipopt_test_function_(int* flag) {
  *flag = IpoptFunction != nullptr;
  return 1;
}

// The callback's decision goes to stop; the return value is 1 either way.
int ipopt_terminate_(const int* n, double* x, double* r, const int* iter, const double* bnorm, const double* rnorm,
                     int* stop) {
  TOOLKIT_ASSERT(IpoptFunction);
  *stop = IpoptFunction(*bnorm, *rnorm, *n, x, r, *iter);
  return 1;
}

int vec_save_debug(const vec* v, int complex_values, const char* file_name) {
  TOOLKIT_ASSERT(v->is_complex || !complex_values);
  std::FILE* const file = std::fopen(file_name, "w");
  if (!file) {
    TOOLKIT_ERROR("Could not open %s. \n", file_name);
    return 0;
  }

  // Keeps the decimal point in the numbers whatever locale the program has set.
  const vost::CLocale c_locale;
  // Complex entries lie as real and imaginary pairs, so two of them are written as v[0], v[2],
  // then v[1], v[3].
  const auto write_every = [&](std::size_t stride, const double* first) {
    for (std::size_t i = 0; i < v->n; ++i) std::fprintf(file, "%24.16e\n", first[i * stride]);
  };
  write_every(complex_values ? 2 : 1, v->v);
  if (complex_values) {
    std::fputs(" complex values \n", file);
    write_every(2, v->v + 1);
  }

  // Read before fclose, after which the stream may not be used. Closing can still fail while
  // flushing, so both results count.
  const bool written = !std::ferror(file);
  if (std::fclose(file) == 0 && written) return 1;
  TOOLKIT_ERROR("Could not close %s.", file_name);
  return 0;
}
