// The slow hash per variant on a 76-byte block hashing blob: on the
// processor's AES instructions and table-driven, with the random program of
// variants 4 and 5 translated to machine code or interpreted, on one thread
// and on every hardware thread (each with its own 2 MiB scratchpad, so the
// caches and memory bandwidth they share decide the scaling). Rates are
// hashes per second of wall time over all threads together. No library does
// the same job; RandomX in light mode (rx_slow_hash, the proof-of-work hash
// that replaced it) stands beside it for scale.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "crypto/slow_hash_internal.h"
#include "sample_bytes.h"

namespace {

constexpr std::uint64_t BLOCK_HEIGHT = 1806260;

// Arguments of one configuration: variant, software AES (0/1), machine code (0/1).
enum argument { VARIANT, SOFTWARE_AES, JIT };

// Runs once before the threads of a configuration start, so the environment
// and the process-wide decisions change while no hash is running.
void choose_paths(const benchmark::State& state) {
  if (state.range(SOFTWARE_AES))
    ::setenv("KAVREL_USE_SOFTWARE_AES", "1", 1);
  else
    ::unsetenv("KAVREL_USE_SOFTWARE_AES");
  ::setenv("KAVREL_USE_CNV4_JIT", state.range(JIT) ? "1" : "0", 1);
  slow_hash_reset_decisions_for_tests();
}

template <class Hash>
void hash_on_every_thread(benchmark::State& state, Hash hash) {
  char out[SLOW_HASH_SIZE];
  hash(out);  // this thread's scratchpad, code page or machine
  for (auto _ : state) {
    hash(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_slow_hash(benchmark::State& state) {
  if (!state.range(SOFTWARE_AES) && !slow_hash_cpu_has_aes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const int variant = static_cast<int>(state.range(VARIANT));
  const std::array<char, 76>& blob = bench_support::hashing_blob();
  hash_on_every_thread(state, [variant, &blob](char* out) {
    slow_hash(blob.data(), blob.size(), out, variant, 0, BLOCK_HEIGHT);
  });
  slow_hash_free_state();
}

// One thread and every hardware thread, wall-clock rates.
void on_one_and_all_threads(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  b->Threads(1);
  if (all > 1) b->Threads(all);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void slow_hash_configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"variant", "software_aes", "jit"});
  for (int software_aes = 0; software_aes <= 1; ++software_aes)
    for (int variant = 0; variant <= 5; ++variant) {
      b->Args({variant, software_aes, 1});
      if (variant >= 4) b->Args({variant, software_aes, 0});  // the program interpreted
    }
  on_one_and_all_threads(b);
}
BENCHMARK(BM_slow_hash)->Setup(choose_paths)->Apply(slow_hash_configurations);

void BM_rx_slow_hash_light(benchmark::State& state) {
  const std::array<char, 76>& blob = bench_support::hashing_blob();
  hash_on_every_thread(state, [&blob](char* out) {
    static const char seed[RX_HASH_SIZE] = "slow hash bench seed";
    benchmark::DoNotOptimize(rx_slow_hash(seed, blob.data(), blob.size(), out));  // first call keys the cache
  });
  rx_slow_hash_free_state();
}
BENCHMARK(BM_rx_slow_hash_light)->Apply(on_one_and_all_threads);

}  // namespace
