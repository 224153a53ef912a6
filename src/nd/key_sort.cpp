// A quicksort whose long segments become jobs of a team. Every segment is partitioned by one rule, whoever takes it.
#include "nd/key_sort.h"

#include <utility>

#include "support/job_pool.h"

namespace vost::nd {
namespace {

constexpr std::size_t kShortestForMedian = 12;
constexpr std::size_t kShortestTask = 4096;

// The pivot stands a quarter of the way in. In a long segment the median of it and the two ends is brought there.
std::size_t choose_pivot(std::span<KeyedVertex> records) {
  const std::size_t pivot = records.size() / 4, last = records.size() - 1;
  if (records.size() < kShortestForMedian) return pivot;
  const auto [smaller, larger] = records[0].key > records[pivot].key ? std::pair(pivot, 0UL) : std::pair(0UL, pivot);
  std::size_t median = larger;
  if (records[larger].key > records[last].key) median = records[smaller].key < records[last].key ? last : smaller;
  std::swap(records[median], records[pivot]);
  return pivot;
}

// Returns where the pivot ends up. It moves whenever only one side has a misplaced record left.
std::size_t partition(std::span<KeyedVertex> records) {
  std::size_t pivot = choose_pivot(records);
  const Index key = records[pivot].key;
  for (std::size_t low = 0, high = records.size() - 1;;) {
    while (low < pivot && records[low].key <= key) ++low;
    while (high > pivot && key <= records[high].key) --high;
    if (low == high) return pivot;
    std::swap(records[low], records[high]);
    if (low == pivot) {
      pivot = high;
      ++low;
    } else if (high == pivot) {
      pivot = low;
      --high;
    } else {
      ++low;
      --high;
    }
  }
}

// Long segments become jobs of the pool, if there is one; one that finds no room for a job sorts the segment itself.
void quicksort(std::span<KeyedVertex> records, JobPool* pool) {
  while (records.size() > 1) {
    const std::size_t pivot = partition(records);
    std::span<KeyedVertex> shorter = records.first(pivot), longer = records.subspan(pivot + 1);
    if (shorter.size() > longer.size()) std::swap(shorter, longer);
    const bool handed_out =
        pool && shorter.size() >= kShortestTask && pool->add([shorter, pool] { quicksort(shorter, pool); });
    if (!handed_out) quicksort(shorter, pool);
    records = longer;
  }
}

}  // namespace

void sort_by_key(std::span<KeyedVertex> records, int threads) {
  threads = team_that_runs(threads_for(std::ssize(records), 2 * kShortestTask, threads));
  if (threads == 1) return quicksort(records, nullptr);
  JobPool pool;
  pool.run(threads, [&] { quicksort(records, &pool); });
}

}  // namespace vost::nd
