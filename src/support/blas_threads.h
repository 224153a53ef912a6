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

// Starts the threads of a team of at most `threads`, and has each that will call BLAS hold one of its work buffers at
// the same time, so that BLAS has one for each; returns the team. A call does this before it allocates its large
// blocks: OpenMP's runtime ends the process if it cannot start a thread, and OpenBLAS waits forever for the memory of
// a buffer. Made first, threads and buffers leave a shortage to the blocks, which the call reports. Where memory is
// limited the team is smaller if there is no room for the stacks and buffers of more. What this thread's last region
// left in place is not made again. Without `start` nothing is done, and the team is that of team_that_runs().
int prepare_team(int threads, bool start);

// OpenBLAS takes a work buffer of 128 MB of address space for each call of a routine that needs one, from a pool that
// it never shrinks, and where it can map no new one it tries again forever. Called before such a routine, this makes
// sure that the pool holds a buffer for each thread of the region that may call it at the same time, making what is
// missing while there is room, and throws OutOfMemory where there is none, so that the call fails instead of hanging.
// Once the buffers are made it costs a comparison.
void assure_blas_buffers();

// How many of `threads` may call BLAS at once. The host may have loaded OpenBLAS's serial flavour before ours, under
// the same name, and that one returns wrong products to concurrent callers.
int blas_safe_threads(int threads);

}  // namespace vost
