// METIS behind one lock.
#include "analysis/metis_calls.h"

#include <metis.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

#include "records/failure.h"

namespace vost::metis {
namespace {

static_assert(std::is_same_v<idx_t, Index>, "METIS must be built with 32-bit indices");
static_assert(kRandomMatching == METIS_CTYPE_RM && kSortedHeavyEdgeMatching == METIS_CTYPE_SHEM &&
              kTwoSidedRefinement == METIS_RTYPE_SEP2SIDED && kOneSidedRefinement == METIS_RTYPE_SEP1SIDED &&
              kDebugSeparators == METIS_DBG_SEPINFO);

std::mutex in_metis;

// A fork waits for a call in METIS to end, so that a child finds the lock free and `rand` back on the host's state.
[[maybe_unused]] const int kForkWaitsForMetis =
    pthread_atfork([] { in_metis.lock(); }, [] { in_metis.unlock(); }, [] { in_metis.unlock(); });

// While one of these lives, no other thread is in METIS and `rand` works on a private state, which METIS seeds.
class Turn {
 public:
  Turn() : lock_(in_metis), host_state_(initstate(1, reinterpret_cast<char*>(state_.data()), sizeof state_)) {}
  ~Turn() { setstate(host_state_); }

 private:
  static inline std::array<std::int32_t, 32> state_;  // the size of the C library's own, for the same generator

  std::scoped_lock<std::mutex> lock_;
  char* host_state_;
};

template <class... Parameters, class... Arguments>
void call(int (*function)(Parameters...), Arguments... arguments) {
  const Turn turn;
  const int status = function(arguments...);
  if (status == METIS_ERROR_MEMORY) throw std::bad_alloc();
  if (status != METIS_OK) throw Failure(ErrorCode::kReordering, kOrderingFailed);
}

// METIS writes to none of its inputs as long as they count from 0.
idx_t* input(std::span<const Index> array) { return array.empty() ? nullptr : const_cast<idx_t*>(array.data()); }

std::array<idx_t, METIS_NOPTIONS> option_array(const Options& options) {
  std::array<idx_t, METIS_NOPTIONS> array;
  METIS_SetDefaultOptions(array.data());
  array[METIS_OPTION_CTYPE] = options.coarsening;
  array[METIS_OPTION_RTYPE] = options.refinement;
  array[METIS_OPTION_DBGLVL] = options.debug;
  array[METIS_OPTION_COMPRESS] = options.compress;
  array[METIS_OPTION_PFACTOR] = options.prune_factor;
  array[METIS_OPTION_NSEPS] = options.separator_tries;
  return array;
}

}  // namespace

std::vector<nd::Side> bisect(nd::GraphView graph, std::span<const Index> weights, const Options& options) {
  idx_t n = graph.size(), separator_weight = 0;
  std::vector<idx_t> where(n);
  auto array = option_array(options);
  call(METIS_ComputeVertexSeparator, &n, input(graph.xadj), input(graph.adjncy), input(weights), array.data(),
       &separator_weight, where.data());
  std::vector<nd::Side> sides(n);
  std::ranges::transform(where, sides.begin(), [](idx_t side) { return static_cast<nd::Side>(side); });
  return sides;
}

}  // namespace vost::metis
