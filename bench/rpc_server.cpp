// Requests per second of the RPC server answering "/get_height" and the
// JSON-RPC get_block_count (each call parses its body, reads the chain and
// writes a document), beside nginx (nginx-light, 2 worker processes)
// serving static files of the same sizes as the two answers; all on
// 127.0.0.1, each measured by wrk with 64 connections for 10 s (the server's
// per-private-host limit raised to 64). Run by hand (it needs wrk and
// nginx); the ratios of the counters are the figures.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "http_load.h"
#include "rpc/rpc_server_test_support.h"
#include "shared_core_clock.h"

namespace {

constexpr int WRK_CONNECTIONS = 64;
constexpr int WRK_SECONDS = 10;
const char* const COUNT_BODY = R"({"jsonrpc":"2.0","id":0,"method":"get_block_count"})";

// wrk's "Requests/sec:" figure for `url`, POSTing `body` when it is not
// empty; 0 when wrk did not run.
double wrk_requests_per_second(const std::string& dir, const std::string& url, const std::string& body) {
  const std::string script = body.empty() ? "" : http_load::post_script(dir, body, "application/json");
  return http_load::run_wrk(url, {WRK_CONNECTIONS, 2, WRK_SECONDS, script}).requests_per_second;
}

struct bench_node {
  bench_node() : node(std::make_unique<rpc_test::chain_node>(*clock, 10)) {
    server = std::make_unique<rpc_test::rpc_server>(
        *node, false, std::vector<std::string>{"--rpc-max-connections-per-private-ip", "64", "--rpc-ssl", "disabled"});
  }
  std::shared_ptr<lattis::scoped_test_clock> clock = bench_support::shared_core_clock();
  std::unique_ptr<rpc_test::chain_node> node;
  std::unique_ptr<rpc_test::rpc_server> server;
};

bench_node& shared_node() {
  static bench_node instance;
  return instance;
}

std::string answer_of(const std::string& uri, const std::string& body) {
  return rpc_test::call(shared_node().server->server, uri, body).m_body;
}

void run_rpc(benchmark::State& state, const std::string& path, const std::string& body) {
  mlog_set_log("*:FATAL");
  if (!shared_node().server->inited) {
    state.SkipWithError("server did not start");
    return;
  }
  const std::string dir = http_load::make_folder();
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(dir, shared_node().server->url(path), body);
  state.counters["requests_per_second"] = rate;
  http_load::remove_folder(dir);
}

void BM_RpcGetHeight(benchmark::State& state) { run_rpc(state, "/get_height", ""); }
BENCHMARK(BM_RpcGetHeight)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RpcJsonRpcGetBlockCount(benchmark::State& state) { run_rpc(state, "/json_rpc", COUNT_BODY); }
BENCHMARK(BM_RpcJsonRpcGetBlockCount)->Iterations(1)->Unit(benchmark::kSecond);

// nginx serving a file of the answer's size.
void run_nginx(benchmark::State& state, const std::string& answer) {
  const http_load::nginx_static_file nginx(answer);
  if (!nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(nginx.folder(), nginx.url(), "");
  state.counters["requests_per_second"] = rate;
  state.counters["body_bytes"] = static_cast<double>(answer.size());
}

void BM_NginxGetHeightSizedFile(benchmark::State& state) { run_nginx(state, answer_of("/get_height", "")); }
BENCHMARK(BM_NginxGetHeightSizedFile)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NginxBlockCountSizedFile(benchmark::State& state) { run_nginx(state, answer_of("/json_rpc", COUNT_BODY)); }
BENCHMARK(BM_NginxBlockCountSizedFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
