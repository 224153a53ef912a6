// The calls of AMD.
#include "analysis/amd_call.h"

#include <amd.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vost {
namespace {

std::array<double, AMD_CONTROL> default_control() {
  std::array<double, AMD_CONTROL> control;
  amd_defaults(control.data());
  return control;
}

}  // namespace

AmdStatus approximate_minimum_degree(const Index* row_start, const Index* columns, std::span<Index> perm) {
  if (perm.empty()) return AmdStatus::kOrdered;
  std::array<double, AMD_CONTROL> control = default_control();
  const Index none = 0;  // AMD refuses a null pointer even where there is nothing to read
  const int status = amd_order(static_cast<Index>(perm.size()), row_start, columns ? columns : &none, perm.data(),
                               control.data(), nullptr);
  if (status == AMD_OUT_OF_MEMORY) return AmdStatus::kOutOfMemory;
  return status < 0 ? AmdStatus::kInvalid : AmdStatus::kOrdered;
}

// amd_2 is the ordering behind amd_order, on lists without the diagonal and without repeats, which ours are. It
// overwrites them, and needs room behind them for the lists of the elements: a fifth of their length, and two entries
// a vertex.
void approximate_minimum_degree(nd::GraphView graph, std::span<Index> perm, Ledger& ledger) {
  const Index n = graph.size();
  if (n == 0) return;
  const Offset entries = graph.entries();
  const Offset room = entries + entries / 5 + 2 * Offset{n};
  if (room > std::numeric_limits<Index>::max()) throw OutOfMemory(Block::kOrderingWork, room * Offset{sizeof(Index)});

  Array<Index> lists(ledger, Block::kOrderingWork, room);
  std::copy_n(graph.adjncy.data(), entries, lists.data());
  Array<Index> start(ledger, Block::kOrderingWork, n), length(ledger, Block::kOrderingWork, n);
  for (Index v = 0; v < n; ++v) {
    start[v] = graph.xadj[v];
    length[v] = graph.degree(v);
  }
  // Weights, lists of degrees and of elements, and the inverse order.
  std::array<Array<Index>, 6> work;
  for (Array<Index>& vector : work) vector = Array<Index>(ledger, Block::kOrderingWork, n);
  auto& [weight, inverse, head, element_length, degree, scratch] = work;
  std::array<double, AMD_CONTROL> control = default_control();
  std::array<double, AMD_INFO> info;
  amd_2(n, start.data(), lists.data(), length.data(), static_cast<Index>(room), static_cast<Index>(entries),
        weight.data(), inverse.data(), perm.data(), head.data(), element_length.data(), degree.data(), scratch.data(),
        control.data(), info.data());
}

}  // namespace vost
