// Cost of one empty job on the compute pool (against a plain call and a thread
// per job through std::async), and the speed-up of a CPU-bound batch on pools of
// 1 to 2x the core count against running the batch serially.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "common/threadpool.h"

namespace
{
  using tools::threadpool;

  constexpr int EMPTY_BATCH = 1000;
  constexpr int CPU_BATCH = 256;

  // About 130 us of arithmetic the compiler cannot drop or spread over several
  // jobs, like one signature check.
  __attribute__((noinline)) std::uint64_t cpu_job(std::uint64_t seed)
  {
    std::uint64_t x = seed | 1;
    for (int i = 0; i < 60000; ++i)
    {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    return x;
  }

  void empty_job_direct_call(benchmark::State &state)
  {
    std::function<void()> f = [] {};
    for (auto _ : state)
      for (int i = 0; i < EMPTY_BATCH; ++i)
      {
        f();
        benchmark::ClobberMemory();
      }
    state.SetItemsProcessed(state.iterations() * EMPTY_BATCH);
  }

  void empty_job_compute_pool(benchmark::State &state)
  {
    threadpool &pool = threadpool::compute_instance();
    for (auto _ : state)
    {
      threadpool::waiter w(pool);
      for (int i = 0; i < EMPTY_BATCH; ++i)
        pool.submit(&w, [] {});
      benchmark::DoNotOptimize(w.wait());
    }
    state.SetItemsProcessed(state.iterations() * EMPTY_BATCH);
  }

  // The same on a pool of the given size; size 1 has no workers and shows the
  // queueing alone, without any thread hand-over.
  void empty_job_pool(benchmark::State &state)
  {
    auto pool = threadpool::create_for_test(static_cast<unsigned>(state.range(0)));
    for (auto _ : state)
    {
      threadpool::waiter w(*pool);
      for (int i = 0; i < EMPTY_BATCH; ++i)
        pool->submit(&w, [] {});
      benchmark::DoNotOptimize(w.wait());
    }
    state.SetItemsProcessed(state.iterations() * EMPTY_BATCH);
  }

  void empty_job_std_async(benchmark::State &state)
  {
    for (auto _ : state)
    {
      std::vector<std::future<void>> done;
      done.reserve(EMPTY_BATCH);
      for (int i = 0; i < EMPTY_BATCH; ++i)
        done.push_back(std::async(std::launch::async, [] {}));
      for (auto &d : done)
        d.get();
    }
    state.SetItemsProcessed(state.iterations() * EMPTY_BATCH);
  }

  void cpu_batch_serial(benchmark::State &state)
  {
    std::vector<std::uint64_t> out(CPU_BATCH);
    for (auto _ : state)
    {
      for (int i = 0; i < CPU_BATCH; ++i)
        out[i] = cpu_job(i);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * CPU_BATCH);
  }

  void cpu_batch_pool(benchmark::State &state)
  {
    auto pool = threadpool::create_for_test(static_cast<unsigned>(state.range(0)));
    std::vector<std::uint64_t> out(CPU_BATCH);
    for (auto _ : state)
    {
      threadpool::waiter w(*pool);
      for (int i = 0; i < CPU_BATCH; ++i)
        pool->submit(&w, [&out, i] { out[i] = cpu_job(i); });
      benchmark::DoNotOptimize(w.wait());
      benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * CPU_BATCH);
    state.counters["cores"] = std::thread::hardware_concurrency();
  }

  void pool_sizes(benchmark::internal::Benchmark *b)
  {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int n = 1; n < cores; n *= 2)
      b->Arg(n);
    b->Arg(cores);
    b->Arg(2 * cores);
  }
}

BENCHMARK(empty_job_direct_call);
BENCHMARK(empty_job_compute_pool)->UseRealTime();
BENCHMARK(empty_job_pool)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(empty_job_std_async)->UseRealTime();
BENCHMARK(cpu_batch_serial)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cpu_batch_pool)->Apply(pool_sizes)->UseRealTime()->Unit(benchmark::kMillisecond);
