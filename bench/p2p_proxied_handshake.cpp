// The node's outgoing handshake (connect, handshake, close) with a node on
// loopback, made directly and through a SOCKS 5 proxy (Debian's microsocks)
// on loopback. The ratio is what the proxy's extra hop and exchange cost a
// node that sends everything through "proxy".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/node_test_support.h"
#include "support/microsocks.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::running_node;

constexpr char TARGET_IP[] = "127.0.0.2";
constexpr char CLIENT_IP[] = "127.0.0.3";
constexpr char PROXY_IP[] = "127.0.0.4";

test_support::temp_dir& dir() {
  static test_support::temp_dir d;
  return d;
}

// The node every handshake goes to; it takes any number of connections from
// one host.
running_node& target() {
  static std::unique_ptr<running_node> n = [] {
    auto made = std::make_unique<running_node>(TARGET_IP, dir().path() + "/target",
                                               std::vector<std::string>{"--max-connections-per-ip", "100000"});
    made->node().test_only_hold_connection_jobs(true);
    made->start();
    return made;
  }();
  return *n;
}

// A node that makes no connections of its own and announces no port, so the
// target never pings it back during the runs.
std::unique_ptr<running_node> client(const std::string& name, const std::string& proxy) {
  auto made = std::make_unique<running_node>(CLIENT_IP, dir().path() + "/" + name,
                                             std::vector<std::string>{"--hide-my-port"}, proxy);
  made->node().test_only_hold_connection_jobs(true);
  made->start();
  return made;
}

void handshakes(benchmark::State& state, running_node& from) {
  const auto to = target().address();
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!from.node().try_to_connect_and_handshake_with_new_peer(to, true, 0, nodetool::PeerType::white, 0)) ++failed;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["handshakes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_handshake_direct(benchmark::State& state) {
  auto from = client("direct", "");
  handshakes(state, *from);
}

void BM_handshake_through_microsocks(benchmark::State& state) {
  test_support::microsocks proxy(PROXY_IP);
  auto from = client("proxied", "socks5://" + std::string(PROXY_IP) + ":" + std::to_string(proxy.endpoint().port()));
  handshakes(state, *from);
}

}  // namespace

BENCHMARK(BM_handshake_direct)->UseRealTime();
BENCHMARK(BM_handshake_through_microsocks)->UseRealTime();
