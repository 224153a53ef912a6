// The layout of a team's scratch.
#include "factor/supernode/scratch.h"

#include "records/factor.h"

namespace vost {
namespace {

// Gives every thread an equal slot in one buffer. A slot holds the packing space, then temp,
// indmap and relind, at byte offsets computed once by the layout; bytes() and of_thread() both
// step by its end, so the size reserved and the pointers handed out agree.
Offset aligned(Offset bytes) { return ceil_div(bytes, Ledger::kAlignment) * Ledger::kAlignment; }

}  // namespace

TeamScratch::Layout::Layout(const Structure& structure, const Settings& settings) {
  // A square for the indefinite kinds; the least pivots of a panel for Cholesky's.
  const Offset width = structure.max_width;
  // A max_width of 300 takes 90000 values for an indefinite type, 300 for a positive definite one
  // and none otherwise.
  const Offset temp_values = is_indefinite(settings.type)          ? width * width
                             : is_positive_definite(settings.type) ? width
                                                                   : 0;
  temp = sizeof(PackingSpace);
  indmap = temp + aligned(temp_values * value_bytes(settings));
  relind = indmap + aligned(structure.n * sizeof(Index));
  end = relind + aligned(structure.max_height * sizeof(Index));
}

TeamScratch::TeamScratch(const Structure& structure, const Settings& settings, Buffer& buffer, Ledger& ledger)
    : layout_(structure, settings),
      slots_(buffer.reserve<std::byte>(ledger, Block::kNumericWork, bytes(structure, settings))) {}

Offset TeamScratch::bytes(const Structure& structure, const Settings& settings) {
  return Layout(structure, settings).end * settings.threads;
}

// The thread must lie in 0 to settings.threads - 1, which is not checked here; replaced stays null
// until a caller sets it.
Scratch TeamScratch::of_thread(int thread) const {
  std::byte* const slot = slots_ + layout_.end * thread;
  return {reinterpret_cast<PackingSpace*>(slot), slot + layout_.temp, reinterpret_cast<Index*>(slot + layout_.indmap),
          reinterpret_cast<Index*>(slot + layout_.relind)};
}

}  // namespace vost
