// The arguments of one call of the solver.
#pragma once

#include "interface/handle.h"
#include "records/matrix.h"
#include "records/parameters.h"

namespace vost {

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
