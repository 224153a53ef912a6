// The growing list of indices.
#include "vostrel/jdxlist.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/base/diagnostics.h"
#include "toolkit/base/memory.h"
#include "toolkit/base/views.h"

using namespace vost;
using namespace vost::toolkit;

jdxlist* jdxlist_new(unsigned capacity) {
  capacity = std::max(capacity, 1U);  // doubling would never get away from 0
  OwnedBlock<Index> entries(allocate<Index>(capacity));
  return new_owner(jdxlist{capacity, 0, entries}, entries);
}

// Takes null, and releases the items before the record that points to them.
void jdxlist_free(jdxlist* list) {
  if (!list) return;
  std::free(list->items);
  std::free(list);
}

void jdxlist_append(jdxlist* list, int index) {
  // Room doubles when it runs out, for example from 4 to 8, so a long run of appends copies few
  // items on average. Growing may move items, so pointers into the list do not survive an append.
  if (const unsigned count = list->count; count >= list->capacity) {
    list->capacity = std::max(2 * count, 1U);
    reallocate(list->items, list->capacity);
  }
  list->items[list->count++] = index;
}

int jdxlist_contains(const jdxlist* list, int index) {
  const auto items = entries(list);
  return std::ranges::find(items, index) != items.end();
}

// The last item fills the gap, so order is lost: removing 4 from (4, 7, 9) leaves (9, 7). One
// occurrence goes per call; duplicates stay.
int jdxlist_contains_remove(jdxlist* list, int index) {
  const auto items = span_of(list->items, list->count);
  const auto found = std::ranges::find(items, index);
  if (found == items.end()) return 0;
  *found = items[--list->count];
  return 1;
}

// A null list prints like an empty one.
void jdxlist_print_as_int(const jdxlist* list) {
  print("[> ");
  for (Index k = 0; list && k < list->count; ++k) print(k > 0 ? ", %d" : "%d", list->items[k]);
  print(" >]\n");
}
