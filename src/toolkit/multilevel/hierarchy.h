// What the three multilevel methods share: the life of a hierarchy, the loop over its levels, and the coarse solve.
#pragma once

#include <functional>

#include "toolkit/base/vector_algebra.h"
#include "vostrel/multilevel.h"

namespace vost::toolkit {

// The level array starts with `slots` places, of which the first `records` are filled.
struct HierarchyShape {
  unsigned max_levels, coarse_size, slots, records;
};

aml_hierarchy* new_hierarchy(HierarchyShape shape, const aml_param& param);
void free_hierarchy(aml_hierarchy* H);

// Fills in level `index`, and returns the next one's matrix; or nothing, if there is to be none.
using Coarsen = std::function<Owned<smat>(aml_level& level, int index)>;

// Releases what an earlier setup built, makes A level 0, and coarsens while the limits allow. A point has `bs` rows.
void build_levels(aml_hierarchy* H, smat* A, unsigned bs, const Coarsen& coarsen);
void clear_levels(aml_hierarchy* H);
// Puts a new matrix in place of the level's, which is released unless it is the caller's.
void replace_matrix(aml_hierarchy* H, aml_level& level, smat* A);
void factorize_coarsest(aml_hierarchy* H);

// The stored entries in per cent of all.
double density(const smat* A);
void log_setup_start(const smat* A);
// The format takes the level, its rows, its columns, their share of level 0, its entries and their density.
void log_summary(const aml_hierarchy* H, const char* format);

// R := [R I] and P := [P; I], for a level whose C points come last.
void append_identity(aml_level& level);

// Solves directly if `index` is the coarsest level, and says whether it was.
bool solve_if_coarsest(const aml_hierarchy* H, int index, vec* x, vec* b);

// The next level's answer, by one cycle from zero, to the restriction of r.
Owned<vec> coarse_solution(aml_hierarchy* H, int index, const vec* r, auto&& cycle) {
  const Owned<vec> coarse_r(smat_vecmul(nullptr, H->levels[index]->R, r));
  Owned<vec> coarse_x(new_vec_like(coarse_r));
  cycle(H, index + 1, coarse_x, coarse_r);
  return coarse_x;
}

// Runs and logs cycles from level 0 until the residual norm that one returns is small enough. Returns their number.
int repeat_cycles(aml_hierarchy* H, decltype(amg_solve_rec)* cycle, const char* label, vec* x, vec* b, int max_iters,
                  double tol);

}  // namespace vost::toolkit
