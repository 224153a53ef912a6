// BLOCKLU and BLOCKGS: sweeps over a grid of blocks, with a solver for each diagonal block. Substitution with the block
// lower triangle is one Gauss-Seidel sweep from zero, so the two differ only in their parameters.
#include "vostrel/precon_block.h"

#include <cstdio>
#include <numeric>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/matrix_builder.h"
#include "toolkit/precon/object_state.h"
#include "toolkit/precon/precons.h"
#include "vostrel/precon_ilu.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Cuts a matrix into a grid of blocks, sets up one solver per nonempty diagonal block, and applies
// the inverse approximately by block sweeps. Both kinds run their applies through Sweeps, which
// walks the block rows and subtracts the off-diagonal products before each diagonal solve. BLOCKLU
// keeps just the blocks below the diagonal, while BLOCKGS keeps the whole grid, because a
// symmetric sweep also goes backward. The integer slots are laid out per kind: slot 1 is the first
// block size for BLOCKLU, but the relaxation for BLOCKGS.
enum IntegerSlot { kCountSlot = 0, kFirstSizeSlot = 1, kRelaxationSlot = 1, kSolverSlot = 2 };
constexpr int kOmegaSlot = 0;
constexpr int kDefaultBlocks = 3;
constexpr int kBlockLuFill = 300, kBlockGsFill = 50;
constexpr double kDropTolerance = 1e-4;

// The blocks of A, or nothing if the sizes do not fit.
Owned<sbmat> cut(const smat* A, std::span<const Index> sizes) {
  // Negative sizes are rejected separately because they could still give the right sum, as 5 and
  // -1 do for order 4. Empty blocks are allowed.
  if (std::ranges::any_of(sizes, [](Index size) { return size < 0; }) ||
      std::accumulate(sizes.begin(), sizes.end(), Offset{0}) != A->m) {
    TOOLKIT_ERROR("The block sizes do not add up to the order %d.", A->m);
    return {};
  }
  return Owned<sbmat>(sbmat_new(General(A), static_cast<int>(sizes.size()), sizes.data()));
}

// A diagonal block without entries gets no solver, which stands for the identity.
bool set_up_solvers(Precon**& solvers, const sbmat* grid, auto&& create) {
  solvers = allocate_zeroed<Precon*>(grid->nblocks);
  for (std::size_t k = 0; k < grid->nblocks; ++k) {
    // The grid is stored by rows, so with 3 blocks the diagonal ones are at 0, 4 and 8.
    smat* const block = grid->blocks[k * grid->nblocks + k];
    if (block) solvers[k] = create();
    if (solvers[k] && !precon_setup(solvers[k], block)) return false;
  }
  return true;
}

// The count must be the one the array was allocated with, so callers run this before they reset
// the field that holds it. The phase is handed on to each solver.
void free_solvers(Precon** solvers, Index count, int phase) {
  for (Precon* const solver : span_of(solvers, count)) precon_free(solver, phase);
  std::free(solvers);
}

Index* copy_of(const Index* sizes, Index count) {
  Index* const copy = allocate<Index>(count);
  std::copy_n(sizes, count, copy);
  return copy;
}

// One apply. It sets x to 0, and uses up a copy of b.
class Sweeps {
 public:
  // The initializer copies b before the body clears x, so x and b may be the same vector. Blocks
  // and solvers are borrowed and must outlive the object.
  Sweeps(std::span<const Index> sizes, smat* const* blocks, Precon* const* solvers, vec* x, const vec* b)
      : count_(static_cast<Index>(sizes.size())),
        blocks_(blocks),
        solvers_(solvers),
        starts_(count_ + 1),
        x_(x),
        rhs_(vec_copy(nullptr, b)) {
    // The offsets start with the 0 already in starts_: sizes 2, 3, 4 give 0, 2, 5, 9, and the last
    // one must equal the length of b.
    std::partial_sum(sizes.begin(), sizes.end(), starts_.begin() + 1);
    TOOLKIT_ASSERT_AS(x->n == b->n, "x->n == Minv_x->n");
    TOOLKIT_ASSERT(count_ == 0 || starts_.back() == b->n);
    vec_clear(x);
  }

  void jacobi() const {
    // The range from k to k is empty, so nothing is subtracted and the blocks do not see each
    // other's results.
    for (Index k = 0; k < count_; ++k) relax(k, k, k);
  }

  // Row k reads the x_j of the rows above it after their scaling by omega, which makes this an SOR
  // sweep from a zero start.
  void forward(double omega = 1) const {
    for (Index k = 0; k < count_; ++k) relax(k, 0, k, omega);
  }

  // Follows a forward sweep, which has already taken the blocks left of the diagonal from the right-hand side.
  void backward() const {
    // The last block has nothing to its right, so its forward result is final and the loop starts
    // one above it. With 3 blocks, row 1 subtracts A_12 x_2, then row 0 subtracts A_01 x_1 and
    // A_02 x_2. A single block leaves nothing to do.
    for (Index k = count_ - 2; k >= 0; --k) relax(k, k + 1, count_);
  }

 private:
  // The result shares the storage of v, which is how relax() changes rhs_ and x_ through local
  // variables.
  vec slice(const vec* v, Index k) const { return segment(v, starts_[k], starts_[k + 1] - starts_[k]); }

  // rhs_k := rhs_k - the sum of A_kj x_j over first <= j < last, and x_k := omega A_kk^-1 rhs_k.
  void relax(Index k, Index first, Index last, double omega = 1) const {
    vec rhs_k = slice(rhs_, k), x_k = slice(x_, k);
    for (Index j = first; j < last; ++j) {
      const vec x_j = slice(x_, j);
      // A null block stands for zeros and is skipped. The subtraction stays in rhs_ after the
      // call, and backward() builds on that.
      if (const smat* const block = blocks_[Offset{k} * count_ + j]) smat_gemv(block, &x_j, &rhs_k, -1, 1);
    }
    precon_solve(&x_k, solvers_[k], &rhs_k);
    if (omega != 1) vec_scale(&x_k, omega);
  }

  Index count_;
  smat* const* blocks_;
  Precon* const* solvers_;
  Array<Index> starts_;
  vec* x_;
  Owned<vec> rhs_;
};

// Resetting the record at the end makes a second call harmless, as num_blocks is then 0. The
// entries on and above the diagonal are null, since setup moves just the lower ones in.
void clear(precon_blocklu_state& state, int phase) {
  free_solvers(state.solvers, state.num_blocks, phase);
  for (smat*& block : span_of(state.blocks, state.num_blocks * state.num_blocks)) discard(block);
  std::free(state.blocks);
  std::free(state.sizes);
  state = {};
}

// The sizes and given_count outlive clear(), so that sizes passed at creation serve repeated
// setups; precon_block_gs_free releases them. A null blocks means that there is nothing to
// release, and blocks goes last because it holds the solver count.
struct RelaxationState : precon_block_gs_state {
  Index given_count;  // of the sizes from create_param; 0 if each setup chooses them

  void clear(int phase) {
    if (!blocks) return;
    free_solvers(std::exchange(solvers, nullptr), static_cast<Index>(blocks->nblocks), phase);
    std::free(std::exchange(perms, nullptr));
    discard(blocks);
  }
};

Precon* new_block_solver(int kind) {
  if (kind == QIRA_BLOCK_SOLVER_ILUT) return precon_ilut_create_param(kBlockGsFill, kDropTolerance);
  if (kind == QIRA_BLOCK_SOLVER_LU) return precon_lu_create();
  // The range check guards the index into kKindNames.
  const bool is_registered = kind >= 0 && kind < PRECON_KIND_COUNT;
  TOOLKIT_ERROR("Preconditioner %s not supported.", is_registered ? kKindNames[kind] : "unknown");
  return nullptr;
}

// Relies on the relaxation constants being consecutive from GS to SOR. It also bounds the index
// into relax_names.
bool is_relaxation(int relax) { return relax >= QIRA_RELAX_GS && relax <= QIRA_RELAX_SOR; }

// At most four blocks, so the sizes stay within integer slots 1 to 4, behind the count.
void check_block_lu_count(int num_blocks) { TOOLKIT_ASSERT_AS(num_blocks >= 0 && num_blocks < 5, "num_blocks < 5"); }

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

constinit const Precon blocklu_class = class_record("BLOCKLU",
                                                    {.apply = precon_blocklu,
                                                     .create = precon_blocklu_create,
                                                     .setup = precon_blocklu_setup,
                                                     .free = precon_blocklu_free},
                                                    {}, {kDefaultBlocks});

Precon* precon_blocklu_create() { return new_object_with_state<precon_blocklu_state>(blocklu_class); }

Precon* precon_blocklu_create_param(int num_blocks, const int* sizes) {
  check_block_lu_count(num_blocks);
  Precon* const P = precon_blocklu_create();
  P->integer[kCountSlot] = num_blocks;
  // Two blocks of sizes 4 and 6 give the slots 2, 4, 6.
  std::copy_n(sizes, num_blocks, &P->integer[kFirstSizeSlot]);
  return P;
}

int precon_blocklu_setup(Precon* P, smat* A) {
  if (!can_set_up("BLOCKLU", A)) return 0;
  constexpr char kModule[] = "precon_blocklu";
  TOOLKIT_DEBUG("Setting up Block-LU preconditioner ...");
  const Index count = P->integer[kCountSlot];
  // The slots can be changed between creation and setup, so the count is checked again before it
  // sizes the span below.
  check_block_lu_count(count);
  P->A = A;
  precon_blocklu_state& state = *state_of<precon_blocklu_state>(P);
  clear(state, kReleaseAll);
  const Owned<sbmat> grid = cut(A, span_of(&P->integer[kFirstSizeSlot], count));
  if (!grid) return 0;

  state.num_blocks = count;
  state.sizes = copy_of(grid->block_dims, count);
  state.blocks = allocate_zeroed<smat*>(count * count);
  for (Index i = 0; i < count; ++i) {
    // Swapping with the null entries of the new array moves ownership. With 3 blocks, entries 3, 6
    // and 7 move, and the grid releases the others when it goes out of scope.
    for (Index j = 0; j < i; ++j) std::swap(state.blocks[i * count + j], grid->blocks[i * count + j]);
  }
  return set_up_solvers(state.solvers, grid, [] { return precon_ilut_create_param(kBlockLuFill, kDropTolerance); });
}

vec* precon_blocklu(vec* x, Precon* P, vec* b) {
  const precon_blocklu_state& state = *state_of<precon_blocklu_state>(P);
  x = result_vector(x, b);
  Sweeps(span_of(state.sizes, state.num_blocks), state.blocks, state.solvers, x, b).forward();
  return x;
}

void precon_blocklu_free(Precon* P, int phase) {
  clear(*state_of<precon_blocklu_state>(P), phase);
  std::free(P->state);
  std::free(P);
}

// Indexed by the QIRA_RELAX_ constants, so the order must follow theirs.
const char* const relax_names[4] = {"GS", "JAC", "SGS", "SOR"};

constinit const Precon block_gs_class = class_record("BLOCKGS",
                                                     {.apply = precon_block_gs,
                                                      .create = precon_block_gs_create,
                                                      .setup = precon_block_gs_setup,
                                                      .free = precon_block_gs_free},
                                                     {1.0}, {kDefaultBlocks, QIRA_RELAX_GS, QIRA_BLOCK_SOLVER_LU});

Precon* precon_block_gs_create() { return new_object_with_state<RelaxationState>(block_gs_class); }

Precon* precon_block_gs_create_param(int num_blocks, const int* sizes, int relax, double omega) {
  TOOLKIT_ASSERT(num_blocks >= 0 && is_relaxation(relax));
  TOOLKIT_STAT("Setting up BLOCK GS preconditioner (%d, %s, %f)", num_blocks, relax_names[relax], omega);
  Precon* const P = precon_block_gs_create();
  std::snprintf(P->name, sizeof P->name, "BLOCK-%s", relax_names[relax]);
  P->real[kOmegaSlot] = omega;
  P->integer[kCountSlot] = num_blocks;
  P->integer[kRelaxationSlot] = relax;
  if (sizes) {
    RelaxationState& state = *state_of<RelaxationState>(P);
    // Setting given_count marks the sizes as the caller's, and setup then does not replace them.
    state.sizes = copy_of(sizes, state.given_count = num_blocks);
  }
  return P;
}

int precon_block_gs_setup(Precon* P, smat* A) {
  if (!can_set_up("BLOCKGS", A)) return 0;
  RelaxationState& state = *state_of<RelaxationState>(P);
  state.clear(kReleaseAll);
  // Sizes given at creation win over the count slot, and a negative slot counts as 0. With no
  // blocks, cut() accepts only a matrix of order 0.
  const Index count = state.given_count > 0 ? state.given_count : std::max(P->integer[kCountSlot], 0);
  if (state.given_count == 0 && count > 0) {
    // The array is resized at each such setup because the slot may hold another count than last
    // time.
    reallocate(state.sizes, count);
    smat_find_blocks(A, count, &state.sizes);
  }
  state.blocks = cut(A, span_of(state.sizes, count)).release();
  if (!state.blocks) return 0;

  sbmat_print_block_norms(state.blocks);
  state.perms = allocate_zeroed<perm*>(count);
  return set_up_solvers(state.solvers, state.blocks, [&] { return new_block_solver(P->integer[kSolverSlot]); });
}

vec* precon_block_gs(vec* x, Precon* P, vec* b) {
  x = result_vector(x, b);
  const int relax = P->integer[kRelaxationSlot];
  if (!is_relaxation(relax)) {
    TOOLKIT_ERROR("Unknown method.");
    return x;
  }

  const RelaxationState& state = *state_of<RelaxationState>(P);
  TOOLKIT_ASSERT(state.blocks);
  const Sweeps sweeps({state.sizes, state.blocks->nblocks}, state.blocks->blocks, state.solvers, x, b);
  if (relax == QIRA_RELAX_JACOBI) {
    sweeps.jacobi();
  } else {
    // Omega takes effect for SOR alone; the other relaxations ignore the slot.
    sweeps.forward(relax == QIRA_RELAX_SOR ? P->real[kOmegaSlot] : 1);
    if (relax == QIRA_RELAX_SGS) sweeps.backward();
  }
  return x;
}

void precon_block_gs_free(Precon* P, int phase) {
  RelaxationState* const state = state_of<RelaxationState>(P);
  state->clear(phase);
  std::free(state->sizes);
  std::free(state);
  std::free(P);
}
