// All that the toolkit takes of the direct solver's records: the matrix types, the phases and parameters of a call and
// its error codes, with the type and the phase that a toolkit matrix and object stand for. The direct link, hyperspike
// and the iterative mode come through here; no other file of the toolkit includes the records.
#pragma once

#include "records/failure.h"
#include "records/matrix.h"
#include "records/parameters.h"
#include "vostrel/precon.h"
#include "vostrel/smat.h"

namespace vost::toolkit {

inline int matrix_type_of(const smat* A) {
  using enum MatrixType;
  if (A->sym) return static_cast<int>(A->is_complex ? kComplexSymmetric : kRealIndefinite);
  return static_cast<int>(A->is_complex ? kComplexUnsymmetric : kRealUnsymmetric);
}

inline Phase phase_of(const struct precon* P) { return Phase{P->integer[PRECON_SLOT_PHASE]}; }

}  // namespace vost::toolkit
