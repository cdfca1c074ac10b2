// A whole node on a loopback address for tests and benchmarks: a core on its
// own data directory holding a prefix of a fixture chain, the protocol
// handler and the peer-to-peer node, which talks to other such nodes over TCP.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nodara_core/core_test_support.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "node_test_support.h"
#include "p2p/net_node.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/processor_share.h"
#include "support/temp_dir.h"

namespace p2p_test {

// A node holding the fixture's first `height` blocks. The threads it starts
// (its chain's worker, the network threads) run on `processors` alone when
// that is not empty, as if the node had a machine of its own. Its core opens
// the store `new_store` makes when one is given.
class syncing_node {
 public:
  syncing_node(const std::string& ip, const test_support::temp_dir& dir, const test_support::chain_fixture& fixture,
               std::uint64_t height, const test_support::processor_list& processors = {},
               const std::function<nodara::BlockchainDB*()>& new_store = {})
      : m_ip(ip), m_core(std::make_unique<nodara::core>(nullptr, test_support::test_pow_hash())) {
    const test_support::confined_thread_scope confined(processors);
    if (new_store) {
      nodara::core::environment env = nodara::core::system_environment();
      env.new_store = new_store;
      m_core->set_environment_for_tests(env);
    }
    const std::string core_dir = (dir / (ip + "-core"));
    if (!m_core->init(core_test::core_options({"--data-dir", core_dir}), &fixture.options(), nullptr, false))
      throw std::runtime_error("core on " + ip + " did not start");
    if (height > 1) core_test::sync_core(*m_core, fixture, 1, height);
    m_handler = std::make_unique<nodara::t_nodara_protocol_handler>(*m_core, nullptr);
    m_handler->init(core_test::core_options({}));
    m_node = std::make_unique<nodetool::node_server>(*m_handler);
    m_node->test_only_set_outgoing_bind_ip(ip);
    m_node->test_only_set_thread_count(2);
    const std::vector<std::string> args{"--regtest", "--data-dir", dir / (ip + "-p2p"), "--p2p-bind-ip", ip,
                                        "--p2p-bind-port", "0"};
    if (!m_node->init(p2p_test::parse(args))) throw std::runtime_error("node on " + ip + " did not start");
    m_handler->set_p2p_endpoint(m_node.get());
    m_core->set_nodara_protocol(m_handler.get());
    m_thread = std::thread([this] { m_node->run(); });
  }
  ~syncing_node() {
    m_node->send_stop_signal();
    if (m_thread.joinable()) m_thread.join();
    m_node->deinit();
    m_handler->set_p2p_endpoint(nullptr);
    m_core->set_nodara_protocol(nullptr);
    m_core->deinit();
  }
  syncing_node(const syncing_node&) = delete;
  syncing_node& operator=(const syncing_node&) = delete;

  bool connect_to(syncing_node& other) {
    return m_node->try_to_connect_and_handshake_with_new_peer(other.address(), false, 0, nodetool::PeerType::white,
                                                              0);
  }
  lattis::net_utils::network_address address() const {
    return p2p_test::ipv4(m_ip, static_cast<std::uint16_t>(m_node->get_bound_port()));
  }
  nodara::core& chain() { return *m_core; }
  // The tables of its chain, to compare with another node's.
  test_support::chain_tables tables() { return test_support::tables_of(m_core->get_blockchain_storage()); }
  nodetool::node_server& node() { return *m_node; }
  nodara::t_nodara_protocol_handler& handler() { return *m_handler; }

 private:
  std::string m_ip;
  std::unique_ptr<nodara::core> m_core;
  std::unique_ptr<nodara::t_nodara_protocol_handler> m_handler;
  std::unique_ptr<nodetool::node_server> m_node;
  std::thread m_thread;
};

// Loopback addresses counted as public, so that nodes on 127.0.0.x treat
// each other as ordinary peers, and cheap proof of work, for one scope.
struct loopback_scope {
  loopback_scope() { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  ~loopback_scope() { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }
  test_support::cheap_pow_hash_scope cheap_pow;
};

// A chain of 2,000 blocks and more, some with transfers, built once.
inline const test_support::chain_fixture& long_chain() {
  static const test_support::chain_fixture* chain = [] {
    auto* c = new test_support::chain_fixture;
    c->add_blocks_until_spendable(0, 4);
    for (int i = 0; i < 20; ++i) c->add_block(0, {c->transfer(0, 1 + i % 3, 1000000 + i)});
    c->add_blocks(2000 - static_cast<std::size_t>(c->height()) + 10);
    return c;
  }();
  return *chain;
}

}  // namespace p2p_test
