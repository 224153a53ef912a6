// The registry of preconditioner kinds: each name with the function that creates its object. It names every kind, the
// multilevel ones too, and so lives above them all.
#include <strings.h>

#include <string_view>

#include "toolkit/precon/precons.h"
#include "vostrel/precon.h"
#include "vostrel/precon_block.h"
#include "vostrel/precon_diag.h"
#include "vostrel/precon_fsai.h"
#include "vostrel/precon_ildlt.h"
#include "vostrel/precon_ildlt_pivoting.h"
#include "vostrel/precon_ilu.h"
#include "vostrel/precon_mildlt.h"
#include "vostrel/precon_multilevel.h"
#include "vostrel/precon_parildlt.h"
#include "vostrel/precon_saddle.h"
#include "vostrel/precon_spai.h"

using namespace vost::toolkit;

constexpr precon_registry_entry preconditioners[PRECON_KIND_COUNT] = {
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

// The kinds below name one another by the list that they keep; it must say what the registry says.
consteval bool names_agree() {
  for (int kind = 0; kind < PRECON_KIND_COUNT; ++kind) {
    if (std::string_view(preconditioners[kind].name) != kKindNames[kind]) return false;
  }
  return true;
}
static_assert(names_agree());

Precon* precon_new_by_name(const char* name) {
  if (!name) return nullptr;
  for (const precon_registry_entry& kind : preconditioners) {
    if (strcasecmp(name, kind.name) == 0) return kind.create();
  }
  return nullptr;
}
