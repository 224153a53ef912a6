// What each flavour of OpenBLAS needs to stay on one thread a call.
#include "support/blas_threads.h"

#include <omp.h>

#include <mutex>

// Weak, so that any other BLAS links too.
extern "C" {
[[gnu::weak, gnu::visibility("default")]] int openblas_get_parallel();
[[gnu::weak, gnu::visibility("default")]] int openblas_get_num_threads();
[[gnu::weak, gnu::visibility("default")]] void openblas_set_num_threads(int);
}

namespace vost {
namespace {

enum class Flavour { kOther = -1, kSerial = 0, kPthreads = 1, kOpenMp = 2 };

Flavour flavour() { return openblas_get_parallel ? static_cast<Flavour>(openblas_get_parallel()) : Flavour::kOther; }

// The pthreads flavour has one thread count for the whole process: the first call in lowers it, the last out restores.
class ProcessWideLimit {
 public:
  void enter() {
    const std::lock_guard lock(mutex_);
    if (calls_++ > 0) return;
    host_threads_ = openblas_get_num_threads();
    openblas_set_num_threads(1);
  }
  void leave() {
    const std::lock_guard lock(mutex_);
    if (--calls_ == 0) openblas_set_num_threads(host_threads_);
  }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  int host_threads_ = 1;
};

ProcessWideLimit pthreads_limit;

}  // namespace

// The OpenMP flavour starts as many threads as the calling thread's default team has.
SerialBlas::SerialBlas() : host_threads_(omp_get_max_threads()) {
  omp_set_num_threads(1);
  if (flavour() == Flavour::kPthreads) pthreads_limit.enter();
}

SerialBlas::~SerialBlas() {
  if (flavour() == Flavour::kPthreads) pthreads_limit.leave();
  omp_set_num_threads(host_threads_);
}

int blas_safe_threads(int threads) { return flavour() == Flavour::kSerial ? 1 : threads; }

}  // namespace vost
