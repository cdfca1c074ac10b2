// Requests per second of the HTTP server answering a fixed 1 KiB body, beside
// nginx (nginx-light, 2 worker processes, its own configuration in a
// temporary folder) serving a static file of the same size, both on
// 127.0.0.1 and both measured by wrk with 64 connections for 10 s. Run by
// hand (it needs wrk and nginx); the ratio of the two counters is the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "http_load.h"
#include "net/http_server_impl_base.h"
#include "net/tcp_server.h"

namespace {

using lattis::net_utils::connection_context_base;
using lattis::net_utils::http::http_request_info;
using lattis::net_utils::http::http_response_info;

constexpr std::size_t BODY_BYTES = 1024;
constexpr int WRK_CONNECTIONS = 64;
constexpr int WRK_SECONDS = 10;

class fixed_answer_server : public lattis::http_server_impl_base {
 public:
  bool handle_http_request(const http_request_info&, http_response_info& response,
                           connection_context_base&) override {
    response.m_body.assign(BODY_BYTES, 'k');
    return true;
  }
};

void no_random(std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = 0;
}

double wrk_requests_per_second(const std::string& url) {
  return http_load::run_wrk(url, {WRK_CONNECTIONS, 2, WRK_SECONDS, ""}).requests_per_second;
}

void BM_HttpServerFixedAnswer(benchmark::State& state) {
  fixed_answer_server server;
  // 64 connections from one loopback host.
  if (!server.init(no_random, "", "127.0.0.1", "::1", false, true, {}, std::nullopt,
                   lattis::net_utils::ssl_options_with_mode(lattis::net_utils::ssl_support_t::disabled), 3,
                   WRK_CONNECTIONS, 100) ||
      !server.run(2, false)) {
    state.SkipWithError("server did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server.get_binded_port()) + "/file";
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(url);
  state.counters["requests_per_second"] = rate;
  server.send_stop_signal();
  server.timed_wait_server_stop(10000);
}
BENCHMARK(BM_HttpServerFixedAnswer)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NginxStaticFile(benchmark::State& state) {
  const http_load::nginx_static_file nginx(std::string(BODY_BYTES, 'k'));
  if (!nginx.started()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(nginx.url());
  state.counters["requests_per_second"] = rate;
}
BENCHMARK(BM_NginxStaticFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
