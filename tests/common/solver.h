// A handle with everything that a call takes. Tests change the public members as a caller would its variables.
#pragma once

#include <array>
#include <vector>

#include "common/generators.h"
#include "common/test_matrix.h"

namespace vost::test {

inline constexpr int kNoRefinement = -99;  // as iparam(8); refinement would hide a bad factor

enum class Mode { kDirect = 0, kIterative = 1 };

class Solver {
 public:
  // With the defaults of vostrelinit, and `threads` in iparam(3).
  explicit Solver(const TestMatrix& a, int threads = 1, Mode mode = Mode::kDirect);
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  int& iparam(int k) { return iparams[k - 1]; }
  double& dparam(int k) { return dparams[k - 1]; }

  // One call; returns its error code. Empty vectors are passed as null. With `guards_bounds`, b, x and perm are
  // passed as copies with room behind them, filled with values that no call writes, and a call that changes them
  // fails the test: one that writes past the caller's arrays corrupts no memory but the test's own.
  int run(int phase);

  void set_matrix(const TestMatrix& a) { matrix = a.stored(); }

  // Sets nb and b, and fills x with NaN. The columns may be compact.
  void set_rhs(const Dense& rhs);

  // From x or from b, as iparam(6) says.
  Dense solution() const;

  // All three, expecting success.
  Dense solve(const Dense& rhs, int phase = 13);

  std::array<void*, 64> handle{};
  int max_fac_store = 1;
  int matrix_number = 1;
  StoredMatrix matrix;
  std::vector<int> perm;  // n zeros at first
  int nb = 1;
  std::array<int, 64> iparams{};
  int message_level = 0;
  bool guards_bounds = false;  // costs copies, and allocations that a test of failing allocations would count
  std::vector<double> b;
  std::vector<double> x;
  std::array<double, 64> dparams{};

 private:
  int call(int phase, std::vector<int>& given_perm, std::vector<double>& given_b, std::vector<double>& given_x);

  int rhs_rows_ = 0;
};

}  // namespace vost::test
