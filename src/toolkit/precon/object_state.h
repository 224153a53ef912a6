// Objects whose state is a block of their own, made so that neither is left behind when the other cannot be had.
#pragma once

#include "toolkit/precon/precons.h"

namespace vost::toolkit {

// An object of that kind over a new zeroed State, which the kind's free operation releases with free().
template <class State>
Precon* new_object_with_state(const Precon& kind) {
  OwnedBlock<State> state(allocate_zeroed<State>());
  Precon* const P = new_object(kind, state.get());
  state.release();
  return P;
}

}  // namespace vost::toolkit
