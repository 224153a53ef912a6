// The cycle decomposition as a C record.
#include "vostrel/permcycle.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "support/permutation.h"
#include "toolkit/base/cycles.h"
#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

namespace vost::toolkit {
namespace {

// Stores a permutation as its cycles and converts between the two forms. The cycles lie one after
// another in elements, and cycle k runs from starts[k] up to, but not including, starts[k + 1].
// The decomposition and the splitting into pairs work on Groups, which record_of copies into a C
// record. permcycle_split_2 prepares the short cycles that permcycle_map_2_cycles reads.
std::span<const Index> starts_of(const permcycle* pc) { return {pc->starts, std::size_t{pc->ncycles} + 1}; }

std::span<const Index> cycle(const permcycle* pc, unsigned k) {
  return {pc->elements + pc->starts[k], pc->elements + pc->starts[k + 1]};
}

permcycle* record_of(unsigned n, const Groups& cycles) {
  // Room for n cycles is enough, since there are most of them when each element stands alone.
  permcycle* const pc = permcycle_new(n);
  pc->ncycles = cycles.size();
  std::ranges::copy(cycles.members, pc->elements);
  std::ranges::copy(cycles.start, pc->starts);
  return pc;
}

}  // namespace

void log_cycle_lengths(std::span<const Index> starts, Index most) {
  if (!logs_statistics()) return;
  exit_on_bad_alloc([&] {
    std::map<Index, Index> histogram;
    // Each length is the difference of neighbouring starts: [0, 1, 3, 5] counts one cycle of
    // length 1 and two of length 2. The map is ordered, so a cut at most entries keeps the
    // shortest lengths.
    for (std::size_t k = 1; k < starts.size(); ++k) ++histogram[starts[k] - starts[k - 1]];
    std::string items;
    for (const auto& [size, count] : histogram | std::views::take(most)) {
      items += "(len " + std::to_string(size) + ": " + std::to_string(count) + ") ";
    }
    TOOLKIT_STAT("Cycle lengths:  %s", items.c_str());
  });
}

}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

permcycle* permcycle_new(unsigned n) {
  // Zeroed arrays make the new record a valid decomposition with no cycles.
  OwnedBlock<Index> elements(allocate_zeroed<Index>(n));
  OwnedBlock<Index> starts(allocate_zeroed<Index>(std::size_t{n} + 1));
  return new_owner(permcycle{n, 0, elements, starts}, elements, starts);
}

permcycle* permcycle_new_copy_from(unsigned n, unsigned ncycles, const int* elements, const int* starts) {
  TOOLKIT_ASSERT(ncycles <= n);
  permcycle* const pc = permcycle_new(n);
  pc->ncycles = ncycles;
  std::copy_n(elements, n, pc->elements);
  std::copy_n(starts, ncycles + 1, pc->starts);
  return pc;
}

permcycle* permcycle_new_from(const perm* perm) {
  // Following entries from element to element returns to the start only in a true permutation.
  TOOLKIT_ASSERT(perm_is_consistent(perm));
  return exit_on_bad_alloc([&] { return record_of(perm->n, cycles_of(entries(perm))); });
}

void permcycle_free(permcycle* pc) {
  if (!pc) return;
  std::free(pc->elements);
  std::free(pc->starts);
  std::free(pc);
}

perm* permcycle_to_new_perm(const permcycle* pc) {
  perm* const p = perm_new(pc->n);
  // Elements that no cycle lists must map to themselves.
  perm_ident(p);
  for (unsigned k = 0; k < pc->ncycles; ++k) {
    const auto elements = cycle(pc, k);
    // Each element maps to the next and the last wraps round to the first: the cycle 0 2 1 gives
    // p[0] = 2, p[2] = 1, p[1] = 0.
    for (std::size_t t = 0; t < elements.size(); ++t) p->p[elements[t]] = elements[(t + 1) % elements.size()];
  }
  return p;
}

permcycle* permcycle_split_2(const permcycle* pc) {
  return exit_on_bad_alloc([&] {
    Groups cycles;
    for (unsigned k = 0; k < pc->ncycles; ++k) cycles.add(cycle(pc, k));
    return record_of(pc->n, split_into_pairs(cycles));
  });
}

// Expects cycles of one or two elements, as only the first two are read. Single elements are
// marked and their map entries left alone. Marks are set but not cleared, so the caller prepares
// both outputs.
void permcycle_map_2_cycles(const permcycle* pc, perm* map, bitvec* mark_1x1) {
  TOOLKIT_ASSERT(pc != NULL && map != NULL && mark_1x1 != NULL);
  for (unsigned k = 0; k < pc->ncycles; ++k) {
    const auto elements = cycle(pc, k);
    if (elements.size() == 1) {
      bitvec_set(mark_1x1, elements[0]);
    } else {
      map->p[elements[0]] = elements[1];
      map->p[elements[1]] = elements[0];
    }
  }
}

void permcycle_print(const permcycle* pc) {
  for (unsigned k = 0; k < pc->ncycles; ++k) {
    print("(%d", cycle(pc, k).front());
    for (const Index element : cycle(pc, k).subspan(1)) print(" %d", element);
    print(") ");
  }
  print("\n");
}

// starts has n + 1 slots, but just the first ncycles + 1 bound cycles, and starts_of cuts the rest
// off.
void permcycle_print_hist(const permcycle* pc) { log_cycle_lengths(starts_of(pc)); }
