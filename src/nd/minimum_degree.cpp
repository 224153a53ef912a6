// Liu's multiple minimum degree algorithm. It works on the quotient graph, in which an eliminated vertex lives on as
// an element: the list of the vertices that its elimination made a clique.
#include "nd/minimum_degree.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace vost::nd {
namespace {

constexpr Index kNone = -1;
constexpr Offset kRetired = std::numeric_limits<Offset>::max();  // a mark that no tag reaches
constexpr Index kLongList = 256;  // a longer one, as a dense row has, is not purged again for every pivot of a round

template <class T, class Allocator>
using Vector = std::vector<T, typename std::allocator_traits<Allocator>::template rebind_alloc<T>>;

enum class State : std::uint8_t {
  kListed,      // in the list of its degree
  kStale,       // awaits a degree update
  kOutmatched,  // cannot be the minimum before a neighbour is eliminated, so its degree is not needed
  kElement,
  kMerged,  // indistinguishable from another vertex, and numbered with it
};

struct Vertex {
  Offset mark = 0;   // the tag of the last visit
  Offset start = 0;  // its list: neighbours and elements for a vertex, members for an element
  Index length = 0;
  Index weight = 1;  // how many vertices it stands for
  State state = State::kStale;
  bool held_back = false;
};

struct Membership {
  Index member;
  Index element;
};

// Doubly linked lists of the vertices by degree + 1, the latest arrival first.
template <class Allocator>
class DegreeLists {
 public:
  DegreeLists(Index n, const Allocator& memory) : n_(n), links_(2 * static_cast<std::size_t>(n) + 2, memory) {}

  Index front(Index list) const { return links_[head(list)].next; }

  void push(Index v, Index list) {
    const Index first = front(list);
    links_[v] = {head(list), first};
    if (first != kNone) links_[first].previous = v;
    links_[head(list)].next = v;
  }

  void remove(Index v) {
    const auto [previous, next] = links_[v];
    links_[previous].next = next;
    if (next != kNone) links_[next].previous = previous;
  }

 private:
  struct Link {
    std::uint32_t previous = 0;
    Index next = kNone;
  };

  std::uint32_t head(Index list) const { return static_cast<std::uint32_t>(n_) + list; }

  Index n_;
  Vector<Link, Allocator> links_;  // the vertices, then the heads of the lists
};

// All its memory comes from `Allocator`, which hands out Index.
template <class Allocator>
class MinimumDegree {
 public:
  MinimumDegree(GraphView graph, MinimumDegreeRule rule, std::span<const Index> held_back, const Allocator& memory)
      : n_(graph.size()),
        rule_(rule),
        memory_(memory),
        vertices_(n_, memory),
        merged_into_(n_, kNone, memory),
        store_(memory),
        lists_(n_, memory),
        pivots_(memory),
        postponed_(memory),
        reach_(memory),
        absorbed_(memory) {
    store_.reserve(2 * static_cast<std::size_t>(graph.entries()));
    store_.assign(graph.adjncy.begin(), graph.adjncy.begin() + graph.entries());
    pivots_.reserve(n_);
    for (Index v : held_back) vertices_[v].held_back = true;
    for (Index v = 0; v < n_; ++v) {
      vertices_[v].start = graph.xadj[v];
      vertices_[v].length = graph.degree(v);
      if (vertices_[v].held_back && graph.degree(v) > 0) continue;
      enlist(v, rule.favour_untouched ? std::max(graph.degree(v) - 1, 0) : graph.degree(v));
    }
  }

  Vector<Index, Allocator> order() {
    retire_first_list();
    while (numbered_ < n_) {
      while (lowest_ <= n_ && lists_.front(lowest_) == kNone) ++lowest_;
      if (lowest_ <= n_) {
        eliminate_round();
      } else if (rule_.omit_held_back) {
        break;
      } else {
        release_held_back();
      }
    }
    return expand_pivots();
  }

 private:
  std::span<Index> list(Index v) { return {store_.data() + vertices_[v].start, std::size_t(vertices_[v].length)}; }

  void enlist(Index v, Index degree) {
    const Index list = std::min(degree + 1, n_);
    lists_.push(v, list);
    vertices_[v].state = State::kListed;
    lowest_ = std::min(lowest_, list);
  }

  void take_as_pivot(Index v) {
    lists_.remove(v);
    vertices_[v].state = State::kElement;
    pivots_.push_back(v);
    numbered_ += vertices_[v].weight;
  }

  void merge(Index v, Index into) {
    vertices_[into].weight += vertices_[v].weight;
    vertices_[v] = {.mark = kRetired, .weight = 0, .state = State::kMerged};
    merged_into_[v] = into;
  }

  // These vertices cause no fill, so they leave without becoming elements.
  void retire_first_list() {
    for (Index v; (v = lists_.front(1)) != kNone;) {
      take_as_pivot(v);
      vertices_[v].mark = kRetired;
      vertices_[v].length = 0;
    }
  }

  // An elimination takes the pivot's neighbours out of the lists, so the pivots of one round are independent.
  void eliminate_round() {
    const std::size_t first = pivots_.size();
    for (const Index last = std::min(lowest_ + rule_.delta, n_); lowest_ <= last; ++lowest_) {
      for (Index v; (v = lists_.front(lowest_)) != kNone;) {
        take_as_pivot(v);
        form_element(v);
        for (Index member : list(v)) attach(member, v);
      }
    }
    attach_postponed();
    update_elements_from(first);
  }

  // Replaces the pivot's list by all the vertices it reaches, and absorbs the elements through which it does.
  void form_element(Index pivot) {
    vertices_[pivot].mark = ++tag_;
    reach_.clear();
    absorbed_.clear();
    const auto visit = [&](Index v) {
      if (vertices_[v].mark >= tag_) return;
      vertices_[v].mark = tag_;
      (vertices_[v].state == State::kElement ? absorbed_ : reach_).push_back(v);
    };
    for (Index v : list(pivot)) visit(v);
    for (std::size_t i = absorbed_.size(); i-- > 0;) {
      for (Index v : list(absorbed_[i])) visit(v);
      vertices_[absorbed_[i]].length = 0;
    }
    vertices_[pivot].start = static_cast<Offset>(store_.size());
    vertices_[pivot].length = static_cast<Index>(reach_.size());
    store_.insert(store_.end(), reach_.begin(), reach_.end());
  }

  // The new element replaces all it covers in a member's list. A member left with nothing else is eliminated with it.
  void attach(Index member, Index element) {
    Vertex& vertex = vertices_[member];
    if (vertex.length > kLongList && vertex.state == State::kStale) return postponed_.push_back({member, element});
    if (vertex.state == State::kListed) lists_.remove(member);
    const std::span<Index> entries = list(member);
    Index kept = 0;
    for (Index v : entries) {
      entries[kept] = v;
      kept += vertices_[v].mark < tag_;
    }
    if (kept == 0 && !vertex.held_back) {
      numbered_ += vertex.weight;
      return merge(member, element);
    }
    if (kept < vertex.length) entries[kept++] = element;
    vertex.length = kept;
    vertex.state = State::kStale;
  }

  // A stale vertex is held back, or keeps an element of this round: it cannot be eliminated, and nothing reads its
  // list before the round ends. One purge for all its new elements therefore leaves the same list as one for each.
  void attach_postponed() {
    std::ranges::stable_sort(postponed_, {}, &Membership::member);
    for (auto first = postponed_.begin(), end = first; first != postponed_.end(); first = end) {
      ++tag_;
      for (; end != postponed_.end() && end->member == first->member; ++end) {
        vertices_[end->element].mark = tag_;
        for (Index v : list(end->element)) vertices_[v].mark = std::max(vertices_[v].mark, tag_);
      }
      const std::span<Index> entries = list(first->member);
      auto kept = std::remove_if(entries.begin(), entries.end(), [&](Index v) {
        return vertices_[v].mark >= tag_ || vertices_[v].length == 0;  // covered, or absorbed
      });
      for (auto next = first; next != end && kept != entries.end(); ++next) *kept++ = next->element;
      vertices_[first->member].length = static_cast<Index>(kept - entries.begin());
    }
    postponed_.clear();
  }

  void update_elements_from(std::size_t first) {
    for (std::size_t i = pivots_.size(); i-- > first;) update_members(pivots_[i]);
  }

  // Gives the stale members of an element their external degrees, the cheap ones first.
  void update_members(Index element) {
    const std::span<const Index> members = list(element);
    const Offset member_tag = tag_ + static_cast<Offset>(members.size()) + 1;  // above every tag used meanwhile
    Index size = 0;
    for (Index v : members) {
      size += vertices_[v].weight;
      vertices_[v].mark = std::max(vertices_[v].mark, member_tag);
    }
    const auto update_where = [&](auto&& applies, auto&& weight_outside) {
      for (std::size_t i = members.size(); i-- > 0;) {
        const Index v = members[i];
        if (vertices_[v].state != State::kStale || vertices_[v].held_back || !applies(vertices_[v])) continue;
        ++tag_;
        const Index outside = weight_outside(v);
        enlist(v, size + outside - vertices_[v].weight);
      }
    };
    update_where([](const Vertex& v) { return v.length == 2; }, [&](Index v) { return weigh_other(v, element); });
    update_where([](const Vertex&) { return true; }, [&](Index v) { return weigh_all_but(v, element); });
    tag_ = member_tag;
  }

  // What v reaches through its one entry beside `element`. If that is an element too, the members of both reach all
  // that v does: they are indistinguishable from v, or outmatched by it.
  Index weigh_other(Index v, Index element) {
    const Index other = list(v)[0] == element ? list(v)[1] : list(v)[0];
    if (vertices_[other].state != State::kElement) return vertices_[other].weight;
    Index weight = 0;
    for (Index u : list(other)) {
      Vertex& member = vertices_[u];
      if (member.mark < tag_) {
        weight += member.weight;
      } else if (u != v && member.state == State::kStale && !member.held_back) {
        if (member.length == 2) {
          merge(u, v);
        } else {
          member.state = State::kOutmatched;
        }
      }
    }
    return weight;
  }

  // The weight of the unmarked vertices that v reaches through the entries other than `element`.
  Index weigh_all_but(Index v, Index element) {
    const Offset tag = tag_;
    Index weight = 0;
    const auto count = [&](Vertex& vertex) {
      weight += vertex.mark < tag ? vertex.weight : 0;
      vertex.mark = std::max(vertex.mark, tag);
    };
    for (Index entry : list(v)) {
      if (vertices_[entry].state != State::kElement) {
        count(vertices_[entry]);
      } else if (entry != element) {
        for (Index u : list(entry)) count(vertices_[u]);
      }
    }
    return weight;
  }

  // No degree was kept for the held-back vertices, and some may belong to no element.
  void release_held_back() {
    for (Vertex& vertex : vertices_) {
      vertex.held_back = false;
      if (vertex.state == State::kOutmatched) vertex.state = State::kStale;
    }
    update_elements_from(0);
    for (Index v = 0; v < n_; ++v) {
      if (vertices_[v].state != State::kStale) continue;
      ++tag_;
      enlist(v, weigh_all_but(v, kNone));
    }
  }

  Index pivot_of(Index v) {
    Index pivot = v;
    while (merged_into_[pivot] != kNone) pivot = merged_into_[pivot];
    while (v != pivot) v = std::exchange(merged_into_[v], pivot);
    return pivot;
  }

  // Every pivot is followed by the vertices merged into it, in increasing order.
  Vector<Index, Allocator> expand_pivots() {
    Vector<Index, Allocator> order(numbered_, memory_), next_position(n_, memory_);
    Index position = 0;
    for (Index pivot : pivots_) {
      order[position] = pivot;
      next_position[pivot] = position + 1;
      position += vertices_[pivot].weight;
    }
    for (Index v = 0; v < n_; ++v) {
      if (merged_into_[v] != kNone) order[next_position[pivot_of(v)]++] = v;
    }
    return order;
  }

  const Index n_;
  const MinimumDegreeRule rule_;
  const Allocator memory_;
  Vector<Vertex, Allocator> vertices_;
  Vector<Index, Allocator> merged_into_;
  Vector<Index, Allocator> store_;  // the lists of the vertices, which only shrink, then those of the elements
  DegreeLists<Allocator> lists_;
  Vector<Index, Allocator> pivots_;
  Vector<Membership, Allocator> postponed_;    // of this round, and not yet in the members' lists
  Vector<Index, Allocator> reach_, absorbed_;  // scratch of form_element
  Index lowest_ = 1;                           // no list below this one holds a vertex
  Index numbered_ = 0;
  Offset tag_ = 0;
};

}  // namespace

std::vector<Index> minimum_degree(GraphView graph, MinimumDegreeRule rule, std::span<const Index> held_back) {
  return MinimumDegree(graph, rule, held_back, std::allocator<Index>()).order();
}

LedgerVector<Index> minimum_degree(GraphView graph, const LedgerAllocator<Index>& memory, MinimumDegreeRule rule,
                                   std::span<const Index> held_back) {
  return MinimumDegree(graph, rule, held_back, memory).order();
}

}  // namespace vost::nd
