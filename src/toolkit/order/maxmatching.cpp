// The direct solver's weighted matchings, on the toolkit's records.
#include <algorithm>

#include "toolkit/order/direct_orderings.h"
#include "vostrel/matching.h"

namespace vost::toolkit {
namespace {

// Matches rows to columns by solving weighted assignment problems, and writes the matching and its
// dual vectors into the caller's storage. The mps_sr and mps variants share match_and_scale, which
// falls back to the identity without scaling. The mps_ps variant and smat_maxmatching run under
// with_ledger instead, keep a partial matching and extend it if the matrix is square.
constexpr char kModule[] = "maxmatching";

enum class Status { kMatched = 0, kSingular = -1, kOutOfMemory = -2 };

// Of the whole matrix, mirror images included.
WeightedRows log_moduli_of(const smat* A, Ledger& ledger) {
  const auto moduli = [A](auto add) {
    for_each_entry(A, [&](Index i, Index j, auto a) {
      add(i, j, modulus(a));
      // Symmetric storage holds one triangle, so an entry -3 at (2,5) is added as 3 at both (2,5)
      // and (5,2). A diagonal entry is its own mirror image and goes in once.
      if (A->sym && i != j) add(j, i, modulus(a));
    });
  };
  return log_moduli(A->m, A->n, moduli, ledger);
}

void store(const Assignment& assignment, perm* p, vec* u, vec* v) {
  std::ranges::copy(assignment.row_of, p->p);
  std::ranges::copy(assignment.u, u->v);
  std::ranges::copy(assignment.v, v->v);
}

Status try_matching(const smat* A, perm* p, vec* r, vec* c) {
  try {
    Ledger ledger;
    const Assignment assignment = max_product_matching(log_moduli_of(A, ledger), ledger);
    // The copy is made while the ledger still lives, and for a singular matrix too;
    // match_and_scale then overwrites it.
    store(assignment, p, r, c);
    return assignment.unmatched_rows.empty() ? Status::kMatched : Status::kSingular;
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
}

// What cannot be used becomes the identity, or the factor 1.
void match_and_scale(const smat* mat, perm* p, vec* r, vec* c) {
  TOOLKIT_ASSERT(mat->m == mat->n);
  if (const Status status = try_matching(mat, p, r, c); status != Status::kMatched) {
    TOOLKIT_STAT("Error in MPS_SR: %d", static_cast<int>(status));
    perm_ident(p);
    // The duals are logarithms, so clearing them to 0 means a factor of exp(0) = 1.
    vec_clear(r);
    vec_clear(c);
  } else if (drop_extreme_scalings(values(r).first(mat->m), values(c).first(mat->n))) {
    TOOLKIT_STAT("Large scaling factors from MPS_SR: Don't scale.");
  }
}

// Reports the rows that found no column, and gives them one if the matrix is square.
void complete(Assignment& assignment) {
  for (const Index row : assignment.unmatched_rows) TOOLKIT_WARN("Structurally singular matrix (row %d).", row);
  // Equal numbers of row and column duals mean a square matrix; in a 3x5 one, unmatched rows stay
  // unmatched.
  if (assignment.u.size() == assignment.v.size()) expand_matching(assignment.row_of);
}

// A cold start passes an empty span, so the old contents of v do not matter. A warm start needs n
// column duals in v.
std::span<const double> starting_duals(const smat* A, const vec* v, bool warm) {
  return values(v).first(warm ? A->n : 0);
}

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void smat_unsym_reordering_mps_sr(const smat* A, perm* p, vec* r, vec* c) {
  TOOLKIT_STAT("MPS_SR reordering ...");
  const Stopwatch watch;
  match_and_scale(A, p, r, c);
  TOOLKIT_STAT("MPS_SR reordering took %f secs.", watch.seconds());
}

// Here c comes before r, the reverse of the other variants; swapping them would exchange row and
// column scalings without a type error.
void smat_unsym_reordering_mps(const smat* A, perm* p, vec* c, vec* r) {
  TOOLKIT_DEBUG("Maximum weighted matching...");
  const Stopwatch watch;
  match_and_scale(A, p, r, c);
  TOOLKIT_STAT("Maximum matching took %f secs.", watch.seconds());
}

void smat_unsym_reordering_mps_ps(const smat* A, perm* p, vec* r, vec* c, int warm) {
  TOOLKIT_DEBUG("Maximum weighted matching...");
  const Stopwatch watch;
  with_ledger([&](Ledger& ledger) {
    // On a warm start c is input as well as output: it is read here and overwritten by store.
    Assignment assignment = shifted_product_matching(log_moduli_of(A, ledger), starting_duals(A, c, warm), ledger);
    complete(assignment);
    if (drop_extreme_scalings(assignment.u, assignment.v)) TOOLKIT_WARN("Large scaling factors from MPS: Don't scale.");
    store(assignment, p, r, c);
  });
  TOOLKIT_STAT("Maximum matching took %f secs.", watch.seconds());
}

void smat_unsym_reordering_mc64(const smat*, ...) { TOOLKIT_ERROR("MC64 reordering not available!"); }

// The values of G serve as weights as they stand, without modulus or logarithm. Only stored
// entries are added, with no mirror images, hence the demand for unsymmetric storage.
void smat_maxmatching(const smat* G, perm* matching_inv, vec* u, vec* v, int warm) {
  TOOLKIT_ASSERT_AS(!G->sym, "! G->sym");
  with_ledger([&](Ledger& ledger) {
    const auto weights = [G](auto add) {
      for_each_position(G, [&](Index i, Index j, Index k) { add(i, j, G->a[k]); });
    };
    Assignment assignment =
        max_weight_matching(weighted_rows(G->m, G->n, weights, ledger), starting_duals(G, v, warm), ledger);
    complete(assignment);
    store(assignment, matching_inv, u, v);
  });
}
