// SOR: symmetric sweeps of successive over-relaxation.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/power_of_two_scale.h"
#include "toolkit/base/relaxation.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon_diag.h"

namespace vost::toolkit {
namespace {

// Applies a fixed number of sweeps, each one pass down the rows and one back up, updating x in
// place so that later rows use the new values. Setup only records the matrix, and all arithmetic
// happens in the apply.
constexpr char kModule[] = "precon_sor";
constexpr int kSweepsSlot = 0;
constexpr int kOmegaSlot = 0;

// A zero on the diagonal counts as A's size unit, which is taken where the first one is met, and a row without a
// diagonal entry only damps x_i.
void relax(const smat* A, Index i, double* x, double rhs, double omega, double& unit) {
  const auto [product, diagonal] = split_row(A, i, x);
  if (diagonal && *diagonal == 0 && unit == 0) unit = size_unit(A);
  const double weight = !diagonal ? 0 : *diagonal == 0 ? 1 / unit : 1 / *diagonal;
  // With omega 1.5, x_i = 1, a diagonal of 4, a right-hand side of 10 and a product of 2, this
  // gives -0.5 + 1.5 * 2 = 2.5.
  x[i] = (1 - omega) * x[i] + omega * weight * (rhs - product);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_sor_free);
constinit const Precon sor_class = class_record(
    "SOR",
    {.apply = precon_sor, .create = precon_sor_create, .setup = precon_sor_setup, .free = precon_sor_free_in_phase});

Precon* precon_sor_create() { return precon_sor_create_param(2, 1.0); }

Precon* precon_sor_create_param(int sweeps, double omega) {
  Precon* const P = new_object(sor_class);
  P->integer[kSweepsSlot] = sweeps;
  P->real[kOmegaSlot] = omega;
  TOOLKIT_DEBUG("sor preconditioner created.");
  return P;
}

int precon_sor_setup(Precon* P, smat* A) {
  TOOLKIT_ASSERT_AS(P, "precon");
  if (!can_set_up("SOR", A)) return 0;
  // The matrix is borrowed, not copied: it must outlive the object's use, and freeing the object
  // leaves it alone.
  P->A = A;
  TOOLKIT_DEBUG("sor preconditioner setup.");
  return 1;
}

vec* precon_sor(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  TOOLKIT_ASSERT_AS(b, "x");
  TOOLKIT_ASSERT_AS(P->A && P->A->m == b->n, "precon->A->m == x->n");
  x = result_vector(x, b);
  const smat* const A = P->A;
  const double omega = P->real[kOmegaSlot];
  // Zero means not yet computed. Keeping the unit across rows and sweeps limits size_unit to one
  // call per apply, as long as it returns a nonzero value.
  double unit = 0;
  for (int sweep = 0; sweep < P->integer[kSweepsSlot]; ++sweep) {
    for (Index i = 0; i < A->m; ++i) relax(A, i, x->v, b->v[i], omega, unit);
    for (Index i = A->m - 1; i >= 0; --i) relax(A, i, x->v, b->v[i], omega, unit);
  }
  return x;
}

void precon_sor_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon");
  std::free(P);
}
