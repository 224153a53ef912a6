// AML, AMG and SMAGGR as preconditioner kinds.
#include "vostrel/precon_multilevel.h"

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/precons.h"

namespace vost::toolkit {
namespace {

// Presents the three multilevel hierarchies through the common preconditioner interface. A create
// function makes a hierarchy, writes the settings into it and stores it as the object's state;
// setup then builds its levels for a matrix, and apply runs one cycle from level 0. AML and AMG
// keep the hierarchy itself as state, SMAGGR a cell that points to it, and this decides how each
// is read and released. The block size stays in the object and is passed on at each setup.
constexpr int kBlockSizeSlot = 0;

// Overwrites the defaults that the method's own constructor chose, and returns the hierarchy so
// that the call can be nested in another.
aml_hierarchy* configured(aml_hierarchy* H, unsigned max_levels, unsigned coarse_size, unsigned pre_smooth,
                          unsigned pst_smooth) {
  H->max_levels = max_levels;
  H->coarse_size = coarse_size;
  H->param->pre_smooth = pre_smooth;
  H->param->pst_smooth = pst_smooth;
  return H;
}

// The vector that a cycle improves.
vec* start_vector(vec* x, const Precon* P, const vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  TOOLKIT_ASSERT_AS(b, "x != NULL");
  return result_vector(x, b);
}

// SMAGGR's state is a cell that holds the hierarchy.
aml_hierarchy* aggregation_of(const Precon* P) { return *state_of<aml_hierarchy*>(P); }

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

// The class record needs a release function that takes a phase, while precon_aml_free takes the
// object alone.
TOOLKIT_DECLARE_IN_PHASE(precon_aml_free);
constinit const Precon aml_class = class_record(
    "AML",
    {.apply = precon_aml, .create = precon_aml_create, .setup = precon_aml_setup, .free = precon_aml_free_in_phase});

// These arguments replace the 5 levels and the coarse size of 100 that aml_new sets.
Precon* precon_aml_create() { return precon_aml_create_param(1, 1, 1, 1, 0.005); }

// aml_new chooses ILUT smoothing and block LU correction. Both are replaced, so that a cycle is a
// coarse correction of the residual.
Precon* precon_aml_create_param(unsigned max_levels, unsigned coarse_size, unsigned pre_smooth, unsigned pst_smooth,
                                double sparsify_fact) {
  aml_hierarchy* const H = configured(aml_new(), max_levels, coarse_size, pre_smooth, pst_smooth);
  H->param->sparsify_fact = sparsify_fact;
  H->param->smoothing_method = SMOOTHING_NONE;
  H->param->correction_method = CORRECTION_AMG;
  return new_object(aml_class, H);
}

// The matrix is checked inside aml_setup, whose 0 for a refusal is passed on.
int precon_aml_setup(Precon* P, smat* A) {
  aml_param_print(state_of<aml_hierarchy>(P));
  return aml_setup(state_of<aml_hierarchy>(P), A);
}

vec* precon_aml(vec* x, Precon* P, vec* b) {
  x = start_vector(x, P, b);
  aml_solve(state_of<aml_hierarchy>(P), x, b);
  return x;
}

// The state is the hierarchy itself, so aml_free releases it and no separate cell remains.
void precon_aml_free(Precon* P) {
  aml_free(state_of<aml_hierarchy>(P));
  std::free(P);
}

TOOLKIT_DECLARE_IN_PHASE(precon_amg_free);
constinit const Precon amg_class = class_record(
    "AMG",
    {.apply = precon_amg, .create = precon_amg_create, .setup = precon_amg_setup, .free = precon_amg_free_in_phase}, {},
    {1});

// Reads the block size from the class record, which keeps the default in one place.
Precon* precon_amg_create() { return precon_amg_create_param(3, 3, 1, 1, amg_class.integer[kBlockSizeSlot], 0.5); }

Precon* precon_amg_create_param(unsigned max_levels, unsigned coarse_size, unsigned pre_smooth, unsigned pst_smooth,
                                unsigned bs, double strength) {
  aml_hierarchy* const H = configured(amg_new(), max_levels, coarse_size, pre_smooth, pst_smooth);
  H->param->strong_pos = strength;
  // A strength of 0.5 gives 0.5 for positive and 0.25 for negative couplings, the pair that
  // amg_new also starts with.
  H->param->strong_neg = strength / 2;
  Precon* const P = new_object(amg_class, H);
  P->integer[kBlockSizeSlot] = static_cast<int>(bs);
  return P;
}

int precon_amg_setup(Precon* P, smat* A) {
  // amg_setup_matrix returns nothing, so a refusal has to be found and reported here.
  if (!can_set_up("AMG", A)) return 0;
  amg_setup_matrix(state_of<aml_hierarchy>(P), A, P->integer[kBlockSizeSlot]);
  return 1;
}

vec* precon_amg(vec* x, Precon* P, vec* b) {
  x = start_vector(x, P, b);
  amg_solve_rec(state_of<aml_hierarchy>(P), 0, x, b);
  return x;
}

// Both kinds hold a bare hierarchy, and amg_free and aml_free release it in the same way.
void precon_amg_free(Precon* P) { precon_aml_free(P); }

TOOLKIT_DECLARE_IN_PHASE(precon_smaggr_free);
constinit const Precon smaggr_class = class_record("SMAGGR",
                                                   {.apply = precon_smaggr_apply,
                                                    .apply_trans = precon_smaggr_apply,
                                                    .create = precon_smaggr_create,
                                                    .setup = precon_smaggr_setup,
                                                    .free = precon_smaggr_free_in_phase},
                                                   {}, {5});

// new_record wraps the pointer in the cell that aggregation_of reads.
Precon* precon_smaggr_create() { return new_object(smaggr_class, new_record(smaggr_new())); }

Precon* precon_smaggr_create_param(unsigned bs, unsigned max_levels, unsigned coarse_size, unsigned pre_smooth,
                                   unsigned pst_smooth, double sparsify_fact, double sparsify_base, double omega) {
  Precon* const P = precon_smaggr_create();
  P->integer[kBlockSizeSlot] = static_cast<int>(bs);
  aml_param& param = *configured(aggregation_of(P), max_levels, coarse_size, pre_smooth, pst_smooth)->param;
  param.sparsify_fact = sparsify_fact;
  param.sparsify_base = sparsify_base;
  param.omega = omega;
  return P;
}

// The unknowns of a point are consecutive, so the block size must divide the order.
int precon_smaggr_setup(Precon* P, smat* A) {
  if (!can_set_up("SMAGGR", A)) return 0;
  const int bs = P->integer[kBlockSizeSlot];
  // The test for bs < 1 must come first, because a remainder by zero is undefined. With bs = 5 an
  // order of 1000 passes, while 1002 leaves 2 and is refused before the hierarchy is touched.
  if (bs < 1 || A->m % bs != 0) {
    TOOLKIT_ERROR("SMAGGR: block size %d does not divide the order %d; precon_smaggr_create_param sets another", bs,
                  A->m);
    return 0;
  }
  smaggr_setup_matrix(aggregation_of(P), A, bs);
  return 1;
}

vec* precon_smaggr_apply(vec* x, Precon* P, vec* b) {
  x = start_vector(x, P, b);
  smaggr_solve_rec(aggregation_of(P), 0, x, b);
  return x;
}

void precon_smaggr_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  // The cell is needed to find the hierarchy, so it is released after it, and the object last.
  smaggr_free(aggregation_of(P));
  std::free(P->state);
  std::free(P);
}
