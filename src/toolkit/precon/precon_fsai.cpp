// XFSAI and MFSAI: two sets of parameters for one factorized approximate inverse.
#include "vostrel/precon_fsai.h"

#include "toolkit/base/diagnostics.h"
#include "toolkit/precon/fsai_builder.h"
#include "toolkit/precon/precons.h"

namespace vost::toolkit {
namespace {

// Builds and applies a factorized approximate inverse, so that a solve is three sparse products,
// with Ls, Ds and the transpose of Ls, and needs no triangular solve. The create functions store
// parameters in numbered slots of P, setup gathers them into an FsaiOptions, and build_fsai puts
// the matrices in the state. Both kinds share that state, the setup routine and the solve. They
// differ in the layout of their integer slots, and MFSAI fixes the method and the pattern. Setup
// has to run before a solve.
enum RealSlot { kDropSlot, kCapFactorSlot, kCapExponentSlot, kEpsSlot };
// The level sits in integer[2] here but in integer[0] for MFSAI, so the slots of one kind must not
// be used on an object of the other.
enum XfsaiSlot { kXfsaiLevelSlot = 2, kXfsaiMethodSlot, kXfsaiPatternSlot };
enum MfsaiSlot { kMfsaiLevelSlot, kMfsaiMethodSlot, kMfsaiPatternSlot, kMfsaiStrategySlot };

constexpr int kDefaultLevel = 2;
constexpr double kDefaultDrop = 0, kDefaultCapFactor = 1, kDefaultCapExponent = 0.5, kDefaultEps = 1e-4;

// The method number is the index into this table, so the order of the names has to follow the
// numbering of the methods.
constexpr const char* kMethodNames[] = {"Lapack QR",       "Restricted LSQR",      "LSQR",
                                        "Normal Equation", "Sub-system iterative", "Sub-system direct"};
constexpr const char* kPatternNames[] = {"Matrix Exponent", "Symbolic Inverse", "Approximate Symbolic Inverse"};
constexpr const char* kStrategyNames[] = {"Predetermined", "Predetermined/DELAYED", "Predetermined/NORM-monitoring",
                                          "Trial 11/22", "Trial 11/22 NORM-monitoring"};

// The index is checked before it is used: with six method names, 5 is the last one accepted.
const char* name_in(std::span<const char* const> names, int choice) {
  TOOLKIT_ASSERT(choice >= 0 && choice < std::ssize(names));
  return names[choice];
}

// Adds two work vectors for the intermediate results of a solve. Each solve overwrites them, so
// two solves with one object must not run at the same time.
struct FsaiState : precon_fsai_state {
  vec *after_Ls, *after_Ds;

  // Drops what setup and the solves produced. The blocks and first_col pointers stay, so that the
  // object can be set up again with them.
  void clear() { discard(Ls, Ds, after_Ls, after_Ds); }
};

Precon* new_fsai(const Precon& kind, bitvec* blocks, perm* first_col, std::initializer_list<double> reals) {
  // Zeroed memory leaves the matrices and work vectors null, so the clear() in the first setup
  // finds nothing to discard.
  FsaiState* const state = allocate_zeroed<FsaiState>();
  state->blocks = blocks;
  state->first_col = first_col;
  Precon* const P = new_object(kind, state);
  // The values land in the order of the list, which therefore has to be that of RealSlot: drop
  // threshold, cap factor, cap exponent, eps.
  std::ranges::copy(reals, P->real);
  return P;
}

// The real slots are the same for both kinds and are read here; level, method and pattern come as
// arguments because their slots differ.
FsaiOptions options_of(const Precon* P, const char* name, const char* module, int level, int method, int pattern) {
  const double* const real = P->real;
  return {
      name,          module, method, pattern, {level, real[kDropSlot], real[kCapFactorSlot], real[kCapExponentSlot]},
      real[kEpsSlot]};
}

// The strategy name goes into the log alone, and null leaves its line out.
int set_up(Precon* P, smat* A, const FsaiOptions& options, const char* strategy = nullptr) {
  if (!can_set_up(options.name, A)) return 0;
  // Both names are looked up before the old state is cleared, so a number out of range is caught
  // while the previous factor is still there.
  const char* const method = name_in(kMethodNames, options.method);
  const char* const pattern = name_in(kPatternNames, options.pattern);
  const ExponentPattern::Rules& rules = options.exponent;
  TOOLKIT_STAT("Setting up %s preconditioner (%d, %.2f, %.2f, %.2f)...", options.name, rules.level,
               rules.drop_threshold, rules.cap_factor, rules.cap_exponent);
  TOOLKIT_STAT("    Using %s solution.", method);
  TOOLKIT_STAT("    Using %s pattern.", pattern);
  if (strategy) TOOLKIT_STAT("    Using %s pivots.", strategy);
  TOOLKIT_STAT("    Pivot eps.: %.2e.", options.eps);

  FsaiState& state = *state_of<FsaiState>(P);
  // The work vectors go along with the matrices, since the new A may have another size.
  state.clear();
  build_fsai(A, options, state);
  return 1;
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;

TOOLKIT_DECLARE_IN_PHASE(precon_xfsai_free);
// The product Ls^T Ds Ls is its own transpose when Ds is symmetric, so one function is entered for
// both solves.
constinit const Precon xfsai_class = class_record("XFSAI", {.apply = precon_xfsai_apply,
                                                            .apply_trans = precon_xfsai_apply,
                                                            .create = precon_xfsai_create,
                                                            .setup = precon_xfsai_setup,
                                                            .free = precon_xfsai_free_in_phase});

Precon* precon_xfsai_create() {
  return precon_xfsai_create_param(nullptr, nullptr, kDefaultLevel, FSAI_PATTERN_EXPONENT, FSAI_METHOD_LSQR,
                                   kDefaultDrop, kDefaultCapFactor, kDefaultCapExponent, kDefaultEps);
}

// Here pattern comes before method, the reverse of the slot order, so the values are stored by
// slot name. The reals r0, r1 and r2 are the drop threshold, cap factor and cap exponent.
Precon* precon_xfsai_create_param(bitvec* blocks, perm* first_col, int level, int pattern, int method, double r0,
                                  double r1, double r2, double eps) {
  Precon* const P = new_fsai(xfsai_class, blocks, first_col, {r0, r1, r2, eps});
  P->integer[kXfsaiLevelSlot] = level;
  P->integer[kXfsaiMethodSlot] = method;
  P->integer[kXfsaiPatternSlot] = pattern;
  return P;
}

int precon_xfsai_setup(Precon* P, smat* A) {
  // The slots are read at each setup, so a value changed after creation takes effect at the next
  // one.
  const int* const slot = P->integer;
  return set_up(
      P, A,
      options_of(P, "XFSAI", "precon_xfsai", slot[kXfsaiLevelSlot], slot[kXfsaiMethodSlot], slot[kXfsaiPatternSlot]));
}

vec* precon_xfsai_apply(vec* x, Precon* P, vec* b) {
  TOOLKIT_ASSERT_AS(P, "precon");
  FsaiState& state = *state_of<FsaiState>(P);
  // Computes x = Ls^T (Ds (Ls b)) from right to left. Each work vector is passed in as the target
  // and the result stored back, so a later solve can use it again.
  state.after_Ls = smat_vecmul(state.after_Ls, state.Ls, b);
  state.after_Ds = smat_vecmul(state.after_Ds, state.Ds, state.after_Ls);
  return smat_vecmul_trans(x, state.Ls, state.after_Ds);
}

void precon_xfsai_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon");
  // The members have to go before the state that points to them. The caller's blocks and first_col
  // are not released here.
  state_of<FsaiState>(P)->clear();
  std::free(P->state);
  std::free(P);
}

TOOLKIT_DECLARE_IN_PHASE(precon_mfsai_free);
constinit const Precon mfsai_class = class_record("MFSAI", {.apply = precon_mfsai_apply,
                                                            .apply_trans = precon_mfsai_apply,
                                                            .create = precon_mfsai_create,
                                                            .setup = precon_mfsai_setup,
                                                            .free = precon_mfsai_free_in_phase});

Precon* precon_mfsai_create() {
  // The three zeros are strategy, pattern and method; strategy 0 is logged as "Predetermined".
  return precon_mfsai_create_param(kDefaultLevel, nullptr, nullptr, 0, 0, 0, kDefaultDrop, kDefaultCapFactor,
                                   kDefaultCapExponent, kDefaultEps);
}

Precon* precon_mfsai_create_param(int level, bitvec* blocks, perm* first_col, int strategy, int pattern, int method,
                                  double r0, double r1, double r2, double eps) {
  Precon* const P = new_fsai(mfsai_class, blocks, first_col, {r0, r1, r2, eps});
  P->integer[kMfsaiLevelSlot] = level;
  P->integer[kMfsaiMethodSlot] = method;
  P->integer[kMfsaiPatternSlot] = pattern;
  P->integer[kMfsaiStrategySlot] = strategy;
  return P;
}

int precon_mfsai_setup(Precon* P, smat* A) {
  const int* const slot = P->integer;
  // The method and pattern slots have to be 0, because the call below passes fixed choices in
  // their place.
  TOOLKIT_ASSERT(slot[kMfsaiMethodSlot] == 0 && slot[kMfsaiPatternSlot] == 0);
  return set_up(P, A,
                options_of(P, "MFSAI", "precon_mfsai", slot[kMfsaiLevelSlot], FSAI_METHOD_LSQR, FSAI_PATTERN_EXPONENT),
                name_in(kStrategyNames, slot[kMfsaiStrategySlot]));
}

// Both kinds hold an FsaiState with the same three factors, so the other kind's solve works
// unchanged.
vec* precon_mfsai_apply(vec* x, Precon* P, vec* b) { return precon_xfsai_apply(x, P, b); }

void precon_mfsai_free(Precon* P) { precon_xfsai_free(P); }
