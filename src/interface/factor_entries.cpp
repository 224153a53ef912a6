// The exported entries that read a factor: the Schur complement, and the factor's copies and addresses.
#include "interface/handle.h"
#include "inverse/factor_export.h"
#include "inverse/schur.h"
#include "records/failure.h"
#include "support/spellings.h"
#include "support/text.h"
#include "vostrel.h"

namespace vost {
namespace {

// The failure code of vostrel_add_schur_f on a handle that could be claimed: it covers both a
// factor that is not there and an addition that returned false.
constexpr int kNotAdded = 1;
constexpr int kHandleInUse = static_cast<int>(ErrorCode::kInput);

// The panels of a matrix number, if they are in memory, held for the entry's call. There are none to be had from a
// handle that another call holds, which may be changing them.
struct StoredFactor {
  // The claim is taken before the handle's contents are read. Each early return leaves `factor`
  // null, so a null handle, a refused claim, a missing analysis and an out-of-core factor all look
  // to the entries like a factor that is not there.
  StoredFactor(void* handle, int matrix_number) : claim(handle ? Handle(handle).in_use_word() : nullptr) {
    if (!handle || claim.refused()) return;
    Basic* const basic = Handle(handle).basic();
    if (!basic || !basic->analysis || basic->analysis->settings.analysis.out_of_core()) return;
    analysis = &*basic->analysis;
    factor = basic->find_factor(matrix_number);
  }

  // Rather than none, or the inverse that has replaced it. Fronts that stand in for a factorization that stopped have
  // no panels to give.
  bool is_factor() const { return has_panels() && factor->state == FactorState::kFactored; }
  // Weaker than is_factor(): the state is not tested, so panels that hold an inverse pass too.
  bool has_panels() const { return factor && !factor->fronts; }

  // Lives as long as the StoredFactor, so an entry must keep that object until it has finished
  // with the panels.
  const Claim claim;
  Analysis* analysis = nullptr;
  Factor* factor = nullptr;
};

// The address entry returns the values as double*, so a factor held in another precision must be
// turned away here.
bool hands_out_addresses(const Settings& settings) {
  return type_row(settings.type).hands_out_addresses && settings.factor.precision == Precision::kDouble;
}

}  // namespace
}  // namespace vost

using namespace vost;

extern "C" {

// Without a usable factor this returns with s, is and js untouched, and no code tells the caller
// so.
void vostrel_get_schur_f(void* handle, const int*, const int* matrix_number, const int*, void* s, int* is, int* js) {
  const StoredFactor stored(handle, *matrix_number);
  if (stored.is_factor()) copy_schur_complement(*stored.analysis, *stored.factor, {is, js, s});
}

void vostrel_add_schur_f(const int* first_row, const int* first_column, const int* last_row, const int* last_column,
                         const void* alpha, const void* beta, void* c, const int* ldc, void* handle, const int*,
                         const int* matrix_number, const int*, int* error_num) {
  const StoredFactor stored(handle, *matrix_number);
  // Rows and columns arrive counted from 1 with the last included, and become a start from 0 with
  // an end one past the last: rows 3 to 5 give {2, 5}, which is 2, 3 and 4.
  const SchurWindow window{{*first_row - 1, *last_row}, {*first_column - 1, *last_column}, c, *ldc};
  // A refused claim also leaves `added` false, so the code below must ask about the claim first to
  // tell a busy handle from a missing factor.
  const bool added = stored.is_factor() && add_schur_complement(*stored.analysis, *stored.factor, window, alpha, beta);
  *error_num = stored.claim.refused() ? kHandleInUse : added ? 0 : kNotAdded;
}

void vostrel_get_factor_csc_f(void* handle, void* l, int* colptr, int* rowind, void* d, int* dptr, int* dind, int* perm,
                              int* pivots, int* xsuper, int* nsuper, int matrix_number) {
  const StoredFactor stored(handle, matrix_number);
  if (!stored.is_factor()) return;
  export_factor(*stored.analysis, *stored.factor, {{l, colptr, rowind}, {d, dptr, dind}, perm, pivots, xsuper, nsuper});
}

// Asks for panels alone, where vostrel_get_factor_csc_f insists on a factor, so it still serves a
// matrix number whose factor the inverse has replaced.
void vostrel_get_inverse_factor_csc_f(void* handle, void* values, int* colptr, int* rowind, int* perm,
                                      int matrix_number) {
  const StoredFactor stored(handle, matrix_number);
  if (stored.has_panels()) export_factor_panels(*stored.analysis, *stored.factor, {values, colptr, rowind}, perm);
}

// Copies nothing: the pointers lead into the handle's own arrays, so they hold only while those
// arrays stay in place, and writing through them changes the factor. If the factor is turned away,
// no output is set.
void vostrel_get_factor_plomb(void* handle, int matrix_number, int* nsuper, double** l, int** xsuper, int64_t** xlnz,
                              int64_t** xlindx, int** lindx, int** perm) {
  const StoredFactor stored(handle, matrix_number);
  if (!stored.is_factor() || !hands_out_addresses(stored.factor->settings)) return;
  Structure& structure = stored.analysis->structure;
  *nsuper = structure.nsuper;
  *l = stored.factor->values.as<double>();
  *xsuper = structure.xsuper.data();
  *xlnz = structure.xlnz.data();
  *xlindx = structure.xlindx.data();
  *lindx = structure.lindx.data();
  *perm = stored.analysis->perm.data();
  print_output_line(" in vostrel_get_factor_plomb2");
}

}  // extern "C"

VOSTREL_TWELVE_SPELLINGS(vostrel_get_schur, VOSTREL_GET_SCHUR, vostrel_get_schur_f);
VOSTREL_TWELVE_SPELLINGS(vostrel_add_schur, VOSTREL_ADD_SCHUR, vostrel_add_schur_f);
// The schurcomp names lead to the same two functions, so a change to their parameters affects
// callers of either name.
VOSTREL_ALIAS(vostrel_get_schurcomp_, vostrel_get_schur_f);
VOSTREL_ALIAS(vostrel_add_schurcomp_, vostrel_add_schur_f);
VOSTREL_FOUR_SPELLINGS(vostrel_get_factor_csc, VOSTREL_GET_FACTOR_CSC, vostrel_get_factor_csc_f);
VOSTREL_FOUR_SPELLINGS(vostrel_get_inverse_factor_csc, VOSTREL_GET_INVERSE_FACTOR_CSC,
                       vostrel_get_inverse_factor_csc_f);
