// Aligned allocation, and its bookkeeping.
#include "support/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vost {
namespace {

// A new factor spends much of its time in page faults, and its panels are read in long strides. Huge pages cure both.
void advise_huge_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = 2 << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = ceil_div(start, kHugePage) * kHugePage;
  const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// What every empty block is: it takes no memory, and so cannot fail, but it has the readable bytes of any other.
alignas(Ledger::kAlignment) std::byte nothing[Ledger::kAlignment];

}  // namespace

void* Ledger::allocate(Block block, Offset count, std::size_t item_bytes) {
  constexpr Offset kLargest = std::numeric_limits<Offset>::max() / 2;
  if (count < 0 || count > kLargest / static_cast<Offset>(item_bytes)) throw OutOfMemory(block, kLargest);
  if (count == 0) return nothing;

  const Offset bytes = count * item_bytes;
  void* memory = operator new (bytes + kAlignment, std::align_val_t{kAlignment}, std::nothrow);
  if (!memory) throw OutOfMemory(block, bytes);
  advise_huge_pages(memory, bytes);

  const Offset total = total_ += bytes;
  for (Offset peak = peak_; peak < total && !peak_.compare_exchange_weak(peak, total);) continue;
  return memory;
}

void Ledger::release(void* memory, Offset bytes) noexcept {
  if (memory == nothing) return;
  operator delete (memory, std::align_val_t{kAlignment});
  total_ -= bytes;
}

void return_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace vost
