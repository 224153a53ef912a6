// Dense vectors in the log: their norm, and their entries abridged or in full.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/listing.h"
#include "toolkit/base/views.h"
#include "vostrel/vec.h"

namespace vost::qira {
namespace {

template <class Body>
void log_in_brackets(const vec* v, Body&& body) {
  QIRA_STAT("Inf_Norm of Vector %e", vec_inf_norm(v));
  QIRA_STAT("(");
  body();
  QIRA_STAT(")");
  QIRA_STAT(" ");
}

}  // namespace
}  // namespace vost::qira

using namespace vost;
using namespace vost::qira;

void vec_print(const vec* v) {
  constexpr Offset kMostLogged = 26;
  log_in_brackets(v, [&] {
    list_abridged(
        v->n, kMostLogged, [&](Offset i) { QIRA_STAT("%15.8f ", v->v[i]); }, [] { QIRA_STAT(" ... "); });
  });
}

void vec_print_named(const vec* v, const char* name) {
  print("%s: ", name);
  vec_print(v);
}

void vec_print_full(const vec* v) {
  log_in_brackets(v, [&] {
    QIRA_STAT("All components in vector");
    for (Index i = 0; i < length(v); ++i) QIRA_STAT(" %d-index: %e ", i, v->v[i]);
  });
}
