// How the printers list long arrays.
#pragma once

#include <span>

#include "support/scalar.h"
#include "toolkit/base/diagnostics.h"

namespace vost::toolkit {

inline constexpr Offset kMostListed = 40;

// Calls item(k) for k = 0 .. count - 1. Of more than `most` only both ends are listed, with gap() between them.
template <class Item, class Gap>
void list_abridged(Offset count, Offset most, Item&& item, Gap&& gap) {
  const Offset head = count > most ? most / 2 : count;
  for (Offset k = 0; k < head; ++k) item(k);
  if (head == count) return;
  gap();
  for (Offset k = count - head; k < count; ++k) item(k);
}

// One line "name = { a, b, c }" on standard output, or none for an absent array.
template <class T>
void print_initializer(const char* name, const T* array, Offset count) {
  if (!array) return;
  print("%s = {", name);
  const auto item = [&](Offset k) { print(std::is_integral_v<T> ? "%s %d" : "%s %e", k > 0 ? "," : "", array[k]); };
  list_abridged(count, kMostListed, item, [] { print(", ..."); });
  print(" }\n");
}

inline const char* symmetry_name(bool symmetric) { return symmetric ? "symmetric" : "non-symmetric"; }

}  // namespace vost::toolkit
