// BLOCKLU and BLOCKGS: sweeps over a grid of blocks, with a solver for each diagonal block. Substitution with the block
// lower triangle is one Gauss-Seidel sweep from zero, so the two differ only in their parameters.
#include "vostrel/precon_block.h"

#include <cstdio>
#include <numeric>

#include "QIRA/corelib/diagnostics.h"
#include "QIRA/corelib/precons.h"
#include "QIRA/corelib/smat_builder.h"
#include "vostrel/precon_ilu.h"
#include "vostrel/smat_utils.h"

namespace vost::qira {
namespace {

// Cuts a matrix into a grid of blocks, sets up one solver per stored diagonal block, and applies
// sweeps over the block rows as a preconditioner. Setup comes before any application: cut builds
// the grid, set_up_solvers fills in the solvers, and start asserts that the grid exists. An
// application copies b into the work vector rhs, which relax then reduces block by block, so one
// record cannot serve two applications at once. Integer slot 1 begins the list of sizes in BLOCKLU
// but holds the relaxation in BLOCKGS.
enum IntegerSlot { kCountSlot = 0, kFirstSizeSlot = 1, kRelaxationSlot = 1, kSolverSlot = 2 };
constexpr int kOmegaSlot = 0;
constexpr int kDefaultBlocks = 3;
constexpr int kBlockLuFill = 300, kBlockGsFill = 50;
constexpr double kDropTolerance = 1e-4;

// The state behind both kinds of record. It is allocated zeroed, so a null grid means that no
// setup has built anything yet.
struct BlockSystem {
  perm* given_sizes;  // by BLOCKGS's create_param
  sbmat* grid;
  Precon** solvers;  // null for the identity
  Index* starts;
  vec* rhs;

  Index count() const { return static_cast<Index>(grid->nblocks); }
  // Blocks lie row by row: with 3 blocks per side, block(1, 2) is blocks[5]. The result may be
  // null, so callers test it first.
  smat* block(Index i, Index j) const { return grid->blocks[i * count() + j]; }
  // A view into v, not a copy: what relax writes through a slice lands in x or rhs itself.
  vec slice(const vec* v, Index k) const { return segment(v, starts[k], grid->block_dims[k]); }

  // The solvers go before the grid, because count() reads the grid. given_sizes stays, since a
  // repeated setup cuts by it again.
  void clear(int phase) {
    if (!grid) return;
    for (Precon* const solver : span_of(solvers, count())) precon_free(solver, phase);
    std::free(solvers);
    std::free(starts);
    discard(grid, rhs);
  }

  // Fails if the sizes do not fit.
  bool cut(const smat* A, std::span<const Index> sizes) {
    clear(kReleaseAll);
    // A negative size needs its own test, as the sum could hide it: -1 and 5 add up to 4. Summing
    // as Offset keeps large sizes from being added up in Index.
    if (std::ranges::any_of(sizes, [](Index size) { return size < 0; }) ||
        std::accumulate(sizes.begin(), sizes.end(), Offset{0}) != A->m) {
      QIRA_ERROR("The block sizes do not add up to the order %d.", A->m);
      return false;
    }
    grid = sbmat_new(General(A), static_cast<int>(sizes.size()), sizes.data());
    // Zeroed, so that a block without a solver, or one not reached before a failure, reads as
    // null.
    solvers = allocate_zeroed<Precon*>(sizes.size());
    starts = allocate<Index>(sizes.size());
    // Each start is the sum of the sizes before it: sizes 2, 3, 1 give starts 0, 2, 5.
    std::exclusive_scan(sizes.begin(), sizes.end(), starts, 0);
    rhs = vec_new(A->m);
    return true;
  }

  bool set_up_solvers(auto&& create) {
    for (Index k = 0; k < count(); ++k) {
      if (block(k, k)) solvers[k] = create();
      if (solvers[k] && !precon_setup(solvers[k], block(k, k))) return false;
    }
    return true;
  }

  // Keeps a copy of b, which the sweeps use up, and returns x = 0.
  vec* start(vec* x, const vec* b) const {
    QIRA_ASSERT(grid);
    // Copying comes before clearing, so b is already saved if x is the same vector. rhs is real,
    // and so b must be real too.
    vec_copy(rhs, b);
    x = result_vector(x, b);
    QIRA_ASSERT_AS(x->n == b->n, "x->n == Minv_x->n");
    return vec_clear(x);
  }

  // rhs_k := rhs_k - the sum of A_kj x_j over first <= j < last, and x_k := omega A_kk^-1 rhs_k.
  void relax(vec* x, Index k, Index first, Index last, double omega = 1) const {
    // The reduced rhs_k stays in rhs after the solve, and sweep_backward builds on it. With first
    // == last nothing is subtracted, which makes the step a Jacobi one.
    vec rhs_k = slice(rhs, k), x_k = slice(x, k);
    for (Index j = first; j < last; ++j) {
      const vec x_j = slice(x, j);
      if (block(k, j)) smat_gemv(block(k, j), &x_j, &rhs_k, -1, 1);
    }
    precon_solve(&x_k, solvers[k], &rhs_k);
    if (omega != 1) vec_scale(&x_k, omega);
  }

  // Blocks go in ascending order because row k needs the finished x_j of all j < k. Starting from
  // x = 0, the SOR term (1 - omega) x_k vanishes, so scaling the solution by omega is enough.
  void sweep_forward(vec* x, double omega = 1) const {
    for (Index k = 0; k < count(); ++k) relax(x, k, 0, k, omega);
  }

  // rhs still lacks the blocks left of the diagonal, from the forward sweep.
  void sweep_backward(vec* x) const {
    // The last block has nothing to its right, so its forward result stands and the sweep begins
    // one before it. With 0 or 1 blocks k starts negative and the loop does not run.
    for (Index k = count() - 2; k >= 0; --k) relax(x, k, k + 1, count());
  }
};

BlockSystem& system_of(const Precon* P) { return *state_of<BlockSystem>(P); }

Precon* new_block_solver(int kind) {
  if (kind == QIRA_BLOCK_SOLVER_ILUT) return precon_ilut_create_param(kBlockGsFill, kDropTolerance);
  if (kind == QIRA_BLOCK_SOLVER_LU) return precon_lu_create();
  const bool is_registered = kind >= 0 && kind < PRECON_KIND_COUNT;
  QIRA_ERROR("Preconditioner %s not supported.", is_registered ? preconditioners[kind].name : "unknown");
  return nullptr;
}

bool is_relaxation(int relax) { return relax >= QIRA_RELAX_GS && relax <= QIRA_RELAX_SOR; }

// At most 4 sizes, kept in integer slots 1 to 4.
void check_block_lu_count(int num_blocks) { QIRA_ASSERT_AS(num_blocks >= 0 && num_blocks < 5, "num_blocks < 5"); }

}  // namespace
}  // namespace vost::qira

using namespace vost;
using namespace vost::qira;

constinit const Precon blocklu_class = class_record("BLOCKLU",
                                                    {.apply = precon_blocklu,
                                                     .create = precon_blocklu_create,
                                                     .setup = precon_blocklu_setup,
                                                     .free = precon_blocklu_free},
                                                    {}, {kDefaultBlocks});

Precon* precon_blocklu_create() { return new_object(blocklu_class, allocate_zeroed<BlockSystem>()); }

Precon* precon_blocklu_create_param(int num_blocks, const int* sizes) {
  check_block_lu_count(num_blocks);
  Precon* const P = precon_blocklu_create();
  P->integer[kCountSlot] = num_blocks;
  std::copy_n(sizes, num_blocks, &P->integer[kFirstSizeSlot]);
  return P;
}

int precon_blocklu_setup(Precon* P, smat* A) {
  constexpr char kModule[] = "precon_blocklu";
  QIRA_DEBUG("Setting up Block-LU preconditioner ...");
  // Checked again here because the count sits in the record's parameters and may have changed
  // since creation.
  check_block_lu_count(P->integer[kCountSlot]);
  P->A = A;
  return system_of(P).cut(A, span_of(&P->integer[kFirstSizeSlot], P->integer[kCountSlot])) &&
         system_of(P).set_up_solvers([] { return precon_ilut_create_param(kBlockLuFill, kDropTolerance); });
}

vec* precon_blocklu(vec* x, Precon* P, vec* b) {
  x = system_of(P).start(x, b);
  system_of(P).sweep_forward(x);
  return x;
}

// Both kinds keep a BlockSystem as their state, so one release serves them.
void precon_blocklu_free(Precon* P, int phase) { precon_block_gs_free(P, phase); }

// Indexed by the relaxation code, which is why precon_block_gs_create_param asserts its range
// before the lookup.
const char* const relax_names[4] = {"GS", "JAC", "SGS", "SOR"};

constinit const Precon block_gs_class = class_record("BLOCKGS",
                                                     {.apply = precon_block_gs,
                                                      .create = precon_block_gs_create,
                                                      .setup = precon_block_gs_setup,
                                                      .free = precon_block_gs_free},
                                                     {1.0}, {kDefaultBlocks, QIRA_RELAX_GS, QIRA_BLOCK_SOLVER_LU});

Precon* precon_block_gs_create() { return new_object(block_gs_class, allocate_zeroed<BlockSystem>()); }

// omega is stored for every relaxation, but only SOR reads it. With null sizes, the setup derives
// them from the matrix.
Precon* precon_block_gs_create_param(int num_blocks, const int* sizes, int relax, double omega) {
  QIRA_ASSERT(num_blocks >= 0 && is_relaxation(relax));
  QIRA_STAT("Setting up BLOCK GS preconditioner (%d, %s, %f)", num_blocks, relax_names[relax], omega);
  Precon* const P = precon_block_gs_create();
  std::snprintf(P->name, sizeof P->name, "BLOCK-%s", relax_names[relax]);
  P->real[kOmegaSlot] = omega;
  P->integer[kCountSlot] = num_blocks;
  P->integer[kRelaxationSlot] = relax;
  if (sizes) system_of(P).given_sizes = perm_new_copy_from(num_blocks, sizes);
  return P;
}

int precon_block_gs_setup(Precon* P, smat* A) {
  BlockSystem& system = system_of(P);
  // Stays empty when the caller gave sizes, which then take precedence over the count slot, or
  // when the count is not positive.
  Array<Index> equal_sizes(system.given_sizes ? 0 : std::max(P->integer[kCountSlot], 0));
  if (!equal_sizes.empty()) {
    Index* sizes = equal_sizes.data();
    smat_find_blocks(A, P->integer[kCountSlot], &sizes);
  }
  if (!system.cut(A, system.given_sizes ? entries(system.given_sizes) : std::span(equal_sizes))) return 0;
  sbmat_print_block_norms(system.grid);
  return system.set_up_solvers([&] { return new_block_solver(P->integer[kSolverSlot]); });
}

vec* precon_block_gs(vec* x, Precon* P, vec* b) {
  const int relax = P->integer[kRelaxationSlot];
  if (!is_relaxation(relax)) {
    QIRA_ERROR("Unknown method.");
    return result_vector(x, b);
  }

  const BlockSystem& system = system_of(P);
  x = system.start(x, b);
  if (relax == QIRA_RELAX_JACOBI) {
    // The empty range k .. k leaves out all coupling, so each x_k depends on b_k alone.
    for (Index k = 0; k < system.count(); ++k) system.relax(x, k, k, k);
  } else {
    system.sweep_forward(x, relax == QIRA_RELAX_SOR ? P->real[kOmegaSlot] : 1);
    // Must follow the forward sweep: it adds the blocks right of the diagonal to a rhs that
    // already lacks those on the left.
    if (relax == QIRA_RELAX_SGS) system.sweep_backward(x);
  }
  return x;
}

// phase only reaches the block solvers; the state and the record are released whatever its value.
void precon_block_gs_free(Precon* P, int phase) {
  system_of(P).clear(phase);
  perm_free(system_of(P).given_sizes);
  std::free(P->state);
  std::free(P);
}
