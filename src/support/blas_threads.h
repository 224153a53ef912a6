// Keeps BLAS from threading on its own, and knows whether it may be called from several threads.
#pragma once

namespace vost {

// While one of these lives, BLAS calls from this thread and from the teams it starts run on one thread each. The
// host's settings come back afterwards. Read default_team_size() before making one.
class SerialBlas {
 public:
  SerialBlas();
  ~SerialBlas();
  SerialBlas(const SerialBlas&) = delete;
  SerialBlas& operator=(const SerialBlas&) = delete;

 private:
  int host_threads_;
};

// How many of `threads` may call BLAS at once. The host may have loaded OpenBLAS's serial flavour before ours, under
// the same name, and that one returns wrong products to concurrent callers.
int blas_safe_threads(int threads);

}  // namespace vost
