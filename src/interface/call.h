// The arguments of one call of the solver.
#pragma once

#include "interface/handle.h"
#include "interface/parameters.h"
#include "records/matrix.h"

namespace vost {

// The two digits of a positive phase name its first and its last step: 1 analysis, 2 factorization, 3 solve.
enum class Phase : int {
  kInvert = -22,
  kVersion = -3,
  kIdentify = -2,
  kReleaseAll = -1,
  kReleaseFactor = 0,
  kAnalyse = 11,
  kAnalyseFactor = 12,
  kAnalyseFactorSolve = 13,
  kFactor = 22,
  kFactorSolve = 23,
  kSolve = 33,
};

constexpr int first_step(Phase phase) { return static_cast<int>(phase) / 10; }
constexpr int last_step(Phase phase) { return static_cast<int>(phase) % 10; }

// One of the six phases that run steps.
constexpr bool runs_steps(Phase phase) {
  return first_step(phase) >= 1 && first_step(phase) <= last_step(phase) && last_step(phase) <= 3;
}
constexpr bool analyses(Phase phase) { return runs_steps(phase) && first_step(phase) == 1; }
constexpr bool solves(Phase phase) { return runs_steps(phase) && last_step(phase) == 3; }

constexpr bool is_matrix_type(int mtype) {
  constexpr std::array kCodes = {1, 2, -2, 3, 4, -4, 6, 11, 13};
  return std::ranges::find(kCodes, mtype) != kCodes.end();
}

// As the caller gave them: nothing has been checked.
struct Call {
  Handle handle;
  int max_fac_store;
  int matrix_number;
  int mtype;
  Phase phase;
  Index n;
  void* a;
  Index* ia;
  Index* ja;
  Index* perm;
  Index nb;
  IntegerParameters iparam;
  int message_level;
  void* b;
  void* x;
  RealParameters dparam;

  MatrixType type() const { return static_cast<MatrixType>(mtype); }
  CsrMatrix matrix() const { return {n, ia, ja, a}; }
  bool verbose() const { return message_level != 0; }

  // The threads that the call asks for. Read this before making a SerialBlas.
  int threads() const { return iparam[Iparam::kThreads] >= 1 ? iparam[Iparam::kThreads] : default_team_size(); }
};

// Calls visit(std::type_identity<T>) with the type of the caller's values.
template <class Visitor>
decltype(auto) visit_caller_type(MatrixType type, Visitor&& visit) {
  if (has_complex_values(type)) return visit(std::type_identity<Complex>{});
  return visit(std::type_identity<double>{});
}

}  // namespace vost
