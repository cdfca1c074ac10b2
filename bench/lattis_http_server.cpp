// Requests per second of the HTTP server answering a fixed 1 KiB body, beside
// nginx (nginx-light, 2 worker processes, its own configuration in a
// temporary folder) serving a static file of the same size, both on
// 127.0.0.1 and both measured by wrk with 64 connections for 10 s. Run by
// hand (it needs wrk and nginx); the ratio of the two counters is the figure.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "http_server_impl_base.h"
#include "tcp_server.h"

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

std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// wrk's "Requests/sec:" figure, 0 when it did not run.
double wrk_requests_per_second(std::uint16_t port) {
  const std::string out = run_command("wrk -t2 -c" + std::to_string(WRK_CONNECTIONS) + " -d" +
                                      std::to_string(WRK_SECONDS) + "s http://127.0.0.1:" + std::to_string(port) +
                                      "/file 2>&1");
  const std::size_t at = out.find("Requests/sec:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 13);
}

bool run_quietly(const std::string& command) { return std::system(command.c_str()) == 0; }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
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
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(static_cast<std::uint16_t>(server.get_binded_port()));
  state.counters["requests_per_second"] = rate;
  server.send_stop_signal();
  server.timed_wait_server_stop(10000);
}
BENCHMARK(BM_HttpServerFixedAnswer)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NginxStaticFile(benchmark::State& state) {
  char folder_template[] = "/tmp/kavrel-nginx-XXXXXX";
  const char* folder = ::mkdtemp(folder_template);
  if (!folder) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder;
  ::chmod(folder, 0755);  // nginx workers may run as another user
  std::ofstream(dir + "/file") << std::string(BODY_BYTES, 'k');
  const std::uint16_t port = free_port();
  std::ofstream(dir + "/nginx.conf") << "worker_processes 2;\npid " << dir << "/nginx.pid;\nerror_log " << dir
                                     << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                                     << "  server { listen 127.0.0.1:" << port << "; root " << dir << "; }\n}\n";
  const std::string control = "nginx -p " + dir + " -c " + dir + "/nginx.conf";
  if (!run_quietly(control)) {
    state.SkipWithError("nginx did not start");
    return;
  }
  double rate = 0;
  for (auto _ : state) rate = wrk_requests_per_second(port);
  state.counters["requests_per_second"] = rate;
  if (!run_quietly(control + " -s stop")) state.SkipWithError("nginx did not stop");
  run_quietly("rm -rf " + dir);
}
BENCHMARK(BM_NginxStaticFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
