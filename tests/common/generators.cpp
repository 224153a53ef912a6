// The patterns and values of the test matrices.
#include "common/generators.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vost::test {
namespace {

// Couples unknowns by random values, then gives the matrix a diagonal.
class Builder {
 public:
  Builder(int mtype, int n, unsigned seed) : matrix(mtype, n), engine_(seed) {}

  // Maps the engine's range linearly, 0 to -1 and its maximum to 1. The standard fixes the output
  // of mt19937 but not that of its distributions, so this formula keeps the values the same across
  // libraries.
  double uniform() { return 2.0 * engine_() / std::mt19937::max() - 1; }
  // Braces evaluate from left to right, so the real part is drawn first. A real type draws one
  // number, a complex type two.
  Complex value() { return {uniform(), is_complex_type(matrix.mtype()) ? uniform() : 0}; }

  // The unsymmetric types get every fifth coupling on one side only.
  void couple(int i, int j) {
    matrix.set(i, j, value());
    // The counter advances only for unsymmetric types, whose 5th, 10th and later fifth couplings
    // leave out (j, i). Triangle types need no second value, as set mirrors the first.
    const bool one_sided = is_unsymmetric_type(matrix.mtype()) && ++couplings_ % 5 == 0;
    if (!is_triangle_type(matrix.mtype()) && !one_sided) matrix.set(j, i, value());
  }

  void add_grid(Grid grid, int first = 0);
  void make_dominant(int rows, bool alternating);
  TestMatrix finish();

  TestMatrix matrix;

 private:
  std::mt19937 engine_;
  int couplings_ = 0;
};

int node_count(Grid grid) { return grid.nx * grid.ny * grid.nz; }
int order_of(Grid grid) { return node_count(grid) * grid.unknowns; }

// Nodes are numbered along x first, then y, then z. Each edge is visited once, from its higher
// node: in a 3 by 2 grid node 4 visits 3 and 1.
template <class Visitor>
void for_each_edge(Grid grid, Visitor&& visit) {
  const int plane = grid.nx * grid.ny;
  for (int node = 0; node < node_count(grid); ++node) {
    if (node % grid.nx > 0) visit(node, node - 1);
    if (node % plane >= grid.nx) visit(node, node - grid.nx);
    if (node >= plane) visit(node, node - plane);
  }
}

void Builder::add_grid(Grid grid, int first) {
  const auto join = [&](int node, int other) {
    for (int u = 0; u < grid.unknowns; ++u) {
      // Inside a node only v < u is coupled, so each pair comes once and the diagonal is left out.
      // With two unknowns that is one coupling in a node and four along an edge.
      for (int v = 0; v < (node == other ? u : grid.unknowns); ++v) {
        couple(first + node * grid.unknowns + u, first + other * grid.unknowns + v);
      }
    }
  };
  // The order of these two passes fixes which random value lands where; swapping them changes
  // every matrix of a given seed with several nodes and unknowns.
  for (int node = 0; node < node_count(grid); ++node) join(node, node);
  for_each_edge(grid, join);
}

// Dominant by rows and by columns.
void Builder::make_dominant(int rows, bool alternating) {
  std::vector<double> row_sums(matrix.n());
  std::vector<double> column_sums(matrix.n());
  for (int i = 0; i < matrix.n(); ++i) {
    for (const auto& [j, entry] : matrix.row(i)) {
      row_sums[i] += std::abs(entry);
      column_sums[j] += std::abs(entry);
    }
  }
  for (int i = 0; i < rows; ++i) {
    // Exceeds the larger of the two sums by 1 to 2, up to rounding.
    const double size = std::max(row_sums[i], column_sums[i]) + 1.5 + uniform() / 2;
    // With alternating, rows 1, 4, 7 and so on turn negative. The imaginary part is drawn for
    // every type, and set drops it where the diagonal must be real.
    matrix.set(i, i, {alternating && i % 3 == 1 ? -size : size, uniform()});
  }
}

TestMatrix Builder::finish() {
  make_dominant(matrix.n(), is_triangle_type(matrix.mtype()) && !is_definite_type(matrix.mtype()));
  return std::move(matrix);
}

// Replaces the diagonal block of each pair of unknowns by `weights` times its larger diagonal entry.
TestMatrix with_pair_blocks(TestMatrix a, Grid grid, const double (&weights)[2][2]) {
  for (int node = 0; node < node_count(grid); ++node) {
    // An odd last unknown has no partner and keeps its dominant diagonal.
    for (int u = 0; u + 1 < grid.unknowns; u += 2) {
      const int i = node * grid.unknowns + u;
      // Must be read before the loop below overwrites both diagonal entries.
      const double size = std::max(std::abs(a.at(i, i)), std::abs(a.at(i + 1, i + 1)));
      for (const int r : {0, 1}) {
        for (const int c : {0, 1}) a.set(i + r, i + c, weights[r][c] * size);
      }
    }
  }
  return a;
}

// Relative to the size of the pair: with size 10 the tiny entry is 1e-12.
constexpr double kTiny = 1e-13;

}  // namespace

TestMatrix grid_matrix(int mtype, Grid grid, unsigned seed) {
  Builder builder(mtype, order_of(grid), seed);
  builder.add_grid(grid);
  return builder.finish();
}

TestMatrix forest_matrix(int mtype, unsigned seed) {
  Builder builder(mtype, 112, seed);
  // The parts take rows 1 to 50, 52 to 60 and 62 to 109, which leaves 0, 51, 61, 110 and 111 with
  // a diagonal entry only.
  builder.add_grid({5, 5, 1, 2}, 1);
  builder.add_grid({9}, 52);
  builder.add_grid({4, 4, 3}, 62);
  return builder.finish();
}

TestMatrix arrow_matrix(int mtype, int n, int dense_rows, unsigned seed) {
  Builder builder(mtype, n, seed);
  for (int i = n - dense_rows; i < n; ++i) {
    // Stopping at j < i couples each pair once, also among the dense rows, so dense_rows = n fills
    // the whole matrix.
    for (int j = 0; j < i; ++j) builder.couple(i, j);
  }
  return builder.finish();
}

TestMatrix dense_matrix(int mtype, int n, unsigned seed) { return arrow_matrix(mtype, n, n, seed); }

TestMatrix interchange_matrix(int mtype, Grid grid, unsigned seed) {
  return with_pair_blocks(grid_matrix(mtype, grid, seed), grid, {{kTiny, 3}, {3, 6}});
}

TestMatrix paired_matrix(int mtype, Grid grid, unsigned seed) {
  return with_pair_blocks(grid_matrix(mtype, grid, seed), grid, {{kTiny, 1}, {1, -kTiny}});
}

TestMatrix saddle_point_matrix(int mtype, Grid grid, int constraints, unsigned seed) {
  const int m = order_of(grid);
  Builder builder(mtype, m + constraints, seed);
  builder.add_grid(grid);
  // Must run before the constraints are added, or their entries would count in the sums. The rows
  // from m on get no dominant diagonal, so the lower right block stays zero; for the same reason
  // finish is not called.
  builder.make_dominant(m, /*alternating=*/false);
  for (int k = 0; k < constraints; ++k) {
    // Each constraint is dominated by a variable of its own.
    const int own = k * (m / constraints);
    builder.couple(m + k, (own + 1) % m);
    // The real part lies in [3, 5], while each part of the other coupling is at most 1 in modulus.
    const Complex weight = 4.0 + builder.value();
    builder.matrix.set(m + k, own, weight);
    // For a Hermitian type this call wins over the one before: the weight stands above the
    // diagonal and its conjugate below.
    builder.matrix.set(own, m + k, weight);
  }
  return std::move(builder.matrix);
}

TestMatrix laplacian_matrix(int mtype, Grid grid, double shift) {
  TestMatrix a(mtype, node_count(grid));
  for_each_edge(grid, [&](int node, int other) {
    a.set(node, other, -1);
    a.set(other, node, -1);
  });
  // Boundary nodes get the full 6 too, which the formula in laplacian_eigenvalues depends on.
  a.add_to_diagonal(6 - shift);
  return a;
}

std::vector<double> laplacian_eigenvalues(Grid grid, double shift) {
  // Eigenvalues of the one-dimensional operator with 2 on the diagonal. An axis of one point
  // contributes 2, so a grid of two nodes has 1 + 2 + 2 = 5 and 3 + 2 + 2 = 7, as [[6, -1], [-1,
  // 6]] does.
  const auto mode = [](int k, int points) { return 2 - 2 * std::cos(std::numbers::pi * (k + 1) / (points + 1)); };
  std::vector<double> values;
  for (int node = 0; node < node_count(grid); ++node) {
    values.push_back(mode(node % grid.nx, grid.nx) + mode(node / grid.nx % grid.ny, grid.ny) +
                     mode(node / (grid.nx * grid.ny), grid.nz) - shift);
  }
  std::ranges::sort(values);
  return values;
}

TestMatrix weakly_coupled_tiny_pairs(int mtype, double tiny) {
  constexpr int n = 20;
  TestMatrix a(mtype, n);
  for (int p = 0; p < n; p += 2) {
    a.set(p, p, tiny);
    a.set(p, p + 1, 1);
    a.set(p + 1, p, 1);
    a.set(p + 1, p + 1, p % 4 == 0 ? tiny : -tiny);
  }
  // A distance of two links neighbouring pairs and never touches an entry within a pair.
  for (int i = 0; i + 2 < n; ++i) {
    a.set(i, i + 2, 1e-3);
    a.set(i + 2, i, 1e-3);
  }
  return a;
}

TestMatrix wilkinson_matrix(int mtype, int n) {
  TestMatrix a(mtype, n);
  for (int i = 0; i < n; ++i) {
    // For n = 3 the rows are (1, 0, 1), (-1, 1, 1) and (-1, -1, 1); elimination turns the last
    // column into 1, 2, 4.
    for (int j = 0; j < n; ++j) a.set(i, j, j == i || j == n - 1 ? 1.0 : j < i ? -1.0 : 0.0);
  }
  return a;
}

TestMatrix with_rotated_rows(const TestMatrix& a, int distance) {
  TestMatrix rotated(a.mtype(), a.n());
  for (int i = 0; i < a.n(); ++i) {
    // Row n - 1 wraps to row distance - 1 for a distance from 1 to n. A negative distance could
    // give a negative row.
    for (const auto& [j, value] : a.row(i)) rotated.set((i + distance) % a.n(), j, value);
  }
  return rotated;
}

TestMatrix matrix_from_rows(int mtype, const std::vector<std::vector<Complex>>& rows) {
  TestMatrix a(mtype, static_cast<int>(rows.size()));
  for (int i = 0; i < a.n(); ++i) {
    // For a triangle type set fills in the lower half from the upper.
    for (int j = is_triangle_type(mtype) ? i : 0; j < a.n(); ++j) {
      if (rows[i][j] != 0.0) a.set(i, j, rows[i][j]);
    }
  }
  return a;
}

Dense random_vectors(int mtype, int rows, int count, unsigned seed) {
  // The inverted seed gives a stream other than that of a matrix built with the same seed. The
  // builder's own matrix is empty and serves only to tell value the type.
  Builder source(mtype, 0, ~seed);
  Dense vectors(rows, count);
  for (Complex& value : vectors.values) value = source.value();
  return vectors;
}

}  // namespace vost::test
