// A node for the RPC server's tests: a core on a fresh fake-chain store
// holding a few of the fixture's blocks, a peer-to-peer node double, and an
// unrestricted and a restricted RPC server on 127.0.0.1 with ports of the
// system's choice. Requests go over loopback (curl, Python clients) or
// straight into the server's HTTP entry with a chosen remote address.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock_seam.h"

#include "nodara_core/core_test_support.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_http_front.h"
#include "rpc/rpc_node.h"
#include "support/child_process.h"
#include "support/parsed_options.h"
#include "support/stock_tls_key.h"

namespace rpc_test {

// Records bans, limits, relays and the stop signal; answers with the lists,
// counts, connections and download picture a test sets. Bans end at
// wall-clock seconds, as the node's do.
class node_double final : public nodara::i_rpc_node {
 public:
  std::atomic<std::uint32_t> rpc_credits_per_hash{0};  // as the server advertised it
  bool is_remote_host_allowed(const lattis::net_utils::network_address& address, std::time_t*) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blocked.count(address.host_str()) == 0;
  }
  bool block_host(const lattis::net_utils::network_address& address, std::time_t seconds, bool) override {
    if (!address.is_blockable()) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_blocked[address.host_str()] = seconds;
    m_ban_ends[address.host_str()] = lattis::wall_time_t() + seconds;
    return true;
  }
  bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* left) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_ban_ends.find(address.host_str());
    if (it == m_ban_ends.end()) return false;
    if (left != nullptr) *left = it->second - lattis::wall_time_t();
    return true;
  }
  bool unblock_host(const lattis::net_utils::network_address& address) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ban_ends.erase(address.host_str());
    return m_blocked.erase(address.host_str()) != 0;
  }
  bool block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_subnet_ban_ends[subnet] = lattis::wall_time_t() + seconds;
    return true;
  }
  bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_subnet_ban_ends.erase(subnet) != 0;
  }
  std::map<std::string, std::time_t> get_blocked_hosts() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ban_ends;
  }
  std::map<lattis::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_subnet_ban_ends;
  }
  // Sets a host's ban end directly (a ban that has run out, for one).
  void set_ban_end(const std::string& host, std::time_t end) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ban_ends[host] = end;
  }
  void change_max_out_public_peers(std::size_t count) override { max_out = static_cast<std::uint32_t>(count); }
  std::uint32_t get_max_out_public_peers() override { return max_out; }
  void change_max_in_public_peers(std::size_t count) override { max_in = static_cast<std::uint32_t>(count); }
  std::uint32_t get_max_in_public_peers() override { return max_in; }
  std::list<nodara::connection_info> get_connections() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
  }
  nodara::rpc_sync_picture get_sync_picture(std::uint64_t height) override {
    std::lock_guard<std::mutex> lock(m_lock);
    picture_height = height;
    return m_picture;
  }
  void set_connections(std::list<nodara::connection_info> connections) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections = std::move(connections);
  }
  void set_sync_picture(nodara::rpc_sync_picture picture) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_picture = std::move(picture);
  }
  void relay_pool_transaction(std::string tx_blob, nodara::relay_method method) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pool_relays.emplace_back(std::move(tx_blob), method);
  }
  std::vector<std::pair<std::string, nodara::relay_method>> pool_relays() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pool_relays;
  }
  void get_public_peerlist(std::vector<nodara::rpc_peer_entry>& gray,
                           std::vector<nodara::rpc_peer_entry>& white) override {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const nodara::rpc_peer_entry& e : m_gray)
      if (e.address.empty() || e.address.get_zone() == lattis::net_utils::zone::public_) gray.push_back(e);
    for (const nodara::rpc_peer_entry& e : m_white)
      if (e.address.empty() || e.address.get_zone() == lattis::net_utils::zone::public_) white.push_back(e);
  }
  void get_peerlist(std::vector<nodara::rpc_peer_entry>& gray, std::vector<nodara::rpc_peer_entry>& white) override {
    std::lock_guard<std::mutex> lock(m_lock);
    gray = m_gray;
    white = m_white;
  }
  std::size_t get_public_outgoing_connections_count() override { return outgoing; }
  std::size_t get_public_connections_count() override { return connections; }
  std::size_t get_public_white_peers_count() override { return white_count; }
  std::size_t get_public_gray_peers_count() override { return gray_count; }
  void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) override { rpc_credits_per_hash = credits_per_hash; }
  void send_stop_signal() override { ++stop_signals; }
  bool is_synchronized() override {
    if (throw_on_sync_test) throw std::runtime_error("sync state unavailable");
    return synchronized;
  }
  bool no_sync() override { return no_sync_flag; }
  bool is_busy_syncing() override { return busy_syncing; }
  bool relay_local_transaction(std::string tx_blob) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_relayed.push_back(std::move(tx_blob));
    return relay_takes;
  }
  std::vector<std::string> relayed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_relayed;
  }

  void set_lists(std::vector<nodara::rpc_peer_entry> white, std::vector<nodara::rpc_peer_entry> gray) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_white = std::move(white);
    m_gray = std::move(gray);
  }
  void unblock_all() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blocked.clear();
    m_ban_ends.clear();
    m_subnet_ban_ends.clear();
  }
  std::map<std::string, std::time_t> blocked() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blocked;
  }

  std::atomic<std::size_t> outgoing{2};
  std::atomic<std::size_t> connections{5};
  std::atomic<std::size_t> white_count{7};
  std::atomic<std::size_t> gray_count{11};
  std::atomic<bool> synchronized{true};
  std::atomic<bool> busy_syncing{false};
  std::atomic<int> stop_signals{0};
  std::atomic<bool> throw_on_sync_test{false};  // makes the handlers that ask throw
  std::atomic<bool> no_sync_flag{false};
  std::atomic<bool> relay_takes{true};  // what relay_local_transaction answers
  std::atomic<std::uint32_t> max_out{12};
  std::atomic<std::uint32_t> max_in{64};
  std::atomic<std::uint64_t> picture_height{0};  // the chain height of the last picture asked

 private:
  std::mutex m_lock;
  std::map<std::string, std::time_t> m_blocked;  // host text to ban seconds
  std::map<std::string, std::time_t> m_ban_ends;  // host text to the second its ban ends
  std::map<lattis::net_utils::ipv4_network_subnet, std::time_t> m_subnet_ban_ends;
  std::list<nodara::connection_info> m_connections;
  nodara::rpc_sync_picture m_picture;
  std::vector<std::pair<std::string, nodara::relay_method>> m_pool_relays;
  std::vector<nodara::rpc_peer_entry> m_white;
  std::vector<nodara::rpc_peer_entry> m_gray;
  std::vector<std::string> m_relayed;  // transactions handed to the network
};

// Three transfers of the fixture put into the core's pool, one each as
// broadcast, in the stem phase and not to be relayed, in that order.
inline std::vector<nodara::transaction> fill_pool_broadcast_stem_unrelayed(nodara::core& core,
                                                                            test_support::chain_fixture& fixture) {
  std::vector<nodara::transaction> pool =
      fixture.transfers({{1, 2, 100000000}, {1, 3, 100000000}, {1, 0, 100000000}});
  const nodara::relay_method methods[] = {nodara::relay_method::fluff, nodara::relay_method::stem,
                                          nodara::relay_method::none};
  for (std::size_t i = 0; i < pool.size(); ++i) {
    nodara::tx_verification_context tvc;
    if (!core.handle_incoming_tx(nodara::tx_to_blob(pool[i]), tvc, methods[i],
                                 methods[i] == nodara::relay_method::fluff) ||
        tvc.m_verification_failed)
      throw std::runtime_error("a pool transaction was refused: " + test_support::describe(tvc));
  }
  return pool;
}

inline lattis::net_utils::network_address ipv4(const char* dotted, std::uint16_t port = 0) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted, &address);
  return lattis::net_utils::ipv4_network_address(address.s_addr, port);
}

// An incoming caller from `dotted`, as the server sees a remote client.
inline lattis::net_utils::connection_context_base context_from(const char* dotted) {
  lattis::net_utils::connection_context_base context;
  context.m_remote_address = ipv4(dotted, 40000);
  context.m_is_income = true;
  return context;
}

// The server's and the core's options parsed from `args`.
inline boost::program_options::variables_map server_options(const std::vector<std::string>& args) {
  boost::program_options::options_description desc;
  nodara::core::init_options(desc);
  nodara::core_rpc_server::register_options(desc);
  return test_support::parse_options(desc, args);
}

// The node double reports itself not synchronised for the scope: a node
// catching up, the only one that forwards to a bootstrap daemon.
class catching_up {
 public:
  explicit catching_up(node_double& node) : m_node(node) { m_node.synchronized = false; }
  ~catching_up() { m_node.synchronized = true; }
  catching_up(const catching_up&) = delete;
  catching_up& operator=(const catching_up&) = delete;

 private:
  node_double& m_node;
};

// A core holding `blocks` blocks of the fixture, with the node double.
struct chain_node {
  // `args`: the core's options after its data folder ("--offline", say).
  explicit chain_node(std::size_t blocks = 3, std::vector<std::string> args = {}) { start(blocks, std::move(args)); }
  // On a clock the caller keeps running (see core_test::test_machine).
  explicit chain_node(lattis::scoped_test_clock& running, std::size_t blocks = 3) : h(running) { start(blocks, {}); }
  // Over a store that fails on demand; `store` then points at it.
  chain_node(std::size_t blocks, test_support::failing_store*& store) {
    core_test::use_failing_store(h, store);
    start(blocks, {});
  }
  nodara::core& core() { return *h.core; }
  std::string data_dir() const { return h.dir.path(); }

  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::stock_tls_key_scope stock_tls_key;  // for the servers' autodetected TLS
  test_support::chain_fixture fixture;
  core_test::core_harness h;
  node_double p2p;

 private:
  void start(std::size_t blocks, std::vector<std::string> args) {
    fixture.add_blocks(blocks);
    if (!h.start(std::move(args), &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
};

// One RPC server of the node, started on 127.0.0.1 when `init` passed.
struct rpc_server {
  rpc_server(chain_node& node, bool restricted, std::vector<std::string> args = {},
             const nodara::rpc_args::password_prompt& prompt = {})
      : server(node.core(), node.p2p), front(server) {
    args.insert(args.begin(), {"--data-dir", node.data_dir()});
    inited = front.init(server_options(args), restricted, "", false, "", prompt) && front.run(2, false);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(front.get_binded_port()) + path;
  }

  nodara::core_rpc_server server;
  nodara::rpc_http_front front;  // stops its threads before the handlers go
  bool inited = false;
};

// The answer of one request made straight into the server's HTTP entry, from
// `from` (empty: no remote address).
inline lattis::net_utils::http::http_response_info call(nodara::core_rpc_server& server, const std::string& uri,
                                                        const std::string& body,
                                                        lattis::net_utils::network_address from = ipv4("127.0.0.1",
                                                                                                       40000)) {
  lattis::net_utils::http::http_request_info request;
  request.m_URI = uri;
  request.m_method_text = "POST";
  request.m_body = body;
  lattis::net_utils::http::http_response_info response;
  response.m_status_code = 200;
  response.m_status_text = "OK";
  response.m_mime_type = "text/plain";
  lattis::net_utils::connection_context_base context;
  context.m_remote_address = from;
  context.m_is_income = true;
  server.handle_http_request(request, response, context);
  return response;
}

// Standard output of curl with `args` (no shell between).
inline std::string curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/curl", "-s", "--max-time", "20"});
  return test_support::run_child(std::move(args)).output;
}

// A suite whose cases share one chain (built once per suite: building it is
// slow, above all under the sanitizers) and get a fresh unrestricted and
// restricted server on it each. `Chain` has a core harness `h` and a node
// double `p2p`.
template <typename Chain>
class chain_servers_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chain = new Chain(); }
  static void TearDownTestSuite() {
    delete chain;
    chain = nullptr;
  }
  void SetUp() override {
    server = std::make_unique<nodara::core_rpc_server>(*chain->h.core, chain->p2p);
    restricted = std::make_unique<nodara::core_rpc_server>(*chain->h.core, chain->p2p);
    ASSERT_TRUE(server->init(server_options({"--data-dir", chain->h.dir.path()}), false, false, ""));
    ASSERT_TRUE(restricted->init(server_options({"--data-dir", chain->h.dir.path()}), true, false, ""));
  }

  static Chain* chain;
  test_support::stock_tls_key_scope stock_tls_key;
  std::unique_ptr<nodara::core_rpc_server> server;
  std::unique_ptr<nodara::core_rpc_server> restricted;
};

template <typename Chain>
Chain* chain_servers_test<Chain>::chain = nullptr;

// A fork of `own` from `below` blocks under its top, longer by two, handed
// to `core` block by block: the core switches to it, and the old top's
// transfers go back to the pool.
inline test_support::chain_fixture switch_to_fork(nodara::core& core, const test_support::chain_fixture& own,
                                                  std::uint64_t below) {
  test_support::chain_fixture fork = own.fork_at(own.height() - below);
  fork.add_blocks_with_transfers(below + 2, 1, 1, 2);
  for (std::uint64_t h = own.height() - below; h < fork.height(); ++h) {
    nodara::block_verification_context bvc;
    nodara::pool_supplement supplement;
    for (const nodara::transaction& tx : fork.block_txs(h))
      supplement.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
    core.handle_single_incoming_block(fork.block_blob(h), nullptr, bvc, supplement, true);
    if (bvc.m_verification_failed) throw std::runtime_error("a fork block was refused");
  }
  if (core.get_current_blockchain_height() != fork.height()) throw std::runtime_error("the core did not switch to the fork");
  return fork;
}

}  // namespace rpc_test
