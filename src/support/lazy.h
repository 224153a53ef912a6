// A value that is made when it is first asked for, and kept.
#pragma once

#include <memory>
#include <mutex>

namespace vost {

// T need be complete only where the value is asked for, which several threads may do at once.
template <class T>
class Lazy {
 public:
  template <class Make>
  const T& get(Make&& make) const {
    const std::lock_guard lock(state_->mutex);
    if (!state_->value) state_->value = std::make_shared<const T>(make());
    return *state_->value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<const T> value;
  };
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace vost
