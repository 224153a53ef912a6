// Every kind of factor that a solve can meet, on matrices that make it use its interchanges.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "common/solver.h"

namespace vost::test {

struct FactorKind {
  int mtype;
  bool bunch_kaufman = false;
  bool matching = false;  // with its scaling
  bool single = false;

  bool has_diagonal_stage() const { return is_triangle_type(mtype) && !is_definite_type(mtype); }
  double tolerance() const { return single ? 1e-3 : 1e-11; }

  TestMatrix matrix(Grid grid) const {
    grid.unknowns = 2;
    if (is_definite_type(mtype)) return grid_matrix(mtype, grid);
    const TestMatrix a = bunch_kaufman ? paired_matrix(mtype, grid) : interchange_matrix(mtype, grid);
    return matching && is_unsymmetric_type(mtype) ? with_rotated_rows(a, 5) : a;
  }

  std::unique_ptr<Solver> solver(const TestMatrix& a, int threads = 1) const {
    auto solver = std::make_unique<Solver>(a, threads);
    solver->iparam(8) = kNoRefinement;
    solver->iparam(11) = solver->iparam(13) = matching;
    solver->iparam(21) = bunch_kaufman;
    solver->iparam(29) = single;
    return solver;
  }

  friend std::ostream& operator<<(std::ostream& out, const FactorKind& kind) {
    return out << "type " << kind.mtype << (kind.bunch_kaufman ? ", 2x2 pivots" : "")
               << (kind.matching ? ", matching" : "") << (kind.single ? ", single" : "");
  }
};

inline std::vector<FactorKind> all_factor_kinds() {
  std::vector<FactorKind> kinds;
  for (const int mtype : kAllTypes) kinds.push_back({.mtype = mtype});
  for (const int mtype : {-2, -4, 6}) kinds.push_back({.mtype = mtype, .bunch_kaufman = true});
  for (const int mtype : {-2, -4, 6}) kinds.push_back({.mtype = mtype, .bunch_kaufman = true, .matching = true});
  for (const int mtype : {11, 13}) kinds.push_back({.mtype = mtype, .matching = true});
  kinds.push_back({.mtype = 1, .single = true});
  kinds.push_back({.mtype = -2, .single = true});
  kinds.push_back({.mtype = -2, .bunch_kaufman = true, .single = true});
  kinds.push_back({.mtype = 11, .matching = true, .single = true});
  return kinds;
}

// A path whose first unknown has a tiny diagonal entry, so that it is eliminated first and alone, next to the second,
// and its pivot is perturbed, or kept by the types 1 and 3, whose factor grows at it. Of condition about 30, so that
// refinement takes a solve to the rounding of a double.
inline TestMatrix tiny_pivot_path(int mtype, int n) {
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    a.set(i, i, i == 0 ? 1e-15 : 4.0 + i);
    if (i > 0) a.set(i - 1, i, Complex(1, is_complex_type(mtype) ? 0.5 : 0));
    if (i > 0 && !is_triangle_type(mtype)) a.set(i, i - 1, 1.0);
  }
  return a;
}

// With the defaults but for pivots up to 10^-6 of the couplings perturbed, and no matching, which would take the
// pivot from a coupling.
inline std::unique_ptr<Solver> perturbing_solver(const TestMatrix& a) {
  auto solver = std::make_unique<Solver>(a);
  solver->iparam(10) = 6;
  solver->iparam(13) = 0;
  return solver;
}

// What a solve with this iparam(12) inverts. A triangle has no transposed solve.
inline TestMatrix system_of(const TestMatrix& a, int transposed) {
  const bool symmetric = is_triangle_type(a.mtype()) && !is_hermitian_type(a.mtype());
  return transposed && !symmetric ? a.transposed() : a;
}

}  // namespace vost::test
