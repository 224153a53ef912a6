// The identity, DUMMY, and the names that several kinds print.
#include "toolkit/precon/precons.h"

#include "toolkit/base/diagnostics.h"

namespace vost::toolkit {

// Guards the setups of the other kinds and supplies the simplest kind, whose apply copies b to x.
// A setup that gets false here returns 0 before it reads a row, and the reason has already been
// logged under the kind's name.
bool can_set_up(const char* kind, const smat* A) {
  if (matrix_in_bounds(A)) return true;
  TOOLKIT_ERROR("%s cannot be set up for a matrix that is not consistent.", kind);
  return false;
}

}  // namespace vost::toolkit

using namespace vost::toolkit;

const char* const qira_drop_style_names[3] = {"diag-based", "inverse-based", "infinity-norm-based"};

TOOLKIT_DECLARE_IN_PHASE(precon_dummy_free);
// One function serves both applies because the identity is its own transpose. There is nothing to
// prepare, so the record has no setup and that pointer stays null.
constinit const Precon dummy_class = class_record("DUMMY", {.apply = precon_dummy,
                                                            .apply_trans = precon_dummy,
                                                            .create = precon_dummy_create,
                                                            .free = precon_dummy_free_in_phase});

Precon* precon_dummy_create() { return new_object(dummy_class); }

vec* precon_dummy(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "M");
  return vec_copy(x, b);
}

void precon_dummy_free(Precon* P) { std::free(P); }
