// Test matrices of every type. Their values are pseudo-random, and the same on every platform; another seed gives
// other values on the same pattern.
#pragma once

#include <vector>

#include "common/test_matrix.h"

namespace vost::test {

// Nodes joined to their neighbours along the axes. The unknowns of a node are numbered consecutively.
struct Grid {
  int nx = 1;
  int ny = 1;
  int nz = 1;
  int unknowns = 1;
};

// The next four are diagonally dominant, so well conditioned, and need no pivoting. The diagonal of the indefinite
// types (-2, -4, 6) has both signs, and the pattern of the types 11 and 13 is unsymmetric.
TestMatrix grid_matrix(int mtype, Grid grid, unsigned seed = 1);
TestMatrix forest_matrix(int mtype, unsigned seed = 1);  // two grids, a path and lone rows, unconnected; order 112
TestMatrix arrow_matrix(int mtype, int n, int dense_rows = 1, unsigned seed = 1);  // a diagonal, and full last rows
TestMatrix dense_matrix(int mtype, int n, unsigned seed = 1);

// A well-conditioned grid, of at least two unknowns a node, that cannot be factored accurately without interchanges
// inside the nodes: every other diagonal entry is tiny. Not for the types 2 and 4.
TestMatrix interchange_matrix(int mtype, Grid grid, unsigned seed = 1);

// The same, but both diagonal entries of each pair of unknowns are tiny, so a symmetric type needs 2x2 pivots.
TestMatrix paired_matrix(int mtype, Grid grid, unsigned seed = 1);

// [H B^T; B 0], with H a positive definite grid and B of full rank: a type -2 or -4 has `constraints` negative
// eigenvalues. There may be at most as many constraints as H has rows. Not for the types 2 and 4.
TestMatrix saddle_point_matrix(int mtype, Grid grid, int constraints, unsigned seed = 1);

// The seven-point Laplacian minus `shift` times the identity, and its eigenvalues, increasing. One unknown a node.
TestMatrix laplacian_matrix(int mtype, Grid grid, double shift = 0);
std::vector<double> laplacian_eigenvalues(Grid grid, double shift = 0);

// Ten pairs [[tiny, 1], [1, +-tiny]], coupled weakly, which the types 1 and 3 factor on their tiny pivots: the factor
// grows by 1 / tiny. At 1e-25 refined solves with it make no progress. For the types 1, 3, 11 and 13.
TestMatrix weakly_coupled_tiny_pairs(int mtype, double tiny);

// Wilkinson's matrix: 1 on the diagonal, -1 below it and 1 in the last column, every entry stored. Its condition grows
// like n only, but elimination in its own order, which partial pivoting keeps, doubles the last column at each step,
// to 2^(n-1), with every multiplier of modulus 1. For the types 1, 3, 11 and 13.
TestMatrix wilkinson_matrix(int mtype, int n);

// Row i moved to row (i + distance) mod n, which only a matching undoes. For the types 11 and 13.
TestMatrix with_rotated_rows(const TestMatrix& a, int distance);

// Zeros are not stored, unless the type asks for them. Of a triangle, only the upper one is read.
TestMatrix matrix_from_rows(int mtype, const std::vector<std::vector<Complex>>& rows);

// Entries in [-1, 1], complex if the type is.
Dense random_vectors(int mtype, int rows, int count = 1, unsigned seed = 1);

}  // namespace vost::test
