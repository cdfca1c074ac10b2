// RandomX proof-of-work hash in light mode: rx_slow_hash against the library called
// directly with a prepared machine on a cache keyed by the same seed, same input.
// The glue's per-hash work (seed comparison, one read lock, re-pointing the
// thread's machine when the key differs) should not show: the ratio should be ~1.
#include <benchmark/benchmark.h>
#include <randomx.h>

#include <array>
#include <cstring>

#include "crypto/rx_slow_hash_test_seam.h"
#include "sample_bytes.h"

namespace {

std::array<char, RX_HASH_SIZE> seed_of(const char* text) {
  std::array<char, RX_HASH_SIZE> seed{};
  std::memcpy(seed.data(), text, std::strlen(text));
  return seed;
}

// The library directly; `secure` adds the flag the glue gives verifier machines
// when the library runs with JIT, so that both sides run the same machine kind.
void library_light(benchmark::State& state, bool secure) {
  const auto seed = seed_of("bench seed");
  randomx_flags flags = randomx_get_flags();
  if (secure && (flags & RANDOMX_FLAG_JIT)) flags = flags | RANDOMX_FLAG_SECURE;
  randomx_cache* cache = randomx_alloc_cache(flags);
  randomx_init_cache(cache, seed.data(), seed.size());
  randomx_vm* vm = randomx_create_vm(flags, cache, nullptr);
  const std::array<char, 76>& blob = bench_support::hashing_blob();
  char out[RANDOMX_HASH_SIZE];
  for (auto _ : state) {
    randomx_calculate_hash(vm, blob.data(), blob.size(), out);
    benchmark::DoNotOptimize(out);
  }
  randomx_destroy_vm(vm);
  randomx_release_cache(cache);
}

void BM_library_light(benchmark::State& state) { library_light(state, false); }
void BM_library_light_secure(benchmark::State& state) { library_light(state, true); }

void hash_repeatedly(benchmark::State& state, const std::array<char, RX_HASH_SIZE>& seed) {
  const std::array<char, 76>& blob = bench_support::hashing_blob();
  char out[RX_HASH_SIZE];
  // Keys the cache and creates the machine.
  if (!rx_slow_hash(seed.data(), blob.data(), blob.size(), out)) state.SkipWithError("no memory to hash with");
  for (auto _ : state) {
    benchmark::DoNotOptimize(rx_slow_hash(seed.data(), blob.data(), blob.size(), out));
    benchmark::DoNotOptimize(out);
  }
  rx_slow_hash_free_state();
}

// Under the main seed (main cache, the thread's main light machine).
void BM_rx_slow_hash_main_light(benchmark::State& state) {
  const auto seed = seed_of("bench seed");
  rx_set_main_seedhash(seed.data(), 1);
  rx_wait_for_seed_threads_for_tests(120000);
  hash_repeatedly(state, seed);
}

// Under another seed (secondary cache, the thread's secondary light machine).
void BM_rx_slow_hash_secondary_light(benchmark::State& state) {
  hash_repeatedly(state, seed_of("bench other seed"));
}

BENCHMARK(BM_library_light)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_library_light_secure)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rx_slow_hash_main_light)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_rx_slow_hash_secondary_light)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
