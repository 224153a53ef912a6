// Breadth-first numbering from a vertex of least degree, with the neighbours of each vertex by increasing degree.
#include "nd/cuthill_mckee.h"

#include <algorithm>

namespace vost::nd {
namespace {

// Quicksort with the last vertex as pivot. It is not stable, and its own way with equal degrees fixes the order.
void sort_by_degree(GraphView graph, std::span<Index> vertices) {
  while (vertices.size() > 1) {
    const Index pivot = graph.degree(vertices.back());
    std::size_t low = 0;
    for (std::size_t high = vertices.size() - 1;; ++low) {
      while (low < high && graph.degree(vertices[low]) < pivot) ++low;
      while (low < high && graph.degree(vertices[--high]) > pivot) continue;
      if (high <= low) break;
      std::swap(vertices[low], vertices[high]);
    }
    std::swap(vertices[low], vertices.back());
    std::span<Index> shorter = vertices.first(low), longer = vertices.subspan(low + 1);
    if (shorter.size() > longer.size()) std::swap(shorter, longer);
    sort_by_degree(graph, shorter);
    vertices = longer;
  }
}

}  // namespace

std::vector<Index> reverse_cuthill_mckee(GraphView graph) {
  const Index n = graph.size();
  std::vector<Index> order;
  order.reserve(n);
  std::vector<bool> placed(n);
  const auto place = [&](Index v) {
    if (!placed[v]) order.push_back(v);
    placed[v] = true;
  };

  Index start = -1;
  for (Index v = 0; v < n; ++v) {
    if (graph.degree(v) == 0) {
      place(v);
    } else if (start < 0 || graph.degree(v) < graph.degree(start)) {
      start = v;
    }
  }
  if (start < 0) return order;

  place(start);
  for (Index next = 0, restart = 0; next < n; ++next) {
    while (next == std::ssize(order)) place(restart++);
    const std::size_t first_new = order.size();
    for (Index u : graph.neighbours(order[next])) place(u);
    sort_by_degree(graph, std::span(order).subspan(first_new));
  }
  std::ranges::reverse(order);
  return order;
}

}  // namespace vost::nd
