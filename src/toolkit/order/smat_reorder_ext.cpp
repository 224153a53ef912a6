// The graph of a sparse matrix, and the reorderings that METIS, AMD and the library's own orderings make of it.
#include <algorithm>

#include "toolkit/order/direct_orderings.h"
#include "vostrel/graph_order.h"
#include "vostrel/reorder.h"
#include "vostrel/smat_utils.h"

namespace vost::toolkit {
namespace {

// Builds the undirected graph of a matrix, without its diagonal, and passes it to nested
// dissection, k-way partitioning or reverse Cuthill-McKee; AMD reads the matrix arrays directly.
// An Adjacency owns the graph for the length of one call. The orderings are inverted so that p
// maps an unknown to its position, but the k-way partitioning leaves the list of unknowns itself
// in p. Graph arrays count from 0 until the Cuthill-McKee function shifts them for its routine.
constexpr char kModule[] = "smat_reorder_ext";

// Where some vertex is joined to more than this share of all, those of 20 times the average degree are ordered last.
constexpr double kDenseShare = 0.1;
constexpr Index kPruneFactor = 200;
constexpr double kPruneUnit = 0.1;  // average degrees

// Starts with empty pointers, so smat_build_adjacency allocates both arrays and this object frees
// them. A const Adjacency still gives writable spans, which the Cuthill-McKee function uses to
// renumber in place.
struct Adjacency {
  explicit Adjacency(const smat* A) : size(A->m) { largest_degree = smat_build_adjacency(A, Out(xadj), Out(adjncy)); }

  std::span<Index> starts() const { return span_of(xadj.get(), size + 1); }
  // The difference gives the right length whether the starts count from 0 or from 1.
  std::span<Index> neighbours() const { return span_of(adjncy.get(), xadj[size] - xadj[0]); }
  GraphView view() const { return {starts(), neighbours()}; }

  Index size;
  OwnedBlock<Index> xadj;
  OwnedBlock<Index> adjncy;
  unsigned largest_degree;
};

void assert_fits(const smat* A, const perm* perm) {
  TOOLKIT_ASSERT(perm != NULL);
  TOOLKIT_ASSERT(perm->n == A->m);
}

// On entry ddist->n is the room available, on return the count of numbers written, two per domain.
// Three domains need 6, so a ddist of 4 is reallocated and its pointer may change.
void store_domains(std::span<const nd::Domain> domains, perm* ddist) {
  const auto count = static_cast<unsigned>(2 * domains.size());
  if (count > ddist->n) reallocate(ddist->p, count);
  ddist->n = 0;
  for (const auto [first, last] : domains) {
    ddist->p[ddist->n++] = first;
    ddist->p[ddist->n++] = last;
  }
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

// Allocates an array only where the caller passes a null pointer. Arrays that are passed in must
// hold m + 1 starts and the entries of the symmetrized pattern other than its diagonal. The result
// is the largest degree.
unsigned smat_build_adjacency(const smat* A, int** xadj, int** adjncy) {
  const Owned<smat> S(smat_copy_structure(A));
  smat_symmetrize_structure(S);
  TOOLKIT_DEBUG("Building adjacency structure ...");
  const Stopwatch watch;
  if (!*xadj) *xadj = allocate<Index>(Offset{S->m} + 1);
  if (!*adjncy) *adjncy = allocate<Index>(S->nnz);
  Index* const starts = *xadj;
  Index largest_degree = 0;
  starts[0] = 0;
  for (Index i = 0; i < S->m; ++i) {
    // Copies the row without its diagonal, and the end of the copy is the start of the next row:
    // columns 0, 1, 3 in row 0 store 1, 3 and set starts[1] to 2.
    starts[i + 1] = static_cast<Index>(std::ranges::remove_copy(columns(S, i), *adjncy + starts[i], i).out - *adjncy);
    largest_degree = std::max(largest_degree, starts[i + 1] - starts[i]);
  }
  // The entries that were not copied are the diagonal ones. With 4 rows, 10 entries and 7 copied,
  // 3 diagonals were found and 1 is missing, which is only worth a warning because the graph does
  // not use them.
  const Index missing = S->m - (S->nnz - starts[S->m]);
  if (missing > 0) TOOLKIT_WARN("Matrix has %d missing diagonal elements.", missing);
  TOOLKIT_DEBUG("Building adjacency structure took %f secs.", watch.seconds());
  return largest_degree;
}

int smat_reordering_metis(const smat* A, perm* p) {
  assert_fits(A, p);
  TOOLKIT_DEBUG("METIS Nested Dissection reordering ...");
  const Adjacency graph(A);
  // The engine's own dissection: METIS's whole-graph entry would put handlers of its own on the host's signals.
  const nd::Options options{.prune_factor = graph.largest_degree > kDenseShare * A->n ? kPruneFactor : 0};
  // With 1000 unknowns, pruning is on once a vertex has more than 100 neighbours, and the message
  // then shows 200 * 0.1 = 20.0; otherwise it shows 0.0.
  TOOLKIT_DEBUG("Calling METIS (libvostrel, %.1f*afg) ...", options.prune_factor * kPruneUnit);
  const Stopwatch watch;
  with_ledger([&](Ledger&) { invert(nd::nested_dissection(graph.view(), options, 1, 1).perm, entries(p)); });
  TOOLKIT_STAT("METIS reordering took %f secs.", watch.seconds());
  return 1;
}

// starts must have room for nparts + 1 numbers; part k takes the places from starts[k] up to
// starts[k + 1] in p.
void smat_reordering_metis_PartGraphKway(const smat* A, perm* p, int nparts, int* starts) {
  assert_fits(A, p);
  TOOLKIT_ASSERT(nparts >= 1);
  TOOLKIT_DEBUG("METIS PartGraphKway reordering ...");
  const Adjacency graph(A);
  TOOLKIT_DEBUG("Calling METIS PartGraphKway (libvostrel, %.1f*afg) ...", 0.0);
  const Stopwatch watch;
  with_ledger([&](Ledger&) {
    const nd::Partition partition = nd::partition(graph.view(), nparts);
    TOOLKIT_STAT("METIS PartGraphKway edge cut %d edgecut", partition.edge_cut);
    const Groups parts = group_by_label(identity_permutation(A->m), partition.part, nparts);
    // p is not inverted here: p->p[k] is the unknown at place k. If the parts are 1, 0, 1, 0,
    // unknowns 1 and 3 come first, then 0 and 2, and the starts are 0, 2, 4.
    std::ranges::copy(parts.members, p->p);
    std::ranges::copy(parts.start, starts);
  });
  TOOLKIT_STAT("METIS PartGraphKway reordering took %f secs.", watch.seconds());
}

void smat_reordering_metis_ddist(const smat* A, perm* p, perm* ddist) {
  assert_fits(A, p);
  TOOLKIT_ASSERT(ddist != NULL);
  TOOLKIT_ASSERT((ddist->n & 1) == 0);
  TOOLKIT_DEBUG("METIS Nested Dissection reordering ...");
  const Adjacency graph(A);
  TOOLKIT_DEBUG("Calling METIS (ddist) ...");
  const Stopwatch watch;
  with_ledger([&](Ledger&) {
    // The length of ddist asks for the number of domains, two numbers each: 8 asks for 4, and an
    // empty ddist still gives 1.
    const Index domains = std::clamp(length(ddist) / 2, 1, nd::kMostDomains);
    const nd::Ordering ordering = nd::nested_dissection(graph.view(), {}, domains, 1);
    invert(ordering.perm, {p->p, ordering.perm.size()});
    store_domains(ordering.domains, ddist);
  });
  TOOLKIT_STAT("METIS (ddist) reordering took %f secs.", watch.seconds());
}

int smat_reordering_rcm(const smat* A, perm* p) {
  assert_fits(A, p);
  TOOLKIT_DEBUG("Reverse Cuthill-Mckee reordering ...");
  const Stopwatch watch;
  const Adjacency graph(A);
  // The routine works on arrays that count from 1. The graph is a private copy, so it is shifted
  // in place and never shifted back.
  for (Index& neighbour : graph.neighbours()) ++neighbour;
  for (Index& start : graph.starts()) ++start;
  toolkit::Array<Index> order(A->m);
  toolkit::Array<Index> mask(A->m);
  toolkit::Array<Index> levels(A->m + 1);
  genrcmvostrel(&A->m, graph.xadj, graph.adjncy, order.data(), mask.data(), levels.data());
  // order lists unknowns from 1 by position, so this both inverts it and returns to counting from
  // 0.
  for (Index k = 0; k < A->m; ++k) p->p[order[k] - 1] = k;
  TOOLKIT_STAT("RCM reordering took %f secs.", watch.seconds());
  return 1;
}

int smat_reordering_amd(const smat* A, perm* perm) {
  assert_fits(A, perm);
  TOOLKIT_DEBUG("AMDVOSTREL reordering ...");
  const Stopwatch watch;
  const AmdStatus status = approximate_minimum_degree(A->ia, A->ja, entries(perm));
  // The status is checked before perm is read, since a failed run need not have left a permutation
  // in it.
  if (status == AmdStatus::kInvalid) abort_setup("Input parameters to AMDVOSTREL are invalid.");
  if (status == AmdStatus::kOutOfMemory) out_of_memory();
  TOOLKIT_ASSERT_AS(perm_is_consistent(perm), "perm_is_consistent (perm)");
  // Turns the list of unknowns in elimination order into the position of each unknown.
  perm_invert(perm);
  TOOLKIT_STAT("AMDVOSTREL reordering took %f secs.", watch.seconds());
  return 1;
}

void smat_reordering_metis_partinf(const smat*, ...) {
  stop_with_error(ExitStatus::kUnavailable, "metis_partinf not available.");
}

void smat_reordering_metis_partinf2(const smat*, ...) {
  stop_with_error(ExitStatus::kUnavailable, "metis_partinf2 not available.");
}

void smat_reordering_mc13(const smat*, ...) { TOOLKIT_ERROR("MC13 reordering not available!"); }
