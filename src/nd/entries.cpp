// The exported entries of the nested-dissection engine.
#include <cstdio>
#include <cstdlib>

#include "nd/engine.h"
#include "nd/reduction.h"
#include "support/memory.h"
#include "support/spellings.h"
#include "support/team.h"
#include "vostrel/nd.h"

namespace vost::nd {
namespace {

// The entries with an error argument give this code twice, as the return value and in *ierror.
constexpr int kSuccess = 0;
constexpr int kNoMemory = 1;

// The caller's arrays, in the caller's numbering.
struct Call {
  Index n;
  // Holds n + 1 entries that count from base, as the numbers in adjncy do.
  const Index* xadj;
  const Index* adjncy;
  Index base;
  // Gives the old vertex at each new position; iperm is its inverse.
  Index* perm;
  Index* iperm;
};

// Any value other than 1 counts as numbering from 0.
Index base_of(const int* numflag) { return *numflag == 1 ? 1 : 0; }

// Works on a copy, because the caller's arrays are const and must keep their numbering.
std::vector<Index> lowered(std::span<const Index> values) {
  std::vector<Index> result(values.size());
  std::ranges::transform(values, result.begin(), [](Index value) { return value - 1; });
  return result;
}

// Because perm is a permutation, no two positions write the same element of iperm, so the ranges
// can run in parallel without locks. With base 1, perm[0] = 2 stores 3 in call.perm[0] and 1 in
// call.iperm[2].
void store(std::span<const Index> perm, const Call& call, int threads) {
  parallel_ranges(std::ssize(perm), kVerticesPerThread, threads, [&](Index first, Index last) {
    for (Index position = first; position < last; ++position) {
      call.perm[position] = perm[position] + call.base;
      call.iperm[perm[position]] = position + call.base;
    }
  });
}

template <class... Values>
[[noreturn]] void stop(const char* format, Values... values) {
  std::printf("Error! ");
  std::printf(format, values...);
  // std::abort need not flush the streams, so without this the message could be lost.
  std::fflush(stdout);
  std::abort();
}

// Reads kOptionCount slots, then overrides three decoded settings with the arguments. Only
// leaf_method 0 selects reverse Cuthill-McKee; every other value means minimum degree.
Options entry_options(const int* slots, int leaf_method, int leaf_size, float unbalance) {
  Options options = decode_options(std::span<const Index, kOptionCount>(slots, kOptionCount));
  options.leaf_method = leaf_method == 0 ? LeafMethod::kReverseCuthillMcKee : LeafMethod::kMinimumDegree;
  options.leaf_size = leaf_size;
  options.unbalance = unbalance;
  return options;
}

// Fills perm and iperm, and returns the domains, counted from 0.
std::vector<Domain> order(const Call& call, const Options& options, Index domains, int threads) {
  // The engine draws no random number, but callers of these entries find the generators at known seeds afterwards.
  srand48(7654321);
  std::srand(4321);

  // Stays empty for n <= 0, so xadj and adjncy are not read then. Otherwise the list length comes
  // from the last entry of xadj: with base 1 and xadj = {1, 2, 3}, it is 3 - 1 = 2.
  GraphView graph;
  if (call.n > 0) {
    graph.xadj = std::span(call.xadj, call.n + 1);
    graph.adjncy = std::span(call.adjncy, call.xadj[call.n] - call.base);
  }
  // Declared outside the branch because graph may view its arrays until the dissection returns.
  OwnedGraph from_zero;
  if (call.base == 1) {
    from_zero = {lowered(graph.xadj), lowered(graph.adjncy)};
    graph = from_zero.view();
  }
  try {
    Ordering ordering = nested_dissection(graph, options, domains, threads);
    store(ordering.perm, call, threads);
    // A member of a local is not moved implicitly, so a plain return would copy the vector. Only
    // the unknown type is handled here; std::bad_alloc passes to the caller, which either returns
    // a code or stops.
    return std::move(ordering.domains);
  } catch (const UnknownCoarsening& unknown) {
    stop("Unknown CType: %d\n", unknown.type);
  }
}

// Caps the request at kMostDomains, and the engine rounds it up to a power of two: 100 becomes
// 128, so ddist may need 256 entries. Empty subtrees are left out, so ndom can be smaller. When
// memory runs out, neither ddist nor ndom is written.
int order_with_domains(const Call& call, Options options, Index wanted, int* ddist, int* ndom) {
  options.prune_factor = 0;
  try {
    const std::vector<Domain> domains =
        order(call, options, std::min(wanted, kMostDomains), team_that_runs(default_team_size()));
    *ndom = static_cast<int>(domains.size());
    // Both ends are inclusive: with base 1, positions 0 .. 4 are stored as 1 and 5.
    for (auto [first, last] : domains) {
      *ddist++ = first + call.base;
      *ddist++ = last + call.base;
    }
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// A positive prune factor switches compression off. The domains are discarded, and as there is no
// error argument, a failed allocation ends the process.
void order_serially(const Call& call, Options options) {
  options.compress = options.compress && options.prune_factor <= 0;
  options.bisect_small_root = true;
  try {
    order(call, options, 1, 1);
  } catch (const std::bad_alloc& failure) {
    // A plain std::bad_alloc carries no size, so 0 is reported for it.
    const auto* known = dynamic_cast<const OutOfMemory*>(&failure);
    stop("***Memory allocation failed for %s. Requested size: %lld bytes", "ONMETIS: workspace",
         static_cast<long long>(known ? known->bytes : 0));
  }
}

constexpr Options kDefaults;
constexpr int kMinimumDegreeLeaves = 1;

}  // namespace
}  // namespace vost::nd

using namespace vost::nd;

int METIS41PARALLELVOSTREL_NodeND_vostrel(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                          const int* options, int* perm, int* iperm, const int* domains, int* ddist,
                                          int* ndom, int* ierror) {
  // Leaf method, leaf size and unbalance are fixed here, whatever the option slots say.
  const Options decoded = entry_options(options, kMinimumDegreeLeaves, kDefaults.leaf_size, kDefaults.unbalance);
  return *ierror =
             order_with_domains({*n, xadj, adjncy, base_of(numflag), perm, iperm}, decoded, *domains, ddist, ndom);
}

int METIS41PARALLELVOSTREL_NodeND_vostrel_ord(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                              const int* options, int* perm, int* iperm, const int* domains, int* ddist,
                                              int* ndom, const int* leafmethod, const int* mmdswitch, int* ierror,
                                              const float* ubfactor) {
  Options decoded = entry_options(options, *leafmethod, *mmdswitch, *ubfactor);
  // Reads one slot beyond those decoded, so options needs kOptionCount + 1 entries here. A zero
  // there turns compression off, but a nonzero value cannot turn it on.
  decoded.compress = decoded.compress && options[kOptionCount] != 0;
  return *ierror =
             order_with_domains({*n, xadj, adjncy, base_of(numflag), perm, iperm}, decoded, *domains, ddist, ndom);
}

void METIS41PARALLELVOSTREL_NodeND(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                   const int* options, int* perm, int* iperm) {
  METIS41PARALLELVOSTREL_NodeND_ord(n, xadj, adjncy, numflag, options, perm, iperm, kMinimumDegreeLeaves,
                                    kDefaults.leaf_size, kDefaults.unbalance);
}

void METIS41PARALLELVOSTREL_NodeND_ord(const int* n, const int* xadj, const int* adjncy, const int* numflag,
                                       const int* options, int* perm, int* iperm, int leafmethod, int mmdswitch,
                                       float ubfactor) {
  // The braces fill Call by position, so its field order must match this list.
  order_serially({*n, xadj, adjncy, base_of(numflag), perm, iperm},
                 entry_options(options, leafmethod, mmdswitch, ubfactor));
}

// Lower case, with no, one or two trailing underscores.
#define VOSTREL_LOWER_CASE_SPELLINGS(lower, entry) \
  VOSTREL_ALIAS(lower, entry);                     \
  VOSTREL_ALIAS(lower##_, entry);                  \
  VOSTREL_ALIAS(lower##__, entry)

// Fortran compilers differ in the case and trailing underscores of external names, hence several
// spellings for one entry.
VOSTREL_LOWER_CASE_SPELLINGS(metis41parallelvostrel_nodend_vostrel, METIS41PARALLELVOSTREL_NodeND_vostrel);
VOSTREL_ALIAS(METIS41PARALLELVOSTREL_NODEND_vostrel, METIS41PARALLELVOSTREL_NodeND_vostrel);
VOSTREL_ALIAS(METIS41PARALLELVOSTREL_NODEND_VOSTREL, METIS41PARALLELVOSTREL_NodeND_vostrel);

VOSTREL_LOWER_CASE_SPELLINGS(metis41parallelvostrel_nodend_vostrel_ord, METIS41PARALLELVOSTREL_NodeND_vostrel_ord);
VOSTREL_ALIAS(METIS41PARALLELVOSTREL_NODEND_vostrel_ord, METIS41PARALLELVOSTREL_NodeND_vostrel_ord);

VOSTREL_LOWER_CASE_SPELLINGS(metis41parallelvostrel_nodend, METIS41PARALLELVOSTREL_NodeND);
VOSTREL_ALIAS(METIS41PARALLELVOSTREL_NODEND, METIS41PARALLELVOSTREL_NodeND);
