// The dense loops of the substitutions. A solve reads every value of the factor once and is bound by memory, so they
// stream through a few columns at a time and pack nothing.
//
// V is what a row of the vectors is: one value T, or a Packet of interleaved vectors. With one vector, contiguous rows
// are taken `Bytes` at a time instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "records/supernode.h"
#include "support/blas.h"
#include "support/matrix_view.h"
#include "support/packet.h"

namespace vost::kernels {

using blas::Diagonal;
using blas::Triangle;

inline constexpr Index kGroupWidth = 4;  // columns that share one pass over the rows
inline constexpr int kScalarLoops = 0;   // as `Bytes`: the rows are too few for packets

template <int G>
using Width = std::integral_constant<int, G>;

// Asks for `bytes` of memory that lie `distance` bytes from an address. They need not exist.
inline void prefetch(const void* address, Offset distance, Offset bytes) {
  constexpr Offset kCacheLine = 64;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) + distance;
  for (Offset done = 0; done < bytes; done += 2 * kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(start + done));
    __builtin_prefetch(reinterpret_cast<const void*>(start + done + kCacheLine));
  }
}

// Calls body(Width<width>), for a width of at most kGroupWidth.
template <class Body>
void with_width(Index width, Body&& body) {
  switch (width) {
    case 1: return body(Width<1>{});
    case 2: return body(Width<2>{});
    case 3: return body(Width<3>{});
    default: return body(Width<kGroupWidth>{});
  }
}

// Calls body(first column, Width) for the groups of columns, from the left or from the right.
template <bool Increasing = true, class Body>
void for_each_group(Index columns, Body&& body) {
  for (Index done = 0; done < columns; done += kGroupWidth) {
    const Index width = std::min(kGroupWidth, columns - done);
    with_width(width, [&](auto g) { body(Increasing ? done : columns - done - width, g); });
  }
}

// The rows of the vectors that a row list names.
template <class V>
struct Scattered {
  V* x;
  RowList rows;

  V& operator[](Index place) const { return x[rows[place]]; }
};

template <int Bytes, class T, class Rows>
inline constexpr bool takes_packets = Bytes > int{sizeof(T)} && std::is_convertible_v<Rows, const T*>;

// The columns of a panel are too short for the processor to notice in time that they are read in order.
template <int G, class T>
void prefetch_next_group(MatrixView<const T> a, Index row) {
  if (a.cols < 2 * G) return;
  for (Index j = G; j < 2 * G; ++j) __builtin_prefetch(&a(row, j));
}

// y -= A x, for the first G columns of A.
template <int G, int Bytes, class T, class V, class Rows>
void subtract_columns(MatrixView<const T> a, const V* x, Rows y) {
  V factor[G];
  for (Index j = 0; j < G; ++j) factor[j] = x[j];
  Index i = 0;
  if constexpr (takes_packets<Bytes, T, Rows>) {
    using P = Packet<T, Bytes>;
    for (; i + P::kLanes <= a.rows; i += P::kLanes) {
      prefetch_next_group<G>(a, i);
      P value = *P::at(y + i);
      for (Index j = 0; j < G; ++j) subtract_multiple(value, factor[j], *P::at(&a(i, j)));
      *P::at(y + i) = value;
    }
  }
  for (; i < a.rows; ++i) {
    V value = y[i];
    for (Index j = 0; j < G; ++j) subtract_multiple(value, a(i, j), factor[j]);
    y[i] = value;
  }
}

// y -= A^T x or A^H x, for the first G columns of A.
template <int G, int Bytes, bool Conjugated, class T, class V, class Rows>
void subtract_dots(MatrixView<const T> a, Rows x, V* y) {
  V value[G];
  for (Index j = 0; j < G; ++j) value[j] = y[j];
  Index i = 0;
  if constexpr (takes_packets<Bytes, T, Rows>) {
    using P = Packet<T, Bytes>;
    P sums[G] = {};
    for (; i + P::kLanes <= a.rows; i += P::kLanes) {
      prefetch_next_group<G>(a, i);
      for (Index j = 0; j < G; ++j) add_products<Conjugated>(sums[j], *P::at(&a(i, j)), *P::at(x + i));
    }
    for (Index j = 0; j < G; ++j) value[j] -= sums[j].sum();
  }
  for (; i < a.rows; ++i) {
    for (Index j = 0; j < G; ++j) subtract_multiple(value[j], conjugate_if<Conjugated>(a(i, j)), x[i]);
  }
  for (Index j = 0; j < G; ++j) y[j] = value[j];
}

// y -= A x for the first G columns of A, in S slices of interleaved vectors at once, so that each row number and each
// value of A is loaded once for all of them. Every lane sees the same operations in the same order as one slice alone.
template <int G, int S, class T, class V>
void subtract_columns_of_slices(MatrixView<const T> a, const V* const* x, V* const* y, RowList rows) {
  V factor[G][S];
  for (Index j = 0; j < G; ++j) {
    for (Index s = 0; s < S; ++s) factor[j][s] = x[s][j];
  }
  for (Index i = 0; i < a.rows; ++i) {
    const Index row = rows[i];
    V value[S];
    for (Index s = 0; s < S; ++s) value[s] = y[s][row];
    for (Index j = 0; j < G; ++j) {
      const T scale = a(i, j);
      for (Index s = 0; s < S; ++s) subtract_multiple(value[s], scale, factor[j][s]);
    }
    for (Index s = 0; s < S; ++s) y[s][row] = value[s];
  }
}

// y -= A^T x or A^H x for the first G columns of A, in S slices at once, as above.
template <int G, int S, bool Conjugated, class T, class V>
void subtract_dots_of_slices(MatrixView<const T> a, RowList rows, const V* const* x, V* const* y) {
  V value[G][S];
  for (Index j = 0; j < G; ++j) {
    for (Index s = 0; s < S; ++s) value[j][s] = y[s][j];
  }
  for (Index i = 0; i < a.rows; ++i) {
    const Index row = rows[i];
    V below[S];
    for (Index s = 0; s < S; ++s) below[s] = x[s][row];
    for (Index j = 0; j < G; ++j) {
      const T scale = conjugate_if<Conjugated>(a(i, j));
      for (Index s = 0; s < S; ++s) subtract_multiple(value[j][s], scale, below[s]);
    }
  }
  for (Index j = 0; j < G; ++j) {
    for (Index s = 0; s < S; ++s) y[s][j] = value[j][s];
  }
}

// A pivot of a Hermitian factor is real.
template <bool Hermitian, class T>
auto pivot_of(T stored) {
  if constexpr (Hermitian) {
    return std::real(stored);
  } else {
    return stored;
  }
}

// The rows of a triangle that a group of its columns has outside its own small triangle.
template <Triangle Part>
std::pair<Index, Index> rows_beside_group(Index order, Index first, Index width) {
  if (Part == Triangle::kUpper) return {0, first};
  return {first + width, order - first - width};
}

// x := A^-1 x, for a triangle of A.
template <Triangle Part, int Bytes, class T, class V>
void solve_triangle(MatrixView<const T> a, Diagonal diagonal, V* x) {
  constexpr bool kDown = Part == Triangle::kLower;
  for_each_group<kDown>(a.cols, [&]<int G>(Index first, Width<G>) {
    const auto in_turn = [&](Index step) { return first + (kDown ? step : G - 1 - step); };
    for (Index step = 0; step < G; ++step) {
      const Index j = in_turn(step);
      if (diagonal == Diagonal::kStored) divide(x[j], a(j, j));
      for (Index later = step + 1; later < G; ++later) subtract_multiple(x[in_turn(later)], a(in_turn(later), j), x[j]);
    }
    const auto [row, count] = rows_beside_group<Part>(a.cols, first, G);
    if (count > 0) subtract_columns<G, Bytes>(a.block(row, first, count, G), x + first, x + row);
  });
}

// x := A^-T x or A^-H x, for a triangle of A.
template <Triangle Part, int Bytes, bool Hermitian, class T, class V>
void solve_transposed_triangle(MatrixView<const T> a, Diagonal diagonal, V* x) {
  constexpr bool kDown = Part == Triangle::kUpper;
  for_each_group<kDown>(a.cols, [&]<int G>(Index first, Width<G>) {
    const auto [row, count] = rows_beside_group<Part>(a.cols, first, G);
    if (count > 0) subtract_dots<G, Bytes, Hermitian>(a.block(row, first, count, G), x + row, x + first);
    const auto in_turn = [&](Index step) { return first + (kDown ? step : G - 1 - step); };
    for (Index step = 0; step < G; ++step) {
      const Index j = in_turn(step);
      for (Index earlier = 0; earlier < step; ++earlier) {
        subtract_multiple(x[j], conjugate_if<Hermitian>(a(in_turn(earlier), j)), x[in_turn(earlier)]);
      }
      if (diagonal == Diagonal::kStored) divide(x[j], pivot_of<Hermitian>(a(j, j)));
    }
  });
}

// The forward half of a Bunch-Kaufman solve, without D. The block holds L = P(1) L(1) P(2) L(2) ..., so interchanges
// and eliminations take turns.
template <int Bytes, class T, class V>
void dsytrs_bklfw_noscal_vostrel(MatrixView<const T> a, const Index* ipiv, V* x) {
  const auto eliminate = [&]<int G>(Index first, Width<G>) {
    const Index end = first + G;
    if (const Index p = std::abs(ipiv[first]); p != end) std::swap(x[end - 1], x[p - 1]);
    subtract_columns<G, Bytes>(a.block(end, first, a.cols - end, G), x + first, x + end);
    return end;
  };
  for (Index k = 0; k < a.cols;) k = ipiv[k] < 0 ? eliminate(k, Width<2>{}) : eliminate(k, Width<1>{});
}

// The backward half: x := L^-T x or L^-H x.
template <int Bytes, bool Hermitian, class T, class V>
void dsytrs_bklbw_vostrel(MatrixView<const T> a, const Index* ipiv, V* x) {
  const auto eliminate = [&]<int G>(Index end, Width<G>) {
    const Index first = end - G;
    subtract_dots<G, Bytes, Hermitian>(a.block(end, first, a.cols - end, G), x + end, x + first);
    if (const Index p = std::abs(ipiv[first]); p != end) std::swap(x[end - 1], x[p - 1]);
    return first;
  };
  for (Index k = a.cols; k > 0;) k = ipiv[k - 1] < 0 ? eliminate(k, Width<2>{}) : eliminate(k, Width<1>{});
}

}  // namespace vost::kernels
