// What each flavour of OpenBLAS needs to stay on one thread a call, and a team needs before a call's large blocks.
#include "support/blas_threads.h"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/memory.h"
#include "support/simd.h"
#include "support/team.h"

// Weak, so that any other BLAS links too.
extern "C" {
[[gnu::weak, gnu::visibility("default")]] int openblas_get_parallel();
[[gnu::weak, gnu::visibility("default")]] int openblas_get_num_threads();
[[gnu::weak, gnu::visibility("default")]] void openblas_set_num_threads(int);
[[gnu::weak, gnu::visibility("default")]] void* blas_memory_alloc(int);
[[gnu::weak, gnu::visibility("default")]] void blas_memory_free(void*);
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

// The threads of a team that call BLAS: as subtract_large_product() decides, those with AVX-512 make their products
// in the library's own kernels, and the others give the large ones to BLAS. Only OpenBLAS is known to need buffers.
int blas_callers(int threads) {
  if (!blas_memory_alloc || !blas_memory_free || widest_vector_bytes() >= 64) return 0;
  return blas_safe_threads(threads);
}

// The largest work buffer that OpenBLAS maps, on x86-64; a smaller one only leaves room to spare.
constexpr Offset kBlasBufferBytes = Offset{128} << 20;

// The most buffers that teams have held at once. OpenBLAS keeps a buffer once it has made it.
std::atomic<int> buffers_made = 0;

// OMP_STACKSIZE counts kilobytes, unless a unit follows.
int unit_shift(char unit) {
  switch (std::toupper(static_cast<unsigned char>(unit))) {
    case 'B': return 0;
    case 'M': return 20;
    case 'G': return 30;
    default: return 10;
  }
}

// Of a thread that OpenMP's runtime starts: OMP_STACKSIZE, or else the C library's default.
Offset thread_stack_bytes() {
  if (const char* setting = std::getenv("OMP_STACKSIZE")) {
    char* unit = nullptr;
    const double size = std::strtod(setting, &unit);
    while (*unit == ' ') ++unit;
    if (size > 0) return static_cast<Offset>(std::ldexp(size, unit_shift(*unit)));
  }
  pthread_attr_t attributes;
  std::size_t bytes = 8 << 20;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
  }
  return static_cast<Offset>(bytes);
}

// Whether a mapping can fail before memory runs out: under a limit on the address space or on the data, or where the
// kernel commits no more than it has.
bool mappings_are_limited() {
  static const bool strict = [] {
    int mode = 0;
    std::ifstream("/proc/sys/vm/overcommit_memory") >> mode;
    return mode == 2;
  }();
  rlimit space{}, data{};
  getrlimit(RLIMIT_AS, &space);
  getrlimit(RLIMIT_DATA, &data);
  return strict || space.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY;
}

// What a team of `threads` may still lack: the stacks of the threads that the runtime does not keep, and the buffers
// that BLAS has not made. Where mappings are limited no thread is taken as kept, since the host's own regions may
// have ended some.
Offset missing_bytes(int threads, bool limited) {
  constexpr Offset kGuardBytes = 4096;  // below each stack
  const Offset stacks = std::max(threads - (limited ? 1 : kept_threads), 0);
  const Offset buffers = std::max(blas_callers(threads) - buffers_made.load(std::memory_order_relaxed), 0);
  return (stacks > 0 ? stacks * (thread_stack_bytes() + kGuardBytes) : 0) + buffers * kBlasBufferBytes;
}

// Whether the process may map `bytes` more now. A trial mapping meets the limits on the address space and on the data
// that the stacks and the buffers would meet.
bool has_room_for(Offset bytes) {
  void* const trial = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED) return false;
  munmap(trial, bytes);
  return true;
}

void note_buffers_made(int count) {
  int made = buffers_made.load(std::memory_order_relaxed);
  while (made < count && !buffers_made.compare_exchange_weak(made, count, std::memory_order_relaxed)) {
  }
}

// A fork waits for the buffers that are being made, so that a child finds the lock free.
std::mutex making_buffers;
[[maybe_unused]] const int kForkWaitsForBuffers =
    pthread_atfork([] { making_buffers.lock(); }, [] { making_buffers.unlock(); }, [] { making_buffers.unlock(); });

// Holds `count` buffers at once, so that the pool keeps that many; or throws where there is no room for those that it
// may lack.
void make_blas_buffers(int count) {
  const std::lock_guard lock(making_buffers);
  const int made = buffers_made.load(std::memory_order_relaxed);
  if (made >= count) return;
  const Offset missing = (count - made) * kBlasBufferBytes;
  if (mappings_are_limited() && !has_room_for(missing)) throw OutOfMemory(Block::kNumericWork, missing);
  std::vector<void*> held(count);
  for (void*& buffer : held) buffer = blas_memory_alloc(0);
  for (void* buffer : held) blas_memory_free(buffer);
  note_buffers_made(count);
}

}  // namespace

void assure_blas_buffers() {
  const int threads = threads_of_region;
  if (buffers_made.load(std::memory_order_relaxed) >= threads || !blas_memory_alloc || !blas_memory_free) return;
  make_blas_buffers(blas_safe_threads(threads));
}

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

// A buffer that is held cannot be handed to another thread, so the barrier makes OpenBLAS keep one for each.
int prepare_team(int threads, bool start) {
  int team = team_that_runs(threads);
  if (!start) return team;
  const bool limited = mappings_are_limited();
  Offset missing = missing_bytes(team, limited);
  while (missing > 0 && !has_room_for(missing)) {
    if (team == 1) return team;
    missing = missing_bytes(--team, limited);
  }
  if (missing == 0) return team;
  const int holders = blas_callers(team);
  run_team(team, [&](int thread, int) {
    void* const buffer = thread < holders ? blas_memory_alloc(0) : nullptr;
#pragma omp barrier
    if (buffer) blas_memory_free(buffer);
  });
  note_buffers_made(holders);
  return team;
}

}  // namespace vost
