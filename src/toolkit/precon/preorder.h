// The matching, scaling and ordering that the unsymmetric kinds put around their own solve.
#pragma once

#include "toolkit/precon/precons.h"

namespace vost::toolkit {

// Fills the record for A, in general storage, after releasing what it held. Returns Q diag(r) A diag(c).
Owned<smat> match_and_scale(precon_matching& matching, const smat* A);
void release_members(precon_matching& matching);

// The preorder record of ILUT and ILUC, with the work space of their applies.
struct Preorder : precon_preorder {
  vec* work;

  // Gives P an empty record that asks for scaling, and returns P.
  static Precon* attach_to(Precon* P);
  static void detach_from(Precon* P);
  static Preorder& of(const Precon* P) { return *static_cast<Preorder*>(P->preorder); }

  // Returns P Q diag(r) A diag(c) P^T, with sorted rows.
  Owned<smat> build(const smat* A);

  // work := P Q diag(r) b, which the kind then solves in place; and x := diag(c) P^T work.
  vec* load(const vec* b) const;
  vec* store(vec* x) const;
};

}  // namespace vost::toolkit
