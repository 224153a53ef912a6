// The registry of preconditioner kinds, the operations that dispatch to a kind, and the identity.
#include "toolkit/precon/precons.h"

#include <strings.h>

#include "toolkit/base/diagnostics.h"
#include "vostrel/toolkit.h"

namespace vost::qira {
namespace {

constexpr char kModule[] = "precons";

// A kind may read b after it has begun to write x, so the two are kept apart.
vec* apply_apart(decltype(Precon::apply) apply, vec* x, Precon* P, vec* b) {
  if (x != b) return apply(result_vector(x, b), P, b);
  const Owned<vec> result(apply(new_vec_like(b), P, b));
  return vec_copy(x, result);
}

}  // namespace
}  // namespace vost::qira

using namespace vost::qira;

const char* const qira_drop_style_names[3] = {"diag-based", "inverse-based", "infinity-norm-based"};

const precon_registry_entry preconditioners[PRECON_KIND_COUNT] = {
    {"DUMMY", precon_dummy_create},
    {"XFSAI", precon_xfsai_create},
    {"MFSAI", precon_mfsai_create},
    {"AUGBLOCK", precon_augblock_create},
    {"CP_DIRECT", precon_cp_direct_create},
    {"SPAINDIAG", precon_spaindiag_create},
    {"SPAIONE", precon_spaione_create},
    {"ILUT", precon_ilut_create},
    {"ILU0", precon_ilu0_create},
    {"ILUC", precon_iluc_create},
    {"LU", precon_lu_create},
    {"DIAG", precon_diag_create},
    {"SOR", precon_sor_create},
    {"AML", precon_aml_create},
    {"AMG", precon_amg_create},
    {"BLOCKLU", precon_blocklu_create},
    {"BLOCKGS", precon_block_gs_create},
    {"ICHOL", precon_cholesky_create},
    {"PARILDLT", precon_parildlt_create},
    {"ILDLT_CP", precon_ildlt_colpiv_create},
    {"ILDLT_SP", precon_ildlt_stpiv_create},
    {"ILDLT_WS", precon_ildlt_wspiv_create},
    {"ILDLT_BK", precon_ildlt_bk_create},
    {"ILDLT", precon_ldlt_create},
    {"MILDLT", precon_mildlt_create},
    {"SAINV", precon_sainv_create},
    {"BAINV", precon_bainv_create},
    {"SCHILDERS", precon_schilders_create},
    {"SMAGGR", precon_smaggr_create},
    {"MPS_DIAG", precon_mps_diag_create},
};

Precon* precon_new_by_name(const char* name) {
  for (const precon_registry_entry& kind : preconditioners) {
    if (strcasecmp(name, kind.name) == 0) return kind.create();
  }
  return nullptr;
}

int precon_setup(Precon* P, smat* A) {
  QIRA_ASSERT_AS(P, "precon != NULL");
  if (P->setup) return P->setup(P, A);
  QIRA_DEBUG("No setup necessary.");
  return 1;
}

vec* precon_solve(vec* x, Precon* P, vec* b) {
  QIRA_ASSERT(b != NULL);
  return P ? apply_apart(P->apply, x, P, b) : vec_copy(x, b);
}

vec* precon_solve_trans(vec* x, Precon* P, vec* b) {
  QIRA_ASSERT(b != NULL);
  if (!P) return vec_copy(x, b);
  if (!P->apply_trans) abort_with_error("Preconditioner doesn't support transposed solution.");
  return apply_apart(P->apply_trans, x, P, b);
}

void precon_free(Precon* P, int phase) {
  if (P) P->free(P, phase);
}

QIRA_DECLARE_IN_PHASE(precon_dummy_free);
constinit const Precon dummy_class = class_record("DUMMY", {.apply = precon_dummy,
                                                            .apply_trans = precon_dummy,
                                                            .create = precon_dummy_create,
                                                            .free = precon_dummy_free_in_phase});

Precon* precon_dummy_create() { return new_object(dummy_class); }

vec* precon_dummy(vec* x, Precon* P, vec* b) {
  QIRA_ASSERT_AS(P, "M");
  return vec_copy(x, b);
}

void precon_dummy_free(Precon* P) { std::free(P); }
