// What the preconditioner kinds share: how a class record is written, and how an object is made from it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"
#include "vostrel/precon.h"

namespace vost::toolkit {

// The C name needs its `struct` wherever the iterative mode's variable of that name is in sight.
using Precon = struct ::precon;

// The phase with which every kind releases everything.
inline constexpr int kReleaseAll = -1;

// The names of the kinds, in the order of the registry. The registry lives above the multilevel kinds, which it
// creates, so a kind that takes another by its number there looks up its name here.
inline constexpr const char* kKindNames[PRECON_KIND_COUNT] = {
    "DUMMY",   "XFSAI", "MFSAI",    "AUGBLOCK",  "CP_DIRECT", "SPAINDIAG", "SPAIONE",  "ILUT",
    "ILU0",    "ILUC",  "LU",       "DIAG",      "SOR",       "AML",       "AMG",      "BLOCKLU",
    "BLOCKGS", "ICHOL", "PARILDLT", "ILDLT_CP",  "ILDLT_SP",  "ILDLT_WS",  "ILDLT_BK", "ILDLT",
    "MILDLT",  "SAINV", "BAINV",    "SCHILDERS", "SMAGGR",    "MPS_DIAG"};

template <>
inline constexpr auto kRelease<Precon> = [](Precon* P) { precon_free(P, kReleaseAll); };

struct PreconOperations {
  decltype(Precon::apply) apply = nullptr;
  decltype(Precon::apply_trans) apply_trans = nullptr;
  decltype(Precon::create) create = nullptr;
  decltype(Precon::setup) setup = nullptr;
  decltype(Precon::free) free = nullptr;
};

// The lists give the defaults of the first slots.
constexpr Precon class_record(std::string_view name, PreconOperations operations,
                              std::initializer_list<double> reals = {}, std::initializer_list<int> integers = {}) {
  Precon record{};
  std::ranges::copy(name, record.name);
  record.apply = operations.apply;
  record.apply_trans = operations.apply_trans;
  record.create = operations.create;
  record.setup = operations.setup;
  record.free = operations.free;
  std::ranges::copy(reals, record.real);
  std::ranges::copy(integers, record.integer);
  return record;
}

// Declares `name_in_phase`, a second name for a free operation that takes no phase, with the type that a class record
// holds. The record then points to the exported operation itself, which never sees the surplus argument.
#define TOOLKIT_DECLARE_IN_PHASE(name) extern "C" void name##_in_phase(struct precon*, int) __asm__(#name)

inline Precon* new_object(const Precon& kind, void* state = nullptr) {
  Precon* const P = new_record(kind);
  P->state = state;
  return P;
}

template <class State>
State* state_of(const Precon* P) {
  return static_cast<State*>(P->state);
}

// Whether a kind's setup may read A: a matrix with values whose rows and columns lie within it. Otherwise it logs why,
// and the setup returns 0 before it has read a row. Each exported setup asks this first.
bool can_set_up(const char* kind, const smat* A);

// Puts a new record, or none, in place of an object's state.
template <class State>
void replace_state(Precon* P, State* state) {
  const Owned<State> old(static_cast<State*>(std::exchange(P->state, state)));
}

}  // namespace vost::toolkit
