// The slow hash per variant on a 76-byte block hashing blob, on the
// processor's AES instructions and table-driven, and for variant 4 with the
// random program translated to machine code or interpreted. No library does
// the same job; RandomX in light mode (rx_slow_hash, the proof-of-work hash
// that replaced it) stands beside it for scale.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "crypto/slow_hash_internal.h"

namespace {

const std::array<char, 76> INPUT = [] {
  std::array<char, 76> input{};
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 1);
  return input;
}();

void choose(bool software_aes, bool jit) {
  if (software_aes)
    ::setenv("KAVREL_USE_SOFTWARE_AES", "1", 1);
  else
    ::unsetenv("KAVREL_USE_SOFTWARE_AES");
  ::setenv("KAVREL_USE_CNV4_JIT", jit ? "1" : "0", 1);
  slow_hash_reset_decisions_for_tests();
}

void BM_slow_hash(benchmark::State& state, int variant, bool software_aes, bool jit) {
  if (!software_aes && !slow_hash_cpu_has_aes()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  choose(software_aes, jit);
  char out[SLOW_HASH_SIZE];
  slow_hash(INPUT.data(), INPUT.size(), out, variant, 0, 1806260);  // allocates the scratchpad
  for (auto _ : state) {
    slow_hash(INPUT.data(), INPUT.size(), out, variant, 0, 1806260);
    benchmark::DoNotOptimize(out);
  }
  slow_hash_free_state();
}
BENCHMARK_CAPTURE(BM_slow_hash, v0_aesni, 0, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v1_aesni, 1, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v2_aesni, 2, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v4_aesni_jit, 4, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v4_aesni_interpreter, 4, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v0_table, 0, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v1_table, 1, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v2_table, 2, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v4_table_jit, 4, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_slow_hash, v4_table_interpreter, 4, true, false)->Unit(benchmark::kMillisecond);

void BM_rx_slow_hash_light(benchmark::State& state) {
  char seed[RX_HASH_SIZE] = "slow hash bench seed";
  char out[RX_HASH_SIZE];
  rx_slow_hash(seed, INPUT.data(), INPUT.size(), out);  // keys the cache, creates the machine
  for (auto _ : state) {
    rx_slow_hash(seed, INPUT.data(), INPUT.size(), out);
    benchmark::DoNotOptimize(out);
  }
  rx_slow_hash_free_state();
}
BENCHMARK(BM_rx_slow_hash_light)->Unit(benchmark::kMillisecond);

}  // namespace
