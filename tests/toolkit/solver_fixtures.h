// Linear systems as the toolkit's methods and preconditioners take them, with their dense counterparts.
#pragma once

#include <cmath>
#include <cstdlib>

#include "common/generators.h"
#include "toolkit/toolkit_fixtures.h"

namespace vost::test {

inline constexpr int kGeneral = 11;

inline void release_precon(struct precon* P) { precon_free(P, -1); }
using Precon = Holder<struct precon, release_precon>;

// The bridge to the direct solver takes its thread count from the environment.
inline const int kThreadCountIsSet = setenv("OMP_NUM_THREADS", "2", 0);

inline Smat smat_of(const TestMatrix& a) {
  StoredMatrix stored = a.stored();
  const int type =
      (is_triangle_type(a.mtype()) ? SMAT_SYMMETRIC : 0) | (is_complex_type(a.mtype()) ? SMAT_COMPLEX_GENERAL : 0);
  const Holder<smat, std::free> wrapper =
      smat_new_from(a.n(), a.n(), stored.ia.data(), stored.ja.data(), stored.a.data(), type, 1);
  return smat_copy(wrapper);
}

inline Vec column_vec(const Dense& column, bool is_complex = false) {
  return vec_copy_from(vec_new_zero(column.rows, is_complex), pack(column, is_complex ? 13 : kGeneral).data());
}

// The five-point Laplacian minus a shift, stored in full.
inline TestMatrix poisson(int side, double shift = 0) { return laplacian_matrix(kGeneral, {side, side}, shift + 2); }

inline TestMatrix diagonal_matrix(int n, auto&& entry) {
  TestMatrix a(kGeneral, n);
  for (int i = 0; i < n; ++i) a.set(i, i, entry(i));
  return a;
}

// The same symmetric matrix with both triangles stored.
inline TestMatrix in_full(const TestMatrix& a) {
  TestMatrix full(is_complex_type(a.mtype()) ? 13 : kGeneral, a.n());
  for (int i = 0; i < a.n(); ++i) {
    for (const auto& [j, value] : a.row(i)) full.set(i, j, value);
  }
  return full;
}

// A x = b with a random b, and x = 0.
struct System {
  explicit System(TestMatrix matrix)
      : a(std::move(matrix)),
        A(smat_of(a)),
        b(column_vec(random_vectors(a.mtype(), a.n()), A->is_complex)),
        x(vec_new_zero(a.n(), A->is_complex)) {}

  // |b - A y| / |b|, computed without the library.
  double relres(const vec* y) const { return two_norm(dense(b) - a * dense(y)) / two_norm(dense(b)); }
  double relres() const { return relres(x); }

  // Sets P up for A.
  Precon set_up(struct precon* P) const {
    EXPECT_NE(precon_setup(P, A), 0);
    return Precon(P);
  }

  // Returns the step count of the method of that name.
  int solve(const char* method, struct precon* P = nullptr, double tolerance = 1e-10, int limit = 500) const {
    solver* const S = solver_new(method);
    solver_set_precon(S, P);
    solver_set_epsilon(S, tolerance);
    solver_set_maxiter(S, limit);
    const int steps = solver_solve(S, A, x, b);
    solver_free(S);
    return steps;
  }

  // The relative residual that the method reports.
  double reported_relres(const char* method) const {
    solver* const S = solver_new(method);
    solver_solve(S, A, x, b);
    const double relres = S->relres;
    solver_free(S);
    return relres;
  }

  TestMatrix a;
  Smat A;
  Vec b, x;
};

// M^-1, or its transpose, column by column.
inline Dense inverse_of(struct precon* P, int n, decltype(precon_solve)* solve = precon_solve, bool complex = false) {
  Dense inverse(n, n);
  for (int j = 0; j < n; ++j) {
    const Dense column = dense(Vec(solve(nullptr, P, column_vec(identity(n).block(0, j, n, 1), complex))));
    for (int i = 0; i < n; ++i) inverse(i, j) = column(i, 0);
  }
  return inverse;
}

// The entries (i, j) of a for which keep(i, j) holds.
inline Dense masked(Dense a, auto&& keep) {
  for (int j = 0; j < a.cols; ++j) {
    for (int i = 0; i < a.rows; ++i) a(i, j) *= keep(i, j) ? 1 : 0;
  }
  return a;
}

}  // namespace vost::test
