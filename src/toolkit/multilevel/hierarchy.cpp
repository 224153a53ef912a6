// The levels of a multilevel method: making, releasing and reporting them.
#include "toolkit/multilevel/hierarchy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "toolkit/base/diagnostics.h"
#include "toolkit/krylov/measured_run.h"
#include "toolkit/precon/precons.h"
#include "toolkit/precon/solvers_direct.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// What callers do not see of a hierarchy.
struct Hierarchy : aml_hierarchy {
  unsigned slots;
  const smat* callers_matrix;

  std::span<aml_level*> records() const { return {levels, slots}; }

  aml_level& level(unsigned index) {
    if (index >= slots) {
      const unsigned had = slots;
      reallocate(levels, slots = index + 1);
      std::fill(levels + had, levels + slots, nullptr);
    }
    if (!levels[index]) levels[index] = allocate_zeroed<aml_level>();
    return *levels[index];
  }
};

Hierarchy& whole(aml_hierarchy* H) { return *static_cast<Hierarchy*>(H); }

}  // namespace

aml_hierarchy* new_hierarchy(HierarchyShape shape, const aml_param& param) {
  Hierarchy* const H = allocate_zeroed<Hierarchy>();
  H->levels = allocate_zeroed<aml_level*>(H->slots = shape.slots);
  for (unsigned index = 0; index < shape.records; ++index) H->level(index);
  H->max_levels = shape.max_levels;
  H->coarse_size = shape.coarse_size;
  H->param = new_record(param);
  return H;
}

void replace_matrix(aml_hierarchy* H, aml_level& level, smat* A) {
  if (level.A != whole(H).callers_matrix) discard(level.A);
  level.A = A;
}

void clear_levels(aml_hierarchy* H) {
  for (aml_level* const level : whole(H).records()) {
    if (!level) continue;
    discard(level->factorization, level->smoother, level->perm, level->R, level->P, level->P_f);
    discard(level->A_ff, level->A_fc, level->A_cf, level->A_cc, level->A_ff_inv);
    replace_matrix(H, *level, nullptr);
    *level = {};
  }
  H->num_levels = 0;
}

void free_hierarchy(aml_hierarchy* H) {
  if (!H) return;
  clear_levels(H);
  for (aml_level* const level : whole(H).records()) std::free(level);
  std::free(H->levels);
  std::free(H->param);
  std::free(H);
}

void build_levels(aml_hierarchy* H, smat* A, unsigned bs, const Coarsen& coarsen) {
  TOOLKIT_ASSERT(A->m == A->n && bs >= 1);
  clear_levels(H);
  whole(H).callers_matrix = whole(H).level(0).A = A;
  for (H->num_levels = 1; H->num_levels < H->max_levels; ++H->num_levels) {
    aml_level& level = *H->levels[H->num_levels - 1];
    if (static_cast<std::uint64_t>(level.A->m) <= std::uint64_t{H->coarse_size} * bs) break;
    level.param = H->param;
    Owned<smat> next = coarsen(level, static_cast<int>(H->num_levels) - 1);
    if (!next) break;
    whole(H).level(H->num_levels).A = next.release();
  }
}

// A level without couplings leaves nothing to the next.
void factorize_coarsest(aml_hierarchy* H) {
  aml_level& coarsest = *H->levels[H->num_levels - 1];
  if (coarsest.A->m > 0) coarsest.factorization = factorize_directly(coarsest.A);
}

bool solve_if_coarsest(const aml_hierarchy* H, int index, vec* x, vec* b) {
  TOOLKIT_ASSERT(H->num_levels > 0 && index >= 0);
  if (static_cast<unsigned>(index) + 1 < H->num_levels) return false;
  // The direct solver stops the process for a right-hand side that is not finite. A cycle that makes one, from finite
  // values that overflow, gives an x of NaN instead, and the cycles end at its residual.
  if (!std::ranges::all_of(doubles(b), [](double value) { return std::isfinite(value); })) {
    vec_set(x, std::numeric_limits<double>::quiet_NaN());
    return true;
  }
  direct_solve(H->levels[H->num_levels - 1]->factorization, x, b);
  return true;
}

void append_identity(aml_level& level) {
  const Owned<smat> identity(smat_ident(static_cast<int>(level.coarse_size)));
  smat_append_col(level.R, identity);
  smat_append_row(level.P, identity);
}

double density(const smat* A) { return 100.0 * A->nnz / A->m / A->n; }

void log_setup_start(const smat* A) {
  TOOLKIT_STAT("Setting up level hierarchy; (%dx%d) nnz: %d (%f%%)...", A->m, A->n, A->nnz, density(A));
}

void log_summary(const aml_hierarchy* H, const char* format) {
  log_blank_line();
  TOOLKIT_STAT(" Level Summary:");
  TOOLKIT_STAT(" ==============");
  log_blank_line();
  for (unsigned index = 0; index < H->num_levels; ++index) {
    const smat* const A = H->levels[index]->A;
    TOOLKIT_STAT(format, index, A->m, A->n, 100.0 * A->m / H->levels[0]->A->n, A->nnz, density(A));
  }
  log_blank_line();
}

// No comparison with NaN holds, so the loop would take such a tolerance or residual for a converged one; an infinite
// residual would go on to the direct solver of the coarsest level.
int repeat_cycles(aml_hierarchy* H, decltype(amg_solve_rec)* cycle, const char* label, vec* x, vec* b, int max_iters,
                  double tol) {
  TOOLKIT_ASSERT(H->num_levels > 0);
  if (std::isnan(tol)) {
    TOOLKIT_ERROR("%s: the tolerance is not a number.", label);
    return 0;
  }
  // Measured without squares, which vanish or overflow far from the scale of 1.
  const double norm = scaled_norm2(b), b_norm = norm == 0 ? 1 : norm;
  double r_norm = scaled_norm2(Owned<vec>(smat_calc_residual(nullptr, H->levels[0]->A, x, b)));
  for (int cycles = 1; std::isfinite(r_norm); ++cycles) {
    const double previous = std::exchange(r_norm, cycle(H, 0, x, b));
    TOOLKIT_STAT("[%s step %3d, rel. res.: %e, rate: %e]", label, cycles, r_norm / b_norm, r_norm / previous);
    if (!std::isfinite(r_norm)) break;
    if (cycles >= max_iters || r_norm <= tol) return cycles;
  }
  TOOLKIT_ERROR("%s: the residual is not finite.", label);
  return 0;
}

}  // namespace vost::toolkit

void save_level_mat(const smat*, const char*, int) {}
