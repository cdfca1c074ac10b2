// A get_info round trip through an RPC server that forwards it to its
// bootstrap daemon, beside the same call sent to that daemon directly (the
// anchor). Both servers run in this process on 127.0.0.1 over real HTTP, one
// kept client connection each, and serve the same core (one chain per
// process); the forwarding server's node is told not to synchronise, which
// keeps it forwarding whatever the heights. The ratio of the times is the
// figure.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "rpc/rpc_server_test_support.h"
#include "shared_core_clock.h"

namespace {

constexpr std::chrono::milliseconds TIMEOUT{15000};

struct server_pair {
  server_pair() : node(std::make_unique<rpc_test::chain_node>(*clock, 10)) {
    const std::vector<std::string> args{"--rpc-ssl", "disabled"};
    daemon = std::make_unique<rpc_test::rpc_server>(*node, false, args);
    forwarding = std::make_unique<rpc_test::rpc_server>(*node, false, args);
    node->p2p.no_sync_flag = true;
    ready = daemon->inited && forwarding->inited &&
            forwarding->server.set_bootstrap_daemon(
                "127.0.0.1:" + std::to_string(daemon->front.get_binded_port()), "", "");
  }
  std::shared_ptr<lattis::scoped_test_clock> clock = bench_support::shared_core_clock();
  std::unique_ptr<rpc_test::chain_node> node;
  std::unique_ptr<rpc_test::rpc_server> daemon;
  std::unique_ptr<rpc_test::rpc_server> forwarding;
  bool ready = false;
};

// One kept connection that sends each request in a single write with
// TCP_NODELAY: the HTTP client of the node writes head and body apart, and
// on loopback the delayed acknowledgement of the first write would add
// 40 ms to every call of both sides, hiding what is measured.
class raw_client {
 public:
  explicit raw_client(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A server that stops answering fails the run instead of hanging it.
    const timeval wait{static_cast<time_t>(TIMEOUT.count() / 1000), 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~raw_client() { ::close(m_fd); }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  // The body of the answer to a POST of `body` to `path`; empty on failure.
  std::string post(const std::string& path, const std::string& body) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!m_connected || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return {};
    std::string in;
    char buffer[65536];
    for (;;) {
      const std::size_t head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::size_t at = in.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) return {};
        const std::size_t length = std::stoul(in.substr(at + 16));
        if (in.size() >= head_end + 4 + length) return in.substr(head_end + 4, length);
      }
      const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return {};
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// get_info from `server` until the benchmark ends; fails the run when an
// answer is not the forwarded (or not the local) one expected.
void get_info_loop(benchmark::State& state, rpc_test::rpc_server& server, bool forwarded) {
  raw_client client(server.front.get_binded_port());
  const std::string untrusted = forwarded ? "\"untrusted\": true" : "\"untrusted\": false";
  for (auto _ : state) {
    const std::string body = client.post("/getinfo", "{}");
    if (body.find(untrusted) == std::string::npos) {
      state.SkipWithError("unexpected get_info answer");
      return;
    }
    benchmark::DoNotOptimize(body.data());
  }
}

void time_get_info(benchmark::State& state, bool forwarded) {
  mlog_set_log("*:FATAL");
  server_pair servers;
  if (!servers.ready) {
    state.SkipWithError("the servers did not start");
    return;
  }
  get_info_loop(state, forwarded ? *servers.forwarding : *servers.daemon, forwarded);
}

void BM_GetInfoDirect(benchmark::State& state) { time_get_info(state, false); }
BENCHMARK(BM_GetInfoDirect)->Unit(benchmark::kMicrosecond);

void BM_GetInfoForwarded(benchmark::State& state) { time_get_info(state, true); }
BENCHMARK(BM_GetInfoForwarded)->Unit(benchmark::kMicrosecond);

}  // namespace
