/* Solves Poisson's equation on a cube, discretised by the seven-point stencil.
 *
 *   usage: poisson [points along an edge]
 */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "vostrel.h"

/* Builds the matrix and a right-hand side of ones, then takes them through analysis, factorization
   and solve as separate phases, so that each can be timed. One Problem carries the handle, the
   parameters and the arrays from step to step. The phases must keep their order, since each works
   on what the last one left in the handle. A failed allocation or phase ends the process at once,
   and the final residual decides the exit status. */
enum { kPositiveDefinite = 2, kDirectSolver = 0, kDefaultEdge = 50, kLargestEdge = 500 };
enum { kAnalyse = 11, kFactor = 22, kSolve = 33, kRelease = -1 };

typedef struct {
  void* handle[64];
  int iparam[64];
  double dparam[64];
  int mtype;
  int n;
  int* ia;
  int* ja;
  double* a;
  double* b;
  double* x;
} Problem;

/* Never returns null, so callers need no check. The memory is zeroed. */
static void* allocate(size_t count, size_t size) {
  void* memory = calloc(count, size);
  if (!memory) {
    perror("poisson");
    exit(EXIT_FAILURE);
  }
  return memory;
}

/* The monotonic clock has an arbitrary origin, so only differences between two calls mean
   anything. */
static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}

/* The upper triangle by rows, counting from 1: each point, then its neighbours to the east, the north and above. */
static void assemble(Problem* problem, int edge) {
  const int n = problem->n = edge * edge * edge;
  problem->ia = allocate(n + 1, sizeof(int));
  /* Room for four entries a point, the diagonal and three neighbours. Edge 3 reserves 108 and
     fills 81, as each direction loses the 9 points on its far face. */
  problem->ja = allocate(n, 4 * sizeof(int));
  problem->a = allocate(n, 4 * sizeof(double));
  problem->b = allocate(n, sizeof(double));
  problem->x = allocate(n, sizeof(double));

  int entries = 0;
  for (int point = 0; point < n; ++point) {
    problem->ia[point] = entries + 1;
    problem->ja[entries] = point + 1;
    /* The diagonal stays 6 even where neighbours are missing, which amounts to a solution of zero
       just outside the cube. */
    problem->a[entries++] = 6;
    /* Strides grow, so the columns of a row ascend, as the solver requires. With edge 3 they are
       1, 3 and 9: point 5 has no east neighbour (5 % 3 = 2), and gets columns 9 and 15. */
    for (int stride = 1; stride < n; stride *= edge) {
      if (point / stride % edge == edge - 1) continue;
      problem->ja[entries] = point + stride + 1;
      problem->a[entries++] = -1;
    }
    problem->b[point] = 1;
  }
  /* Closes the last row; main derives the number of entries from it. */
  problem->ia[n] = entries + 1;
}

/* Returns the time that the phase took. */
static double run(Problem* problem, int phase) {
  const int factors = 1, matrix_number = 1, right_hand_sides = 1, message_level = 0;
  const double start = seconds();
  int error = 0;
  vostrel(problem->handle, &factors, &matrix_number, &problem->mtype, &phase, &problem->n, problem->a, problem->ia,
          problem->ja, NULL, &right_hand_sides, problem->iparam, &message_level, problem->b, problem->x, &error,
          problem->dparam);
  if (error != 0) {
    fprintf(stderr, "poisson: phase %d failed with error %d\n", phase, error);
    exit(EXIT_FAILURE);
  }
  return seconds() - start;
}

static double relative_residual(const Problem* problem) {
  double* product = allocate(problem->n, sizeof(double));
  double norm_of_b = 0, norm_of_residual = 0;
  /* Relies on the solve having kept b, which iparam(6) = 0 ensures. */
  vostrel_residual(&problem->mtype, &problem->n, problem->a, problem->ia, problem->ja, problem->b, problem->x, product,
                   &norm_of_b, &norm_of_residual);
  free(product);
  return norm_of_residual / norm_of_b;
}

int main(int argc, char** argv) {
  const int edge = argc > 1 ? atoi(argv[1]) : kDefaultEdge;
  /* Text that is not a number becomes 0 in atoi and is refused here too. */
  if (edge < 2 || edge > kLargestEdge) {
    fprintf(stderr, "usage: poisson [points along an edge, 2 to %d]\n", kLargestEdge);
    return EXIT_FAILURE;
  }

  Problem problem = {.mtype = kPositiveDefinite};
  const int solver = kDirectSolver;
  int error = 0;
  assemble(&problem, edge);
  vostrelinit(problem.handle, &problem.mtype, &solver, problem.iparam, problem.dparam, &error);
  problem.iparam[3 - 1] = 0; /* as many threads as OpenMP has */

  printf("Poisson's equation on %d x %d x %d points\n", edge, edge, edge);
  printf("  unknowns           %12d\n", problem.n);
  printf("  stored entries     %12d\n", problem.ia[problem.n] - 1);
  printf("  analysis           %12.3f s\n", run(&problem, kAnalyse));
  /* Valid only after the analysis, which replaces the 0 by the team's size. */
  printf("  threads            %12d\n", problem.iparam[3 - 1]);
  printf("  entries of L       %12d\n", problem.iparam[18 - 1]);
  printf("  factorization      %12.3f s\n", run(&problem, kFactor));
  printf("  solve              %12.3f s\n", run(&problem, kSolve));
  printf("  memory             %12.1f MB\n", (problem.iparam[16 - 1] + problem.iparam[17 - 1]) / 1024.0);
  const double residual = relative_residual(&problem);
  printf("  |b - A x| / |b|    %12.1e\n", residual);

  run(&problem, kRelease);
  free(problem.ia);
  free(problem.ja);
  free(problem.a);
  free(problem.b);
  free(problem.x);
  /* A NaN residual compares false, and so counts as failure. */
  return residual < 1e-10 ? EXIT_SUCCESS : EXIT_FAILURE;
}
