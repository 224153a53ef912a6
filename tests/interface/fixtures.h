// What several tests of the interface share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/capture.h"
#include "common/solver.h"

namespace vost::test {

inline constexpr double kAccurate = 1e-13;  // as a backward error

// One call at message level 1.
struct Reported : Printed {
  int error = 0;
};

inline Reported run_verbosely(Solver& solver, int phase) {
  int error = 0;
  solver.message_level = 1;
  Printed printed = capture([&] { error = solver.run(phase); });
  solver.message_level = 0;
  return {std::move(printed), error};
}

inline testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
}

// Whether a call of this phase solves a random system with `a`, which the solver must know as its matrix or its factor.
inline testing::AssertionResult solves(Solver& solver, const TestMatrix& a, int phase, int columns = 1,
                                       double bound = kAccurate) {
  const Dense b = random_vectors(a.mtype(), a.n(), columns);
  solver.set_rhs(b);
  if (const int error = solver.run(phase)) return testing::AssertionFailure() << "error " << error;
  const double error = backward_error(a, solver.solution(), b);
  return testing::AssertionResult(error <= bound) << "backward error " << error;
}

// The same pattern, with every diagonal entry grown by up to this fraction.
inline TestMatrix drifted(TestMatrix a, double fraction) {
  for (int i = 0; i < a.n(); ++i) a.set(i, i, a.at(i, i) * (1 + fraction * (i % 7) / 6));
  return a;
}

}  // namespace vost::test
