// The work arrays of a selected inversion. All are allocated before the factor is touched.
#pragma once

#include <array>
#include <new>
#include <optional>

#include "dense/product.h"
#include "records/analysis.h"
#include "support/memory.h"
#include "support/text.h"

namespace vost {

// Hands out work arrays. Where one is not to be had, the inversion of an LU factor says which.
class WorkArrays {
 public:
  WorkArrays(Ledger& ledger, MatrixType type) : ledger_(ledger), reports_(!is_triangle(type)) {}

  // `size` values, or as many for each of some threads.
  template <class T>
  Array<T> allocate(const char* name, Offset size, std::optional<int> threads = {}) const {
    try {
      return {ledger_, Block::kNumericWork, size * threads.value_or(1)};
    } catch (const std::bad_alloc&) {
      if (reports_) report(name, size, threads);
      throw;
    }
  }

 private:
  static void report(const char* name, long long size, std::optional<int> threads) {
    print_output_line(threads ? " ALLOCATION ERROR %s %11lld %11d" : " ALLOCATION ERROR %s %11lld", name, size,
                      threads.value_or(1));
  }

  Ledger& ledger_;
  bool reports_;
};

// The inverse is gathered from the ancestors in blocks that stay in the cache: whole ancestors until there are
// kGatheredColumns columns, and kGatheredRows rows at a time.
inline constexpr Index kGatheredColumns = 64;
template <class T>
inline constexpr Index kGatheredRows = 2048 / sizeof(T);

// What one thread needs to invert one supernode after another. Arrays that come in pairs are for L and for U.
template <class T>
struct InverseScratch {
  PackingSpace* packing = nullptr;
  std::array<T*, 2> multipliers{};  // as large as a panel below its diagonal block
  std::array<T*, 2> sums{};         // the same
  std::array<T*, 2> gathered{};     // a block of the ancestors' panels
  T* square = nullptr;              // a diagonal block of those, or of the supernode itself
  T* temp_xgetci = nullptr;         // a square of the largest width
  Index* places = nullptr;          // of the supernode's rows in an ancestor's row list
};

// The scratch of a team. All slots are aligned alike, so that results do not depend on the thread.
template <class T>
class InverseTeamScratch {
 public:
  InverseTeamScratch(const Structure& structure, int threads, const WorkArrays& work) : threads_(threads) {
    const Offset panel = largest_block_below(structure), width = structure.max_width;
    const Offset columns = kGatheredColumns - 1 + width;
    const auto allocate = [&]<class Item>(Array<Item>& array, const char* name, Offset size) {
      const Offset bytes = ceil_div<Offset>(size * sizeof(Item), Ledger::kAlignment) * Ledger::kAlignment;
      array = work.allocate<Item>(name, bytes / sizeof(Item), threads);
    };
    for (int side = 0; side < (structure.xunz.empty() ? 1 : 2); ++side) {
      allocate(multipliers_[side], side == 0 ? "TEMP_Y" : "TEMP_Z", panel);
      allocate(sums_[side], side == 0 ? "TEMP_Y" : "TEMP_Z", panel);
      allocate(gathered_[side], side == 0 ? "MATRIX_L" : "MATRIX_U", kGatheredRows<T> * columns);
    }
    allocate(square_, "MATRIX_L", columns * columns);
    allocate(packing_, "MATRIX_L", 1);
    allocate(temp_xgetci_, "TEMP_XGETCI", width * width);
    allocate(places_, "KSUP_INDEX_I", structure.max_height);
  }

  InverseScratch<T> of_thread(int thread) {
    const auto slot = [&](auto& array) { return array.data() + array.size() / threads_ * thread; };
    const auto slots = [&](auto& pair) { return std::array{slot(pair[0]), slot(pair[1])}; };
    return {slot(packing_), slots(multipliers_), slots(sums_), slots(gathered_),
            slot(square_),  slot(temp_xgetci_),  slot(places_)};
  }

 private:
  static Offset largest_block_below(const Structure& structure) {
    Offset largest = 0;
    for (Index s = 0; s < structure.nsuper; ++s) {
      const Supernode node = structure.supernode(s);
      largest = std::max(largest, Offset{node.rows_below().size()} * node.width);
    }
    return largest;
  }

  int threads_;
  Array<PackingSpace> packing_;
  std::array<Array<T>, 2> multipliers_, sums_, gathered_;
  Array<T> square_, temp_xgetci_;
  Array<Index> places_;
};

}  // namespace vost
