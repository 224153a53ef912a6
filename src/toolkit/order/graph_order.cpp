// Reverse Cuthill-McKee and nested dissection on level structures. All work space is the caller's.
#include "vostrel/graph_order.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "support/scalar.h"

namespace vost::toolkit {
namespace {

// The nodes of a component, level by level. As in the interface, `starts` counts from 1.
struct Levels {
  Index* starts;
  Index* nodes;
  Index count = 0;

  std::span<Index> operator[](Index level) const { return {nodes + starts[level] - 1, nodes + starts[level + 1] - 1}; }
  std::span<Index> all() const { return {nodes, nodes + starts[count] - 1}; }
};

// Equal degrees keep their order. Only a hub's long list is worth the buffer of std::stable_sort, which does without
// when none can be had.
void sort_by_degree(std::span<Index> nodes, const Index* degrees) {
  constexpr std::size_t kLongestInsertion = 64;
  const auto degree = [degrees](Index node) { return degrees[node - 1]; };
  if (nodes.size() > kLongestInsertion) {
    std::ranges::stable_sort(nodes, {}, degree);
    return;
  }
  for (auto next = nodes.begin(); next != nodes.end(); ++next) {
    std::rotate(std::ranges::upper_bound(nodes.begin(), next, degree(*next), {}, degree), next, next + 1);
  }
}

// The part of a graph that is still to be ordered. Nodes count from 1.
class MaskedGraph {
 public:
  MaskedGraph(Index* xadj, const Index* adjncy, Index* mask) : xadj_(xadj), adjncy_(adjncy), mask_(mask) {}

  bool contains(Index node) const { return mask_[node - 1] != 0; }

  void build_levels(Index root, Levels& levels) {
    Index size = 0;
    take(root, levels.nodes, size);
    levels.count = 0;
    for (Index next = 0; next < size;) {
      levels.starts[levels.count++] = next + 1;
      for (const Index level_end = size; next < level_end; ++next) {
        take_neighbours(levels.nodes[next], levels.nodes, size);
      }
    }
    levels.starts[levels.count] = size + 1;
    for (const Index node : levels.all()) mask_[node - 1] = 1;
  }

  // Moves to a node of least degree in the last level for as long as that deepens the structure.
  Index pseudo_peripheral(Index root, Levels& levels) {
    build_levels(root, levels);
    for (Index depth = 1; levels.count > depth && levels.count < std::ssize(levels.all());) {
      depth = levels.count;
      root = std::ranges::min(levels[depth - 1], {}, [this](Index node) { return degree(node); });
      build_levels(root, levels);
    }
    return root;
  }

  // Lists the component breadth first, and returns its size.
  Index find_degrees(Index root, Index* degrees, Index* nodes) {
    Index size = 0;
    flip_mark(nodes[size++] = root);
    for (Index next = 0; next < size; ++next) {
      degrees[nodes[next] - 1] = degree(nodes[next]);
      for (const Index neighbour : neighbours(nodes[next])) {
        if (contains(neighbour) && !is_marked(neighbour)) flip_mark(nodes[size++] = neighbour);
      }
    }
    for (const Index node : std::span(nodes, size)) flip_mark(node);
    return size;
  }

  // Takes the component out of the graph, and returns its size.
  Index reverse_cuthill_mckee(Index root, Index* order, Index* degrees) {
    find_degrees(root, degrees, order);
    Index size = 0;
    take(root, order, size);
    for (Index next = 0; next < size; ++next) {
      const Index first_new = size;
      take_neighbours(order[next], order, size);
      sort_by_degree({order + first_new, order + size}, degrees);
    }
    std::reverse(order, order + size);
    return size;
  }

  // Takes out the nodes of the middle level that touch the next, or all of a shallow component. Returns how many.
  Index separate(const Levels& levels, Index* separator) {
    constexpr Index kFewestLevels = 3;
    Index size = 0;
    if (levels.count < kFewestLevels) {
      for (const Index node : levels.all()) take(node, separator, size);
      return size;
    }
    const Index middle = levels.count / 2;
    for (const Index node : levels[middle + 1]) flip_mark(node);
    for (const Index node : levels[middle]) {
      const bool touches_next = std::ranges::any_of(neighbours(node), [this](Index other) { return is_marked(other); });
      if (touches_next) take(node, separator, size);
    }
    for (const Index node : levels[middle + 1]) flip_mark(node);
    return size;
  }

 private:
  // A node is marked by the sign of its start in xadj.
  bool is_marked(Index node) const { return xadj_[node - 1] < 0; }
  void flip_mark(Index node) { xadj_[node - 1] *= -1; }

  std::span<const Index> neighbours(Index node) const {
    return {adjncy_ + std::abs(xadj_[node - 1]) - 1, adjncy_ + std::abs(xadj_[node]) - 1};
  }
  Index degree(Index node) const {
    return static_cast<Index>(std::ranges::count_if(neighbours(node), [this](Index other) { return contains(other); }));
  }

  // Moves a node from the graph to the end of a list.
  void take(Index node, Index* list, Index& size) {
    mask_[node - 1] = 0;
    list[size++] = node;
  }
  void take_neighbours(Index node, Index* list, Index& size) {
    for (const Index neighbour : neighbours(node)) {
      if (contains(neighbour)) take(neighbour, list, size);
    }
  }

  Index* xadj_;
  const Index* adjncy_;
  Index* mask_;
};

}  // namespace
}  // namespace vost::toolkit

using namespace vost;
using namespace vost::toolkit;

void genrcmvostrel(const int* neqns, int* xadj, const int* adjncy, int* order, int* mask, int* xls) {
  std::fill_n(mask, *neqns, 1);
  MaskedGraph graph(xadj, adjncy, mask);
  for (Index node = 1; node <= *neqns; ++node) {
    if (!graph.contains(node)) continue;
    Levels levels{xls, order};
    order += graph.reverse_cuthill_mckee(graph.pseudo_peripheral(node, levels), order, xls);
  }
}

void genndvostrel(const int* neqns, int* xadj, const int* adjncy, int* mask, int* order, int* xls, int* ls) {
  std::fill_n(mask, *neqns, 1);
  MaskedGraph graph(xadj, adjncy, mask);
  Levels levels{xls, ls};
  Index numbered = 0;
  for (Index node = 1; node <= *neqns; ++node) {
    while (graph.contains(node)) {
      graph.pseudo_peripheral(node, levels);
      numbered += graph.separate(levels, order + numbered);
    }
  }
  revrsevostrel(neqns, order);
}

void rootlsvostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* nlvl, int* xls, int* ls) {
  Levels levels{xls, ls};
  MaskedGraph(xadj, adjncy, mask).build_levels(*root, levels);
  *nlvl = levels.count;
}

void fnrootvostrel(int* root, int* xadj, const int* adjncy, int* mask, int* nlvl, int* xls, int* ls) {
  Levels levels{xls, ls};
  *root = MaskedGraph(xadj, adjncy, mask).pseudo_peripheral(*root, levels);
  *nlvl = levels.count;
}

void degreevostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* deg, int* ccsize, int* ls) {
  *ccsize = MaskedGraph(xadj, adjncy, mask).find_degrees(*root, deg, ls);
}

void rcmvostrel(const int* root, int* xadj, const int* adjncy, int* mask, int* order, int* ccsize, int* deg) {
  *ccsize = MaskedGraph(xadj, adjncy, mask).reverse_cuthill_mckee(*root, order, deg);
}

void fndsepvostrel(int* root, int* xadj, const int* adjncy, int* mask, int* nsep, int* sep, int* xls, int* ls) {
  MaskedGraph graph(xadj, adjncy, mask);
  Levels levels{xls, ls};
  *root = graph.pseudo_peripheral(*root, levels);
  *nsep = graph.separate(levels, sep);
}

void revrsevostrel(const int* n, int* order) { std::reverse(order, order + std::max(*n, 0)); }
