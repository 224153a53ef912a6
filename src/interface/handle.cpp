// The life of the record behind a handle, and the claim of a call on it.
#include "interface/handle.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace vost {
namespace {

// The records of the process, each with the slots that hold it. Slots that were never cleared may hold anything, so
// only an address found here is ever read as a record. A fork takes the lock, so that a child finds the list whole.
class Records {
 public:
  Records() {
    pthread_atfork([] { records.mutex_.lock(); }, [] { records.mutex_.unlock(); }, [] { records.mutex_.unlock(); });
  }

  void add(Basic* record, void* const* owner) {
    const std::scoped_lock lock(mutex_);
    record->owner = owner;
    record->next_record = std::exchange(first_, record);
  }

  void remove(Basic* record) {
    const std::scoped_lock lock(mutex_);
    for (Basic** link = &first_; *link; link = &(*link)->next_record) {
      if (*link != record) continue;
      *link = record->next_record;
      return;
    }
  }

  // Whether `address` is a record that `owner` holds, without reading it unless it is a record.
  bool holds(const void* address, void* const* owner) {
    const std::scoped_lock lock(mutex_);
    for (const Basic* record = first_; record; record = record->next_record) {
      if (record == address) return record->owner == owner;
    }
    return false;
  }

  static Records records;

 private:
  std::mutex mutex_;
  Basic* first_ = nullptr;
};

Records Records::records;

}  // namespace

Factor* Basic::find_factor(int matrix_number) {
  if (matrix_number < 1 || matrix_number > std::ssize(factors)) return nullptr;
  Factor& factor = factors[matrix_number - 1];
  return factor.state == FactorState::kAbsent ? nullptr : &factor;
}

Basic& Handle::open() const {
  if (!basic()) {
    try {
      slots_[kControlRecord] = std::make_unique<Basic>().release();
    } catch (const std::bad_alloc&) {
      throw OutOfMemory(Block::kControlRecord, sizeof(Basic));
    }
    Records::records.add(static_cast<Basic*>(slots_[kControlRecord]), slots_);
  }
  slots_[kCalls] = reinterpret_cast<void*>(calls() + 1);
  return *basic();
}

void Handle::publish() const {
  clear_blocks();
  Basic* record = basic();
  if (!record) return;
  slots_[kFactorTable] = record->factors.data();
  slots_[kNumericWork] = record->workspace.work.as<void>();
  if (!record->analysis) return;

  Analysis& analysis = *record->analysis;
  slots_[kFactorStructure] = &analysis;
  if (analysis.settings.factor.schedule != Schedule::kSerial) slots_[kUpdateLists] = &analysis.updates;
  if (is_unsymmetric(analysis.settings.type) || analysis.settings.analysis.matching != Matching::kNone) {
    slots_[kMatching] = &analysis.matching;
    slots_[kScaling] = &analysis.scaling;
  }
  // Padding adds no values, only places in the factor: the map to those is all there is of a padded matrix.
  if (analysis.settings.analysis.pads_pairs()) slots_[kPadding] = &analysis.entry_map;
}

void Handle::release() const {
  const std::unique_ptr<Basic> record(basic());
  if (record) Records::records.remove(record.get());
  slots_[kCalls] = slots_[kControlRecord] = nullptr;
  clear_blocks();
}

bool Handle::holds_own_record() const { return calls() != 0 && Records::records.holds(slots_[kControlRecord], slots_); }

void Handle::clear() const {
  if (holds_own_record()) {
    const Claim on_handle(in_use_word());
    if (!on_handle.refused()) release();
  }
  std::fill_n(slots_, kSlotCount, nullptr);
}

void Handle::clear_blocks() const { std::fill(slots_ + kFactorTable, slots_ + kFirstReserved, nullptr); }

namespace {

// Any address that is not null marks the word as held; this one is nobody's block.
char held_mark;

}  // namespace

// The release that frees the word makes all that the holder wrote visible to the next call that acquires it.
Claim::Claim(void** word) {
  if (!word) return;
  void* unheld = nullptr;
  if (std::atomic_ref(*word).compare_exchange_strong(unheld, &held_mark, std::memory_order_acquire)) {
    word_ = word;
  } else {
    refused_ = true;
  }
}

Claim::~Claim() {
  if (word_) std::atomic_ref(*word_).store(nullptr, std::memory_order_release);
}

}  // namespace vost
