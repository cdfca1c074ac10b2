// Protocol handlers on real cores for the handler's tests: an endpoint that
// records what a handler sends, drops, charges and asks to call back, and a
// harness with a core started on the fixture's chain.
//
// A `wire` joins two harnesses in process: a notification one handler posts
// to a connection is queued and later delivered, as encoded bytes, to the
// other handler's notification map on the paired connection. The test pumps
// the wire; no network thread is involved.
#pragma once

#include <boost/uuid/random_generator.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nodara_core/core_test_support.h"
#include "nodara_protocol/defs/i_p2p_endpoint.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "storages/portable_storage.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace protocol_test {

using context_t = nodara::nodara_connection_context;

inline lattis::net_utils::network_address loopback(std::uint8_t last, std::uint16_t port) {
  // 127.0.0.x in network byte order, as the address type keeps it.
  const std::uint32_t ip = 127u | (last << 24);
  return lattis::net_utils::ipv4_network_address(ip, port);
}

// A connection as the node would hand it over, after its handshake.
inline std::unique_ptr<context_t> make_connection(std::uint8_t last_octet, bool incoming = false) {
  static std::mutex lock;
  static boost::uuids::random_generator generate;
  boost::uuids::uuid id;
  {
    std::lock_guard<std::mutex> guard(lock);
    id = generate();
  }
  auto context = std::make_unique<context_t>();
  context->set_details(id, loopback(last_octet, 18080), incoming, false);
  context->m_state = context_t::state_normal;
  return context;
}

// What a handler asked of the node.
class recording_endpoint : public nodetool::i_p2p_endpoint<context_t> {
 public:
  struct sent {
    boost::uuids::uuid connection;
    int command;
    std::string body;
  };
  struct drop {
    boost::uuids::uuid connection;
  };

  // Connections the walks visit; the test owns them.
  void add(context_t& context) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_connections.push_back(&context);
  }

  struct relay {
    int command;
    std::string body;
    std::vector<nodetool::zone_connection> targets;
  };
  struct tx_send {
    std::vector<nodara::blobdata> txs;
    lattis::net_utils::zone origin;
    boost::uuids::uuid source;
    nodara::relay_method method;
  };

  bool relay_notify_to_list(int command, lattis::ludra::message_writer message,
                            std::vector<nodetool::zone_connection> targets) override {
    std::string body = body_of(command, std::move(message));
    std::lock_guard<std::mutex> guard(m_lock);
    m_relays.push_back({command, std::move(body), std::move(targets)});
    return true;
  }
  // Reports the origin zone as the one used, as a node with one zone does.
  lattis::net_utils::zone send_txs(std::vector<nodara::blobdata> txs, lattis::net_utils::zone origin,
                                   const boost::uuids::uuid& source, nodara::relay_method method) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tx_sends.push_back({std::move(txs), origin, source, method});
    return lattis::net_utils::zone::public_;
  }
  std::vector<relay> take_relays() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_relays, {});
  }
  std::vector<tx_send> take_tx_sends() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_tx_sends, {});
  }
  // The peer id the walks report for a connection (1 unless set).
  void set_peer_id(const boost::uuids::uuid& id, nodetool::peerid_type peer_id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_peer_ids[id] = peer_id;
  }
  bool invoke_notify_to_peer(int command, lattis::ludra::message_writer message,
                             const lattis::net_utils::connection_context_base& context) override {
    std::string body = body_of(command, std::move(message));
    std::lock_guard<std::mutex> guard(m_lock);
    m_sent.push_back({context.m_connection_id, command, std::move(body)});
    if (on_send) on_send(m_sent.back());
    return true;
  }
  bool drop_connection(const lattis::net_utils::connection_context_base& context) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drops.push_back({context.m_connection_id});
    // A closed connection is no longer walked or found.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
      if ((*it)->m_connection_id == context.m_connection_id) {
        m_connections.erase(it);
        break;
      }
    }
    return true;
  }
  void request_callback(const lattis::net_utils::connection_context_base& context) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbacks.push_back(context.m_connection_id);
  }
  std::uint64_t get_public_connections_count() override { return snapshot().size(); }
  // One zone's walk ends where the visitor returns false.
  void for_each_connection(const connection_visitor& visit) override {
    std::map<lattis::net_utils::zone, bool> ended;
    for (context_t* c : snapshot()) {
      const lattis::net_utils::zone zone = c->m_remote_address.get_zone();
      if (ended[zone]) continue;
      if (!visit(*c, peer_id_of(c->m_connection_id), 1)) ended[zone] = true;
    }
  }
  bool for_connection(const boost::uuids::uuid& id, const connection_visitor& visit) override {
    for (context_t* c : snapshot())
      if (c->m_connection_id == id) return visit(*c, peer_id_of(id), 1);
    return false;
  }
  bool block_host(const lattis::net_utils::network_address&, std::time_t, bool) override { return true; }
  bool unblock_host(const lattis::net_utils::network_address&) override { return true; }
  nodetool::blocked_host_map get_blocked_hosts() override { return {}; }
  nodetool::blocked_subnet_map get_blocked_subnets() override { return {}; }
  bool add_host_fail(const lattis::net_utils::network_address& address, unsigned int score) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_host_fails[address.host_str()] += score;
    return true;
  }
  void add_used_stripe_peer(const context_t&) override {}
  void remove_used_stripe_peer(const context_t&) override {}
  void clear_used_stripe_peers() override {}

  std::vector<sent> sent_messages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
  }
  std::vector<sent> take_sent() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_sent, {});
  }
  std::size_t drops() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drops.size();
  }
  unsigned host_fail(const std::string& host) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_host_fails.find(host);
    return it == m_host_fails.end() ? 0 : it->second;
  }
  std::vector<boost::uuids::uuid> take_callbacks() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_callbacks, {});
  }
  bool is_open(const boost::uuids::uuid& id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const context_t* c : m_connections)
      if (c->m_connection_id == id) return true;
    return false;
  }

  std::function<void(const sent&)> on_send;  // called under the endpoint's lock

 private:
  // The body follows the header bytes the writer reserved.
  static std::string body_of(int command, lattis::ludra::message_writer message) {
    const lattis::byte_slice framed = message.finalize_notify(command);
    constexpr std::size_t HEADER = 33;
    return std::string(reinterpret_cast<const char*>(framed.data()) + HEADER, framed.size() - HEADER);
  }
  nodetool::peerid_type peer_id_of(const boost::uuids::uuid& id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_peer_ids.find(id);
    return it == m_peer_ids.end() ? 1 : it->second;
  }
  std::vector<context_t*> snapshot() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
  }

  mutable std::mutex m_lock;  // guards every member below
  std::vector<context_t*> m_connections;
  std::vector<sent> m_sent;
  std::vector<drop> m_drops;
  std::vector<boost::uuids::uuid> m_callbacks;
  std::map<std::string, unsigned> m_host_fails;
  std::vector<relay> m_relays;
  std::vector<tx_send> m_tx_sends;
  std::map<boost::uuids::uuid, nodetool::peerid_type> m_peer_ids;
};

// Decodes a recorded notification body.
template <typename T>
typename T::request_t decode(const std::string& body) {
  lattis::serialization::portable_storage document;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  if (!document.load_from_binary(lattis::span<const std::uint8_t>(bytes, body.size())))
    throw std::runtime_error("the body is not a document");
  typename T::request_t request{};
  if (!request.load(document)) throw std::runtime_error("the body does not load");
  return request;
}

// Encodes a request as a peer sends it.
template <typename T>
std::string encode(const typename T::request_t& request) {
  lattis::serialization::portable_storage document;
  request.store(document);
  lattis::byte_stream out;
  document.store_to_binary(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A core on its own data directory (in `data_parent`, the temporary folder
// by default) holding the fixture's first `height` blocks, with a handler
// that talks through a recording endpoint. Every harness of a test shares the
// test's one machine (and so its one clock).
class handler_harness {
 public:
  handler_harness(const test_support::chain_fixture& fixture, std::uint64_t height,
                  const core_test::test_machine& machine,
                  const std::string& data_parent = test_support::temp_folder())
      : dir(data_parent), core(std::make_unique<nodara::core>(&protocol, test_support::test_pow_hash())) {
    core->set_environment_for_tests(machine.environment());
    if (!core->init(core_test::core_options({"--data-dir", dir.path()}), &fixture.options(), nullptr, false))
      throw std::runtime_error("the core did not start");
    if (height > 1) core_test::sync_core(*core, fixture, 1, height);
    handler = std::make_unique<nodara::t_nodara_protocol_handler>(*core, &endpoint);
    core->set_nodara_protocol(handler.get());
  }
  // A core of the test network (only its genesis block) that loaded the
  // block-hash data `hash_data`: the fake chain never loads any.
  handler_harness(const core_test::test_machine& machine, std::vector<std::uint8_t> hash_data)
      : core(std::make_unique<nodara::core>(&protocol, test_support::test_pow_hash())),
        block_hash_data(std::move(hash_data)) {
    core->set_environment_for_tests(machine.environment());
    const auto data = [this](nodara::network_type) {
      return lattis::span<const std::uint8_t>(block_hash_data.data(), block_hash_data.size());
    };
    if (!core->init(core_test::core_options({"--data-dir", dir.path(), "--testnet"}), nullptr, data, false))
      throw std::runtime_error("the core did not start");
    handler = std::make_unique<nodara::t_nodara_protocol_handler>(*core, &endpoint);
    core->set_nodara_protocol(handler.get());
  }
  ~handler_harness() {
    core->stop();
    core->deinit();
    core->set_nodara_protocol(nullptr);
  }
  handler_harness(const handler_harness&) = delete;
  handler_harness& operator=(const handler_harness&) = delete;

  nodara::core& chain() { return *core; }

  test_support::temp_dir dir;
  core_test::recording_protocol protocol;
  std::unique_ptr<nodara::core> core;
  std::vector<std::uint8_t> block_hash_data;
  recording_endpoint endpoint;
  std::unique_ptr<nodara::t_nodara_protocol_handler> handler;
};

// A handler on a node whose store fails on demand.
struct failing_store_node {
  failing_store_node(const test_support::chain_fixture& fixture, std::uint64_t height) {
    machine.new_store = [this] { return store = new test_support::failing_store; };
    node = std::make_unique<handler_harness>(fixture, height, machine);
  }
  core_test::test_machine machine;
  test_support::failing_store* store = nullptr;  // owned by the node's core
  std::unique_ptr<handler_harness> node;
};

// Two handlers joined by connections that carry each one's notifications to
// the other.
class wire {
 public:
  wire(handler_harness& a, handler_harness& b, std::uint8_t a_octet, std::uint8_t b_octet)
      : m_a(a), m_b(b), m_a_side(make_connection(b_octet, false)), m_b_side(make_connection(a_octet, true)) {
    a.endpoint.add(*m_a_side);
    b.endpoint.add(*m_b_side);
  }

  context_t& a_side() { return *m_a_side; }  // a's connection to b
  context_t& b_side() { return *m_b_side; }  // b's connection to a

  // Both handshakes: each side judges the other's chain summary.
  void handshake() {
    nodara::CORE_SYNC_DATA a_data, b_data;
    m_a.handler->fill_payload_sync_data(a_data);
    m_b.handler->fill_payload_sync_data(b_data);
    m_a_side->m_state = context_t::state_before_handshake;
    m_b_side->m_state = context_t::state_before_handshake;
    m_a.handler->process_payload_sync_data(b_data, *m_a_side, true);
    m_b.handler->process_payload_sync_data(a_data, *m_b_side, true);
  }

  // A timed sync each way: each side judges the other's chain summary again.
  void timed_sync() {
    nodara::CORE_SYNC_DATA a_data, b_data;
    m_a.handler->fill_payload_sync_data(a_data);
    m_b.handler->fill_payload_sync_data(b_data);
    m_a.handler->process_payload_sync_data(b_data, *m_a_side, false);
    m_b.handler->process_payload_sync_data(a_data, *m_b_side, false);
  }

  // Delivers queued notifications and callbacks until neither side has
  // any; false when `max_rounds` did not suffice.
  bool pump(std::size_t max_rounds = 100000) {
    for (std::size_t round = 0; round < max_rounds; ++round) {
      bool moved = deliver(m_a, m_b, *m_a_side, *m_b_side);
      moved = deliver(m_b, m_a, *m_b_side, *m_a_side) || moved;
      if (!moved) return true;
    }
    return false;
  }

 private:
  // One side's posts and callbacks.
  static bool deliver(handler_harness& from, handler_harness& to, context_t& from_side, context_t& to_side) {
    bool moved = false;
    for (const auto& id : from.endpoint.take_callbacks()) {
      moved = true;
      if (id == from_side.m_connection_id && from.endpoint.is_open(id)) from.handler->on_callback(from_side);
    }
    for (const auto& message : from.endpoint.take_sent()) {
      moved = true;
      if (message.connection != from_side.m_connection_id) continue;
      if (!from.endpoint.is_open(from_side.m_connection_id) || !to.endpoint.is_open(to_side.m_connection_id))
        continue;
      lattis::byte_stream unused;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.body.data());
      to.handler->handle_invoke_map(true, message.command, lattis::span<const std::uint8_t>(bytes, message.body.size()),
                                    unused, to_side);
    }
    return moved;
  }

  handler_harness& m_a;
  handler_harness& m_b;
  std::unique_ptr<context_t> m_a_side;
  std::unique_ptr<context_t> m_b_side;
};

}  // namespace protocol_test
