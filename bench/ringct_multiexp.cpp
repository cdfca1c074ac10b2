// Multi-exponentiation cost per term, for 16 to 4096 terms, for every method, next to
// one variable-base scalar multiplication (ge_scalarmult_p3) in the same binary: the
// ratio "time per term / time of one multiplication" is what is reported.
//   Straus, Straus with a table covering every term, Pippenger (its chosen window),
//   Pippenger with a table covering every term, plain and robust Bos-Coster (random
//   reduced scalars are within the plain one's preconditions).
// Pippenger also runs on each curve backend side by side (portable, AVX2 and IFMA, each
// where the processor has it) at 256, 1,024 and 4,096 terms, and Straus with and
// without its table at 16, 96 and 232 terms (the sizes the range proofs give it).
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/crypto_ops.h"
#include "curve_backend_bench.h"
#include "ringct/multiexp.h"
#include "ringct/rctOps.h"

namespace {

std::vector<rct::MultiexpData> random_terms(std::size_t n) {
  std::vector<rct::MultiexpData> data;
  data.reserve(n);
  for (std::size_t i = 0; i < n; ++i) data.emplace_back(rct::skGen(), rct::pkGen());
  return data;
}

void per_term(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["terms"] = static_cast<double>(n);
}

void BM_scalarmult(benchmark::State& state) {
  const rct::key s = rct::skGen();
  ge_p3 P, R;
  ge_frombytes_vartime(&P, rct::pkGen().bytes);
  for (auto _ : state) {
    ge_scalarmult_p3(&R, s.bytes, &P);
    benchmark::DoNotOptimize(R);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_scalarmult);

void BM_straus(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::straus(data));
  per_term(state, data.size());
}

void BM_straus_table(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  const auto table = rct::straus_init_cache(data);
  for (auto _ : state) benchmark::DoNotOptimize(rct::straus(data, table));
  per_term(state, data.size());
}

void BM_pippenger(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::pippenger(data));
  per_term(state, data.size());
}

void BM_pippenger_table(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  const auto table = rct::pippenger_init_cache(data);
  for (auto _ : state) benchmark::DoNotOptimize(rct::pippenger(data, table));
  per_term(state, data.size());
}

void BM_bos_coster(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::bos_coster_heap_conv(data));
  per_term(state, data.size());
}

void BM_bos_coster_robust(benchmark::State& state) {
  const auto data = random_terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::bos_coster_heap_conv_robust(data));
  per_term(state, data.size());
}

BENCHMARK(BM_straus)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_straus_table)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pippenger)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pippenger_table)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bos_coster)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bos_coster_robust)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);

// Pippenger and Straus once more on every backend forced: BM_pippenger_OursPortable,
// BM_pippenger_OursAvx2, BM_pippenger_OursIfma, BM_straus_..., BM_straus_table_...
const bool registered_multiexp_per_backend = [] {
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BM_pippenger", BM_pippenger))
    b->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BM_straus", BM_straus))
    b->Arg(16)->Arg(96)->Arg(232)->Unit(benchmark::kMicrosecond);
  for (benchmark::internal::Benchmark* b : bench_support::register_per_backend("BM_straus_table", BM_straus_table))
    b->Arg(16)->Arg(96)->Arg(232)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
