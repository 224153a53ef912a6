// A value that is made when it is first asked for, and kept.
#pragma once

#include <memory>
#include <mutex>

#include "support/memory.h"

namespace vost {

// T need be complete only where the value is asked for, which several threads may do at once. Nothing is allocated
// before that, and the value's memory is a ledger's. Moving one is for its owner alone, while no thread asks for it.
template <class T>
class Lazy {
 public:
  Lazy() = default;
  Lazy(Lazy&& other) noexcept : value_(std::move(other.value_)) {}
  Lazy& operator=(Lazy&& other) noexcept {
    value_ = std::move(other.value_);
    return *this;
  }

  template <class Make>
  const T& get(Ledger& ledger, Block block, Make&& make) const {
    const std::lock_guard lock(mutex_);
    if (!value_) value_ = std::allocate_shared<const T>(LedgerAllocator<T>(ledger, block), make());
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const T> value_;
};

}  // namespace vost
