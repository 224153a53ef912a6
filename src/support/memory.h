// Named allocations: one ledger gives the memory figures, and the block's name when an allocation fails.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/scalar.h"

namespace vost {

// What memory is for. The values are the detail codes of the error report.
enum class Block : int {
  kControlRecord = -100,       // the handle's control record
  kFactorTable = -200,         // the table of factors
  kAnalysisWork = -400,        // work of the analysis
  kMatchingWork = -401,        //   work of the matching
  kMatchingDuals = -402,       //   its logarithmic scalings
  kMatching = -403,            //   the matching that is kept
  kScaling = -404,             //   the scaling vectors
  kOrderingWork = -600,        // the graph, and work of the orderings
  kSymbolicWork = -700,        // work of the symbolic factorization
  kFactorStructure = -800,     // the factor's structure
  kUpdateListWork = -900,      // work of the update lists
  kUpdateLists = -1000,        // the update lists
  kFactorValues = -1100,       // the values and pivots of a factor
  kNumericWork = -1200,        // work of the factorization and the solves
  kRefinementVectors = -1300,  // vectors of the refinement and of CG/CGS
};

// The names that the error report prints for the blocks, one for each hundred of their codes: the report's readers
// know them. Two of them name no block.
inline constexpr std::array kBlockNames = {"BASIC",    "FACT_ADR", "LOC_INT1", "STRUC_S0", "WORK_I0",
                                           "STRUC_S1", "STRUC_S2", "STRUC_FI", "LOC_INT2", "UP_UPLEN",
                                           "FACT_L&U", "WORK_R0",  "CGS_ARR"};

// The printed name of the block whose code is `code`; a code beyond the table takes the name at its nearer end.
constexpr const char* block_name(int code) {
  return kBlockNames[std::clamp<int>(-code / 100, 1, kBlockNames.size()) - 1];
}

struct OutOfMemory : std::bad_alloc {
  OutOfMemory(Block failed_block, Offset wanted_bytes) : block(failed_block), bytes(wanted_bytes) {}
  Block block;
  Offset bytes;
};

// The memory of one handle. Any thread may allocate; the ledger must outlive what it hands out.
class Ledger {
 public:
  // Every allocation has this alignment, and this many readable bytes behind it: some BLAS kernels read past the end.
  static constexpr std::size_t kAlignment = 64;

  void* allocate(Block block, Offset count, std::size_t item_bytes);
  void release(void* memory, Offset bytes) noexcept;

  Offset total() const { return total_; }
  Offset peak() const { return peak_; }

 private:
  std::atomic<Offset> total_ = 0;
  std::atomic<Offset> peak_ = 0;
};

// An array of plain values that a ledger accounts for. It is not initialised unless a value is given, so that its
// pages are first touched by the threads that use them.
template <class T>
class Array {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  Array() = default;
  Array(Ledger& ledger, Block block, Offset size)
      : data_(static_cast<T*>(ledger.allocate(block, size, sizeof(T)))), size_(size), ledger_(&ledger) {}
  Array(Ledger& ledger, Block block, Offset size, const T& value) : Array(ledger, block, size) {
    std::fill_n(data_, size, value);
  }
  Array(Array&& other) noexcept { swap(other); }
  Array& operator=(Array&& other) noexcept {
    Array(std::move(other)).swap(*this);
    return *this;
  }
  ~Array() {
    if (data_) ledger_->release(data_, size_ * sizeof(T));
  }

  Offset size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](Offset i) { return data_[i]; }
  const T& operator[](Offset i) const { return data_[i]; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }

  std::span<T> slice(Offset first, Offset last) { return {data_ + first, data_ + last}; }
  std::span<const T> slice(Offset first, Offset last) const { return {data_ + first, data_ + last}; }

 private:
  void swap(Array& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(ledger_, other.ledger_);
  }

  T* data_ = nullptr;
  Offset size_ = 0;
  Ledger* ledger_ = nullptr;
};

// Gives a std container its memory as an Array has it: from a ledger, under a block, so that it counts in the figures
// and a failure names the block and the size. A default one has no ledger yet: its container is empty, and can only
// take another's contents, with their allocator.
template <class T>
class LedgerAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  LedgerAllocator() = default;
  LedgerAllocator(Ledger& ledger, Block block) noexcept : ledger_(&ledger), block_(block) {}
  template <class U>
  LedgerAllocator(const LedgerAllocator<U>& other) noexcept : ledger_(other.ledger()), block_(other.block()) {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(ledger_->allocate(block_, static_cast<Offset>(count), sizeof(T)));
  }
  void deallocate(T* values, std::size_t count) noexcept {
    ledger_->release(values, static_cast<Offset>(count * sizeof(T)));
  }

  Ledger* ledger() const { return ledger_; }
  Block block() const { return block_; }

  // Whatever the block, one frees what another of the same ledger allocated.
  template <class U>
  bool operator==(const LedgerAllocator<U>& other) const {
    return ledger_ == other.ledger();
  }

 private:
  Ledger* ledger_ = nullptr;
  Block block_ = Block::kAnalysisWork;
};

template <class T>
using LedgerVector = std::vector<T, LedgerAllocator<T>>;

// Room for `count` values in a std container whose type is shared with code that knows no ledger, so that filling it
// to there takes no memory; or an OutOfMemory that names the block and the size, as an Array's failure does. The room
// is not counted in the figures.
template <class Container>
void reserve_room(Container& container, Offset count, Block block) {
  // A vector of bools holds its bits in words.
  constexpr bool kBits = std::is_same_v<typename Container::value_type, bool>;
  constexpr Offset kItemBytes = kBits ? 8 : sizeof(typename Container::value_type);
  const Offset items = kBits ? ceil_div(count, 64) : count;
  const auto failure = [&] {
    return OutOfMemory(block, std::min(items, Offset{PTRDIFF_MAX} / kItemBytes) * kItemBytes);
  };
  try {
    container.reserve(static_cast<std::size_t>(std::max(count, Offset{0})));
  } catch (const std::bad_alloc&) {
    throw failure();
  } catch (const std::length_error&) {
    throw failure();
  }
}

// Storage that is kept between calls, serves any value type, and grows on need.
class Buffer {
 public:
  // Room for `count` values. The contents survive only if the room was there already.
  template <class T>
  T* reserve(Ledger& ledger, Block block, Offset count) {
    const Offset words = ceil_div(count * Offset{sizeof(T)}, sizeof(double));
    if (words > words_.size()) {
      words_ = {};
      words_ = Array<double>(ledger, block, words);
    }
    return as<T>();
  }

  // The owner's constness is not the contents': views of a buffer say for themselves whether they write.
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(const_cast<double*>(words_.data()));
  }

  Offset bytes() const { return words_.size() * Offset{sizeof(double)}; }

 private:
  Array<double> words_;
};

// Gives the heap's free pages back to the system. Each thread of a team has a heap of its own, which would otherwise
// keep that thread's work arrays resident beside the factor.
void return_freed_memory();

}  // namespace vost
