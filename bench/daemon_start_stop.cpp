// How long kavreld takes from its start until its RPC server answers, and
// from SIGTERM until it has exited, on an idle regtest node on loopback
// (goal for the stop: under 2 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>

#include "daemon/kavreld_process.h"

namespace {

const std::string STARTED_NODE_IP = "127.39.9.1";

bool started_node_answering() { return !daemon_test::http_post(STARTED_NODE_IP, 18081, "/get_height", "{}").empty(); }

void BM_StartToRpcAnswering(benchmark::State& state) {
  for (auto _ : state) {
    test_support::temp_dir home;
    const auto start = std::chrono::steady_clock::now();
    daemon_test::kavreld node(home, daemon_test::loopback_node(STARTED_NODE_IP, home / "data"));
    if (!daemon_test::wait_until(started_node_answering, std::chrono::seconds(60)))
      state.SkipWithError("the node did not answer");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    node.signal(SIGTERM);
    node.wait();
  }
}
BENCHMARK(BM_StartToRpcAnswering)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SigtermToExitWhenIdle(benchmark::State& state) {
  for (auto _ : state) {
    test_support::temp_dir home;
    daemon_test::kavreld node(home, daemon_test::loopback_node(STARTED_NODE_IP, home / "data"));
    if (!daemon_test::wait_until(started_node_answering, std::chrono::seconds(60)))
      state.SkipWithError("the node did not answer");
    const auto start = std::chrono::steady_clock::now();
    node.signal(SIGTERM);
    if (node.wait() != 0) state.SkipWithError("the node did not stop cleanly");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_SigtermToExitWhenIdle)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
