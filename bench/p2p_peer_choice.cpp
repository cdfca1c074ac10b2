// One choice of a white and one of a gray peer from lists of 1,000 white and
// 5,000 gray entries, every connect failing at once (the zone makes no
// connections, so no socket is opened), beside a plain copy of the same two
// lists. Each choice copies its list first; the ratio is what the host and
// /24 spread, the filters and the three passes cost on top of that copy.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "p2p/node_test_support.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;

constexpr int WHITE = 1000;
constexpr int GRAY = 5000;

// Peer i on its own host, 40 hosts to a /24.
lattis::net_utils::network_address peer(int i) {
  return p2p_test::ipv4("11." + std::to_string(i / 10000) + "." + std::to_string(i / 40 % 250) + "." +
                            std::to_string(i % 40 + 1),
                        18080);
}

struct offline_node {
  offline_node() : node(payload) {
    const auto vm = p2p_test::parse({"--regtest", "--offline", "--data-dir", dir.path()});
    if (!node.init(vm)) throw std::runtime_error("node did not start");
    auto& z = node.zone_of(zone::public_);
    for (int i = 0; i < WHITE + GRAY; ++i) {
      nodetool::peerlist_entry e;
      e.adr = peer(i);
      e.id = static_cast<nodetool::peerid_type>(i + 1);
      e.last_seen = 1000 + i;
      if (i < WHITE)
        z.m_peerlist.append_with_peer_white(e, true);
      else
        z.m_peerlist.append_with_peer_gray(e);
    }
    z.m_can_connect = false;  // every try fails before any socket is made
  }
  test_support::temp_dir dir;
  p2p_test::test_payload_handler payload;
  nodetool::node_server node;
};

offline_node& fixture() {
  static offline_node n;
  return n;
}

void BM_choose_white_and_gray(benchmark::State& state) {
  auto& n = fixture();
  auto& z = n.node.zone_of(zone::public_);
  if (z.m_peerlist.get_white_peers_count() != WHITE || z.m_peerlist.get_gray_peers_count() != GRAY) {
    state.SkipWithError("lists not filled");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(n.node.make_new_connection_from_peerlist(z, true));
    benchmark::DoNotOptimize(n.node.make_new_connection_from_peerlist(z, false));
  }
}

void BM_copy_white_and_gray(benchmark::State& state) {
  auto& z = fixture().node.zone_of(zone::public_);
  for (auto _ : state) {
    auto white = z.m_peerlist.copy_recent_first(true);
    auto gray = z.m_peerlist.copy_recent_first(false);
    benchmark::DoNotOptimize(white.data());
    benchmark::DoNotOptimize(gray.data());
  }
}

}  // namespace

BENCHMARK(BM_choose_white_and_gray);
BENCHMARK(BM_copy_white_and_gray);
