// The calls behind the tests' solver.
#include "common/solver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vostrel.h"

namespace vost::test {

Solver::Solver(const TestMatrix& a, int threads, Mode mode) : matrix(a.stored()), perm(a.n()) {
  const int choice = static_cast<int>(mode);
  int error = 0;
  vostrelinit(handle.data(), &matrix.mtype, &choice, iparams.data(), dparams.data(), &error);
  iparam(3) = threads;
}

Solver::~Solver() {
  message_level = 0;
  run(-1);
}

int Solver::run(int phase) {
  const auto address = [](auto& vector) { return vector.empty() ? nullptr : vector.data(); };
  int error = 0;
  vostrel(handle.data(), &max_fac_store, &matrix_number, &matrix.mtype, &phase, &matrix.n, address(matrix.a),
          address(matrix.ia), address(matrix.ja), address(perm), &nb, iparams.data(), &message_level, address(b),
          address(x), &error, dparams.data());
  return error;
}

void Solver::set_rhs(const Dense& rhs) {
  rhs_rows_ = rhs.rows;
  nb = rhs.cols;
  b = pack(rhs, matrix.mtype);
  x = std::vector<double>(b.size(), NAN);
}

Dense Solver::solution() const { return unpack(iparams[6 - 1] == 1 ? b : x, rhs_rows_, matrix.mtype); }

Dense Solver::solve(const Dense& rhs, int phase) {
  set_rhs(rhs);
  EXPECT_EQ(run(phase), 0) << "phase " << phase << ", type " << matrix.mtype;
  return solution();
}

}  // namespace vost::test
