// The calls behind the tests' solver.
#include "common/solver.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// Values that no call writes, behind the caller's arrays, as many as full ones of n rows would hold and some: a call
// that writes past b, x or perm changes them, and even a write of every row lands in memory of the test's own.
constexpr std::size_t kGuardSlack = 16;
constexpr double kGuardValue = -0x1.5555p-1011;
constexpr int kGuardIndex = -0x5555;

template <class T>
std::vector<T> guarded(const std::vector<T>& values, T guard, std::size_t full_size) {
  std::vector<T> copy(values);
  if (!copy.empty()) copy.insert(copy.end(), std::max(values.size(), full_size) + kGuardSlack, guard);
  return copy;
}

// Whether the guard stood, and the array back as long as it was.
template <class T>
bool unguarded(std::vector<T>& copy, std::vector<T>& values, T guard) {
  if (values.empty()) return true;
  const auto end = copy.begin() + static_cast<std::ptrdiff_t>(values.size());
  const bool intact = std::all_of(end, copy.end(), [&](T value) { return value == guard; });
  std::copy(copy.begin(), end, values.begin());
  return intact;
}

}  // namespace

int Solver::run(int phase) {
  if (!guards_bounds) return call(phase, perm, b, x);
  const std::size_t full_size = static_cast<std::size_t>(std::max(matrix.n, 0)) * std::max(nb, 1) * 2;
  std::vector<double> guarded_b = guarded(b, kGuardValue, full_size), guarded_x = guarded(x, kGuardValue, full_size);
  std::vector<int> guarded_perm = guarded(perm, kGuardIndex, static_cast<std::size_t>(std::max(matrix.n, 0)));
  const int error = call(phase, guarded_perm, guarded_b, guarded_x);
  EXPECT_TRUE(unguarded(guarded_b, b, kGuardValue)) << "phase " << phase << " wrote past b";
  EXPECT_TRUE(unguarded(guarded_x, x, kGuardValue)) << "phase " << phase << " wrote past x";
  EXPECT_TRUE(unguarded(guarded_perm, perm, kGuardIndex)) << "phase " << phase << " wrote past perm";
  return error;
}

int Solver::call(int phase, std::vector<int>& given_perm, std::vector<double>& given_b, std::vector<double>& given_x) {
  const auto address = [](auto& vector) { return vector.empty() ? nullptr : vector.data(); };
  int error = 0;
  vostrel(handle.data(), &max_fac_store, &matrix_number, &matrix.mtype, &phase, &matrix.n, address(matrix.a),
          address(matrix.ia), address(matrix.ja), address(given_perm), &nb, iparams.data(), &message_level,
          address(given_b), address(given_x), &error, dparams.data());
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
