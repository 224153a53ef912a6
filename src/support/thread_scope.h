// A mark that a thread carries while an object of it lives, which code far down the calls can ask for.
#pragma once

namespace vost {

// Nests, and is seen only by the thread that made it. `Tag` keeps one kind of mark apart from another.
template <class Tag>
class ThreadScope {
 public:
  ThreadScope() { ++depth_; }
  ~ThreadScope() { --depth_; }
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

  static bool active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

}  // namespace vost
