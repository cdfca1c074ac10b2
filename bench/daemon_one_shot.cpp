// A one-shot console command against a running node, from the start of the
// kavreld process to its exit, beside curl fetching the same answer over
// HTTP: what an operator's script pays per command (goal: at most 10 times
// curl's time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>

#include "daemon/kavreld_process.h"
#include "support/child_process.h"

namespace {

const std::string IP = "127.39.9.2";

bool answering() { return !daemon_test::http_post(IP, 18081, "/get_height", "{}").empty(); }

// One node for the whole program, stopped at exit.
struct served_node {
  test_support::temp_dir home;
  daemon_test::kavreld node{home, daemon_test::loopback_node(IP, home / "data")};
  bool ready = daemon_test::wait_until(answering, std::chrono::seconds(60));
  ~served_node() {
    node.signal(SIGTERM);
    node.wait();
  }
};

served_node& node() {
  static served_node served;
  return served;
}

int run(const std::vector<std::string>& argv) {
  const test_support::started_child child = test_support::start_child(argv, true);
  return test_support::wait_child(child.pid);
}

void BM_OneShotPrintHeight(benchmark::State& state) {
  if (!node().ready) state.SkipWithError("the node did not answer");
  const std::vector<std::string> argv{test_support::kavreld_path(), "--regtest", "--data-dir", node().home / "client",
                                      "--rpc-bind-ip", IP, "--rpc-ssl", "disabled", "print_height"};
  for (auto _ : state) {
    if (run(argv) != 0) state.SkipWithError("print_height failed");
  }
}
BENCHMARK(BM_OneShotPrintHeight)->Unit(benchmark::kMillisecond);

void BM_CurlGetHeight(benchmark::State& state) {
  if (!node().ready) state.SkipWithError("the node did not answer");
  const std::vector<std::string> argv{"/usr/bin/curl", "-s", "-o", "/dev/null", "http://" + IP + ":18081/getheight"};
  for (auto _ : state) {
    if (run(argv) != 0) state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlGetHeight)->Unit(benchmark::kMillisecond);

}  // namespace
