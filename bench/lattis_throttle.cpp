// The throttle's work on every read and write of a connection: accounting a
// packet, and asking for the delay before the next one. The floor beside them
// is one read of the monotonic clock, which each of them makes at least once.
#include <benchmark/benchmark.h>

#include <chrono>

#include "net/network_throttle.h"

namespace {

void BM_steady_clock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}

void BM_throttle_handle_packet_tcp(benchmark::State& state) {
  lattis::net_utils::network_throttle throttle("out/bench", "bench", -1);
  for (auto _ : state) throttle.handle_packet_tcp(1500);
  std::uint64_t packets = 0, bytes = 0;
  throttle.totals(packets, bytes);
  benchmark::DoNotOptimize(bytes);
}

void BM_throttle_sleep_time_after_tick(benchmark::State& state) {
  lattis::net_utils::network_throttle throttle("out/bench", "bench", -1);
  throttle.handle_packet(1500);
  for (auto _ : state) benchmark::DoNotOptimize(throttle.sleep_time_after_tick(1500));
}

BENCHMARK(BM_steady_clock);
BENCHMARK(BM_throttle_handle_packet_tcp);
BENCHMARK(BM_throttle_sleep_time_after_tick);

}  // namespace
