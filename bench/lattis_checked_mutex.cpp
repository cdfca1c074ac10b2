// What the checked mutexes add to a lock and unlock that nobody else wants,
// beside the standard library's mutexes they wrap (the anchors): the plain
// and the recursive mutex taken exclusively, and the shared mutex taken
// shared, as the chain's hashing threads and the RPC server's bootstrap
// checks take it, and exclusively.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "checked_mutex.h"

namespace {

template <typename Mutex>
void BM_exclusive(benchmark::State& state) {
  Mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

template <typename Mutex>
void BM_shared(benchmark::State& state) {
  Mutex mutex;
  for (auto _ : state) {
    mutex.lock_shared();
    benchmark::ClobberMemory();
    mutex.unlock_shared();
  }
}

BENCHMARK_TEMPLATE(BM_exclusive, std::mutex);
BENCHMARK_TEMPLATE(BM_exclusive, lattis::checked_mutex);
BENCHMARK_TEMPLATE(BM_exclusive, std::recursive_mutex);
BENCHMARK_TEMPLATE(BM_exclusive, lattis::checked_recursive_mutex);
BENCHMARK_TEMPLATE(BM_exclusive, std::shared_mutex);
BENCHMARK_TEMPLATE(BM_exclusive, lattis::checked_shared_mutex);
BENCHMARK_TEMPLATE(BM_shared, std::shared_mutex);
BENCHMARK_TEMPLATE(BM_shared, lattis::checked_shared_mutex);

}  // namespace
