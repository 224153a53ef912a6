// The parameters with which the bridge calls the direct solver: its defaults, and a caller's changes given as text.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "support/team.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/solver_block.h"

namespace vost::toolkit {
namespace {

constexpr int kNestedDissection = 2;

// Advances the text past a decimal integer, if one is there.
bool read_integer(const char*& text, int& value) {
  constexpr int kDecimal = 10;
  char* end = nullptr;
  const long read = std::strtol(text, &end, kDecimal);
  value = static_cast<int>(std::clamp<long>(read, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return std::exchange(text, end) != end;
}

// Without the variable, the team that a region would get, as elsewhere in the library.
int threads_from_environment() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (!text) return default_team_size();
  int threads = 0;
  read_integer(text, threads);
  return threads;
}

// The end of the text shows as nothing, so that no NUL enters the log.
void warn_expected(const char* expected, const char* text) {
  TOOLKIT_WARN("Invalid IPARAM string.  Expected %s, found `%.1s'.", expected, text);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void vostrel_set_default(smat* A, int* iparam, double* dparam, int* mtype) {
  using enum Iparam;
  const IntegerParameters defaults(iparam);
  defaults.clear(kOwnSettings);
  std::fill_n(dparam, kParameterCount, 0.0);
  defaults[kOwnSettings] = 1;
  defaults[kThreads] = threads_from_environment();
  defaults[kOrdering] = kNestedDissection;
  defaults[kScaling] = defaults[kMatching] = 1;
  defaults[kFactorEntries] = defaults[kGflop] = -1;
  defaults[kSchedule] = defaults[kParallelSolve] = 1;
  defaults[kReserved] = 10;
  *mtype = matrix_type_of(A);
  if (A->sym) {
    defaults[kPerturbation] = 8;
    defaults[kPivoting] = 1;
  } else {
    defaults[kRefinement] = 2;
    defaults[kPerturbation] = 13;
  }
}

void vostrel_set_custom_iparam(int* iparam, const char* text) {
  while (*text) {
    int index = 0;
    int value = 0;
    const bool has_index = read_integer(text, index);
    if (*text != ':') return warn_expected("`:'", text);
    if (!has_index || index < 0 || index >= kParameterCount) {
      return TOOLKIT_WARN("Invalid IPARAM string.  Expected an index from 0 to %d.", kParameterCount - 1);
    }
    if (!read_integer(++text, value)) return warn_expected("value", text);
    TOOLKIT_STAT("Setting  iparam[%2d] = %d", index, value);
    iparam[index] = value;
    if (*text && *text++ != ',') return warn_expected("`,'", text - 1);
  }
}
