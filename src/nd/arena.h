// Scratch memory that is taken and given back like a stack.
#pragma once

#include <span>
#include <vector>

#include "support/memory.h"

namespace vost::nd {

// Serves from the slab it is given, and from the heap once that is full: no estimate of the need can be too low.
class Arena {
 public:
  Arena(Ledger& ledger, std::span<std::byte> slab) : ledger_(ledger), free_(slab) {
#ifdef __SANITIZE_ADDRESS__
    free_ = {};  // so that the bounds of every array are checked
#endif
  }

  // The values are not initialised.
  template <class T>
  std::span<T> take(Offset count) {
    static_assert(alignof(T) <= kAlignment);
    const std::size_t bytes = ceil_div(count * sizeof(T), kAlignment) * kAlignment;
    std::byte* memory = free_.data();
    if (bytes <= free_.size()) {
      free_ = free_.subspan(bytes);
    } else {
      memory = overflow_.emplace_back(ledger_, Block::kOrderingWork, bytes).data();
    }
    return {reinterpret_cast<T*>(memory), static_cast<std::size_t>(count)};
  }

  template <class T>
  std::span<T> take(Offset count, T value) {
    const std::span<T> values = take<T>(count);
    std::ranges::fill(values, value);
    return values;
  }

  // Gives back all that was taken during its life.
  class Scope {
   public:
    explicit Scope(Arena& arena) : arena_(arena), free_(arena.free_), overflow_(arena.overflow_.size()) {}
    ~Scope() {
      arena_.free_ = free_;
      arena_.overflow_.resize(overflow_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Arena& arena_;
    std::span<std::byte> free_;
    std::size_t overflow_;
  };

  static constexpr std::size_t kAlignment = 8;

 private:
  Ledger& ledger_;
  std::span<std::byte> free_;
  std::vector<Array<std::byte>> overflow_;
};

}  // namespace vost::nd
