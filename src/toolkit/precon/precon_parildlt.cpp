// PARILDLT: an incomplete L D L^T over a nested-dissection tree.
//
// Each separator follows its two subtrees, so one sweep over the positions visits the nodes in postorder and gives each
// the updates of exactly its subtree. The nodes share that sweep and its factor, and so cost nothing by the order.
#include <bit>

#include "toolkit/precon/ildlt_record.h"
#include "toolkit/precon/object_state.h"
#include "vostrel/precon_parildlt.h"

namespace vost::toolkit {
namespace {

// Computes one L D L^T factor, position by position, and credits its columns to the nodes of a
// complete binary tree kept in heap order. Setup passes its matrix and the ranges in ddist to the
// factorization, which lays out the nodes, creates one sweep and calls for the nodes level by
// level, while the sweep's position decides what is still open. Afterwards every node points to
// the single factor that the context owns, and an apply solves with that whole factor. Both ddist
// and the permutation must be in place before setup, and setup must precede an apply.
constexpr char kModule[] = "precon_parildlt";

// The order is that of P->integer, which precon_parildlt_create_param fills by position, so a slot
// that moves must move there too. Its arguments come in another order: max_fill_strat is the last
// integer passed but belongs in slot 1.
enum IntegerSlot { kDropStyle, kMaxFillStrategy, kSmallPivotMode, kUnused3, kCondestStrategy, kUnused5 };
enum RealSlot { kDropTolerance, kFillFactor, kSmallPivotTolerance, kUnusedReal3 };

constexpr Index kIntegersPerNode = 4;
constexpr double kEstimateBound = 1e32;

using Sweep = DelayedElimination<double>;

PivotOptions read_options(const Precon* P) {
  return {.drop_style = P->integer[kDropStyle],
          .max_fill_strat = P->integer[kMaxFillStrategy],
          .small_pivot_mode = P->integer[kSmallPivotMode],
          .condest_strategy = P->integer[kCondestStrategy],
          .drop_tol = P->real[kDropTolerance],
          .fill_factor = P->real[kFillFactor],
          .small_pivot_tol = P->real[kSmallPivotTolerance]};
}

// Four integers describe an inner node: where its left part, its right part and its separator
// start, and the separator's last position. With 0 4 8 9 the left child gets 0..3, the right child
// 4..7 and the separator 8..9, so its end becomes 10.
void set_ranges(parildlt_node* nodes, const perm* ddist, Index n) {
  nodes[0].end = n;
  for (Index i = 0; i < length(ddist) / kIntegersPerNode / 2; ++i) {
    const Index* const q = ddist->p + kIntegersPerNode * i;
    parildlt_node& node = nodes[i];
    node.left = &nodes[2 * i + 1];
    node.right = &nodes[2 * i + 2];
    node.left->first = q[0];
    node.left->end = node.right->first = q[1];
    // Parents are handled before their children, so an inner child first receives the range of its
    // whole subtree and, in its own turn, narrows it to its separator. Leaves keep what they
    // receive here.
    node.right->end = node.first = q[2];
    node.end = q[3] + 1;
  }
  TOOLKIT_ASSERT(nodes[0].end == n);
}

void factor_node(Sweep& sweep, const PivotOptions& options, parildlt_node& node) {
  TOOLKIT_ASSERT(node.first == sweep.k());
  sweep.counts = {};
  sweep.drops() = {};
  const Index entries_before = sweep.stored_entries();
  double inverse_norm = 0.0;
  while (sweep.k() < node.end) {
    const SparseColumn<double>& w = sweep.form_column();
    // A row cannot leave its node, so perturbing stands in for a delay.
    const bool perturbs = options.small_pivot_mode == QIRA_SMALL_PIVOT_PERTURB ||
                          options.small_pivot_mode == QIRA_SMALL_PIVOT_DELAY || w.pivot() == 0;
    // A pivot of exactly zero qualifies in whatever mode is set, since D could not be inverted
    // with it. Other small pivots are perturbed only in the two modes named above.
    if (perturbs && sweep.has_small_pivot()) sweep.perturb();
    if (options.drop_style == QIRA_DROP_DIAGONAL) {
      sweep.accept(options.drop_tol * std::abs(w.pivot()));
      continue;
    }
    const PivotEstimate<double, 1> estimate = sweep.estimate<1>(kEstimateBound);
    sweep.commit(estimate);
    inverse_norm = std::max(inverse_norm, estimate.norm);
    sweep.accept(options.inverse_threshold(std::abs(w.pivot()), w.largest_off_diagonal() * inverse_norm));
  }
  node.nnz = sweep.stored_entries() - entries_before;
  node.n_dropped = sweep.drops().dropped;
  node.n_clipped_columns = sweep.drops().clipped_columns;
  node.n_clipped_entries = sweep.drops().clipped_entries;
  node.n_perturbed = sweep.counts.perturbed.count;
  node.first_perturbed = sweep.counts.perturbed.first;
}

// Factors the nodes of a subtree that hold open positions before `end`.
void factor_up_to(Sweep& sweep, const PivotOptions& options, parildlt_node& root, Index end) {
  // Positions are taken strictly in order, so a sweep at or past the root's end has finished the
  // whole subtree. Repeated calls from node 0 thus resume where the last one stopped.
  if (sweep.k() >= std::min(root.end, end)) return;
  for (parildlt_node* const child : {root.left, root.right}) {
    if (child) factor_up_to(sweep, options, *child, end);
  }
  if (root.end <= end && sweep.k() < root.end) factor_node(sweep, options, root);
}

void trace_separator(const parildlt_node* nodes, Index count, Index i, Index n) {
  const parildlt_node& node = nodes[i];
  print("unit prts %2d, %2d \n", 2 * i + 1, 2 * i + 2);
  print("fact sepr %2d (%5d - %5d) (%.2f%%)\n\n", i, node.first, node.end - 1, percent(node.end - node.first, n));
  // A node on level d heads a subtree of count / 2^d nodes, rounded down. With 7 nodes, node 0
  // needs room for 7, node 1 for 3 and node 3 for 1.
  Array<Index> subtree(count / std::bit_floor(static_cast<unsigned>(i + 1)));
  int listed = 0;
  build_subtree_list(i, count, subtree.data(), &listed);
  for (int s = 1; s < listed; ++s) print("%d ", subtree[s]);
  print("\n");
  TOOLKIT_STAT("::  unit prts (%5d - %5d)", node.first, node.end - 1);
  TOOLKIT_STAT(":: setup sepr (%5d - %5d) from (%5d - %5d)", node.first, node.end - 1, node.left->first,
               node.right->end - 1);
}

// The nodes of a level are first .. 2 first.
void factor_levels(Precon* P, parildlt_info& info) {
  const Index count = static_cast<Index>(info.n_nodes);
  // Levels run from the leaves to the root: with 7 nodes, 3..6, then 1..2, then 0. Halving would
  // stay at 0, so the return below is what ends the loop.
  for (Index first = count / 2;; first /= 2) {
    for (Index i = first; i <= 2 * first; ++i) {
      const parildlt_node& node = info.nodes[i];
      if (node.left) {
        trace_separator(info.nodes, count, i, info.context->A->m);
      } else {
        print("fact part %2d (%5d - %5d)\n", i, node.first, node.end - 1);
      }
      TOOLKIT_STAT("::  fact part (%5d - %5d)", node.first, node.end - 1);
      // The calls go by level, but the sweep keeps to postorder. With 7 nodes, the call for leaf 5
      // factors separator 1 on the way, and the later call for node 1 finds nothing open.
      factor_cols(P, info.context, info.nodes, info.n_nodes, i);
    }
    if (first == 0) return;
  }
}

// The nodes borrow these pointers and the context stays the owner, which is why release_tree frees
// the factor once, through the context, and the nodes as a plain block.
void share_factor(const parildlt_info& info) {
  const ildlt_stpiv_info& F = info.context->factor;
  for (parildlt_node& node : span_of(info.nodes, info.n_nodes)) {
    node.L = F.L;
    node.D = F.D;
    node.perm = info.perm;
    node.invperm = info.invperm;
    node.pivot_2x2 = F.pivot_2x2;
    node.work = F.work_z;
    // Position 0 can be a real first perturbation, so a node without any is marked with -1.
    if (node.n_perturbed == 0) node.first_perturbed = -1;
  }
}

// Leaves info.perm and info.ddist alone: they were handed in, and the next setup reads them again.
// The factor goes before the context through which it is reached.
void release_tree(parildlt_info& info) {
  if (info.context) release_factor(info.context->factor);
  discard(info.invperm);
  std::free(std::exchange(info.context, nullptr));
  std::free(std::exchange(info.nodes, nullptr));
}

LdltFactor factor_of(const parildlt_info* info) {
  TOOLKIT_ASSERT(info->context);
  return {info->context->factor.L, info->context->factor.D};
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost::toolkit;
using vost::Index;

TOOLKIT_DECLARE_IN_PHASE(precon_parildlt_free);
constinit const Precon parildlt_class = pivoting_class_record("PARILDLT", {.apply = precon_parildlt_apply,
                                                                           .create = precon_parildlt_create,
                                                                           .setup = precon_parildlt_setup,
                                                                           .free = precon_parildlt_free_in_phase});

Precon* precon_parildlt_create() { return new_object_with_state<parildlt_info>(parildlt_class); }

Precon* precon_parildlt_create_param(perm* ddist, unsigned unused_5, unsigned drop_style, unsigned small_pivot_mode,
                                     unsigned unused_3, unsigned condest_strategy, unsigned max_fill_strat,
                                     perm* permutation, double drop_tol, double small_pivot_tol, double unused_real_3,
                                     double fill_factor) {
  Precon* const P = precon_parildlt_create();
  state_of<parildlt_info>(P)->ddist = ddist;
  state_of<parildlt_info>(P)->perm = permutation;
  std::ranges::copy(std::array{drop_style, max_fill_strat, small_pivot_mode, unused_3, condest_strategy, unused_5},
                    P->integer);
  std::ranges::copy(std::array{drop_tol, fill_factor, small_pivot_tol, unused_real_3}, P->real);
  return P;
}

int precon_parildlt_setup(Precon* P, smat* A) {
  if (!can_set_up("PARILDLT", A)) return 0;
  perm* const ddist = state_of<parildlt_info>(P)->ddist;
  TOOLKIT_ASSERT(ddist);
  for (Index i = 0; i < length(ddist) / kIntegersPerNode; ++i) {
    const Index* const q = ddist->p + kIntegersPerNode * i;
    print(" %5d %5d %5d %5d \n", q[0], q[1], q[2], q[3]);
  }
  precon_parildlt_factorize(P, A, ddist);
  return 1;
}

void precon_parildlt_factorize(Precon* P, smat* A, perm* ddist) {
  const PivotOptions options = read_options(P);
  TOOLKIT_STAT("Setting up incomplete LDL^T PARILDLT (drop: %4.1e, %4.1e;  1x1: %4.1e;) ...", options.drop_tol,
               options.fill_factor, options.small_pivot_tol);
  const Stopwatch stopwatch;
  announce_dropping(kModule, options, A);
  parildlt_info& info = *state_of<parildlt_info>(P);
  if (!info.perm) stop_with_error(ExitStatus::kNoPartition, "Need a `metis_partinf2' reordering and partitioning!");

  release_tree(info);
  info.n_nodes = ddist->n / kIntegersPerNode;
  // The child indices 2 i + 1 and 2 i + 2 rely on a full tree. An array of 12 integers makes 3
  // nodes and passes; 16 make 4 nodes and do not.
  TOOLKIT_ASSERT_AS(info.n_nodes > 0 && std::has_single_bit(info.n_nodes + 1), "ddist is a complete binary tree");
  info.nodes = allocate_zeroed<parildlt_node>(2 * info.n_nodes - 1);
  set_ranges(info.nodes, ddist, A->m);
  info.invperm = perm_copy_invert(nullptr, info.perm);
  info.context = allocate_zeroed<parildlt_context>();
  info.context->A = A;
  info.context->max_fill = average_fill_limit(A, options.fill_factor);
  info.context->factor.perm = info.perm;

  Sweep sweep(info.context->factor, A, options);
  // The sweep lives in this stack frame, so the context may point to it only while nodes are being
  // factored. With a null sweep, factor_cols factors nothing and only reports.
  info.context->sweep = &sweep;
  factor_levels(P, info);
  info.context->sweep = nullptr;
  sweep.finish();
  share_factor(info);

  log_blank_line();
  TOOLKIT_STAT("[PARILDLT finished.  nnz(L): xxx,  mat: %d  (%7.2f%%).]", A->nnz, percent(1, A->nnz));
  TOOLKIT_STAT("PARILDLT took %f secs.", stopwatch.seconds());
}

void factor_cols(Precon* P, parildlt_context* context, parildlt_node* nodes, unsigned n_nodes, int node) {
  TOOLKIT_ASSERT(0 <= node && node < n_nodes);
  if (context->sweep) factor_up_to(*static_cast<Sweep*>(context->sweep), read_options(P), nodes[0], nodes[node].end);
  TOOLKIT_STAT("Delayed scalar pivots:       %8u    (first: %d)", nodes[node].n_delayed, -1);
}

vec* precon_parildlt_apply(vec* x, Precon* P, vec* b) {
  parildlt_info* const info = state_of<parildlt_info>(P);
  return parildlt_fw_bw_solve_ldlt(info, x, b, info->perm);
}

vec* parildlt_fw_bw_solve_ldlt(parildlt_info* info, vec* x, vec* b, perm* p) {
  return factor_of(info).solve(x, b, p, info->context->factor.work_w);
}

smat* precon_parildlt_get_L(parildlt_info* info) { return factor_of(info).explicit_lower(0.0); }
smat* precon_parildlt_get_D(parildlt_info* info) { return factor_of(info).explicit_diagonal(); }
perm* precon_parildlt_get_perm(Precon* P) { return state_of<parildlt_info>(P)->perm; }
double precon_parildlt_get_mem() { return -1.0; }

void precon_parildlt_fact_free(parildlt_info* info) {
  if (!info) return;
  release_tree(*info);
  std::free(info);
}

void precon_parildlt_free(Precon* P) {
  TOOLKIT_ASSERT_AS(P, "precon != NULL");
  precon_parildlt_fact_free(state_of<parildlt_info>(P));
  std::free(P);
}

// Appends at *pos, which the caller must have set, to a list with room for the subtree. Node 1 of
// 7 gives 1 3 4.
void build_subtree_list(int node, int count, int* list, int* pos) {
  if (node >= count) return;
  list[(*pos)++] = node;
  for (const int child : {2 * node + 1, 2 * node + 2}) build_subtree_list(child, count, list, pos);
}

// Children precede their parent here, as in the sweep: node 1 of 7 gives 3 4 1.
void build_subtree_list_postorder(int node, int count, int* list, int* pos) {
  if (node >= count) return;
  for (const int child : {2 * node + 1, 2 * node + 2}) build_subtree_list_postorder(child, count, list, pos);
  list[(*pos)++] = node;
}
