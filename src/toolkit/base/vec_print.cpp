// Dense vectors in the log: their norm, and their entries abridged or in full.
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/listing.h"
#include "toolkit/base/views.h"
#include "vostrel/vec.h"

namespace vost::toolkit {
namespace {

// The norm is logged ahead of the entries, at the cost of a full pass over v even when the body
// lists only some of them.
template <class Body>
void log_in_brackets(const vec* v, Body&& body) {
  TOOLKIT_STAT("Inf_Norm of Vector %e", vec_inf_norm(v));
  TOOLKIT_STAT("(");
  body();
  TOOLKIT_STAT(")");
  TOOLKIT_STAT(" ");
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void vec_print(const vec* v) {
  constexpr Offset kMostLogged = 26;
  log_in_brackets(v, [&] {
    list_abridged(
        v->n, kMostLogged, [&](Offset i) { TOOLKIT_STAT("%15.8f ", v->v[i]); }, [] { TOOLKIT_STAT(" ... "); });
  });
}

void vec_print_named(const vec* v, const char* name) {
  // The name goes out through print(), while the norm and entries that follow it go through
  // TOOLKIT_STAT.
  print("%s: ", name);
  vec_print(v);
}

void vec_print_full(const vec* v) {
  log_in_brackets(v, [&] {
    TOOLKIT_STAT("All components in vector");
    // Every entry is listed with its index from 0, so the output grows with the length.
    for (Index i = 0; i < length(v); ++i) TOOLKIT_STAT(" %d-index: %e ", i, v->v[i]);
  });
}
