// Feeds arbitrary bodies to the node's dispatch as requests and notifications
// of 1001, 1002, 1003, 1007 and of a command filtered on anonymity networks,
// from a public and from a Tor peer, and as answers to the node's own
// handshake and timed sync, whose peer lists go to the gray list. Nothing may
// crash, and no list may grow past its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "nodara_basic/connection_context.h"
#include "nodara_core/core_interfaces.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "net/ludra_invoke.h"
#include "net/parse.h"
#include "p2p/net_node.h"
#include "storages/portable_storage.h"

namespace {

// The zone relays reach the core only once attached, which this node never is.
struct no_core_events final : nodara::i_core_events {
  std::uint64_t get_current_blockchain_height() const override { return 1; }
  bool is_synchronized() const override { return false; }
  void on_transactions_relayed(lattis::span<const nodara::blobdata>, nodara::relay_method) override {}
};

struct fuzz_payload_handler final : nodetool::i_payload_handler {
  bool fill_payload_sync_data(payload_type&) override { return true; }
  bool process_payload_sync_data(const payload_type& data, connection_context& context, bool) override {
    context.m_state = connection_context::state_normal;
    return data.current_height % 2 == 0;
  }
  void on_connection_close(connection_context&) override {}
  bool on_callback(connection_context&) override { return true; }
  nodetool::command_outcome handle_invoke_map(bool is_notify, int, lattis::span<const std::uint8_t>,
                                              lattis::byte_stream&, connection_context&) override {
    return {false, is_notify ? 0 : -6};
  }
  bool on_idle() override { return true; }
  void stop() override {}
  void set_no_sync(bool) override {}
  void set_max_out_peers(lattis::net_utils::zone, std::int64_t) override {}
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override { return {0, 0}; }
  bool needs_new_sync_connections(lattis::net_utils::zone) const override { return false; }
  nodara::i_core_events& get_core_events() override { return m_core_events; }
  no_core_events m_core_events;
};

using node_type = nodetool::node_server;

struct fixture {
  fuzz_payload_handler payload;
  node_type node{payload};
  fixture() {
    // No listener and no running event loop: the node only dispatches. Peers
    // on 127.0.0.1 are never pinged back, so nothing is queued on the loop.
    node.obtain_zone(lattis::net_utils::zone::public_);
    node.obtain_zone(lattis::net_utils::zone::tor);
  }
};

fixture& the_fixture() {
  static fixture* f = new fixture();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int commands[] = {1001, 1002, 1003, 1007, 2003};
  const int command = commands[data[0] % 5];
  const bool notify = (data[0] / 5) % 2 == 1;
  const bool tor = (data[0] / 10) % 2 == 1;
  const bool answer = (data[0] / 20) % 2 == 1;
  const lattis::span<const std::uint8_t> body(data + 1, size - 1);
  fixture& f = the_fixture();

  node_type::p2p_connection_context context;
  if (tor) {
    const auto address = net::parse_network_address("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:1", 0);
    if (!address) std::abort();
    context.m_remote_address = *address;
  } else {
    context.m_remote_address = lattis::net_utils::ipv4_network_address(0x0100007f, 18080);
  }
  context.m_is_income = true;

  if (answer) {
    lattis::serialization::portable_storage document;
    if (!document.load_from_binary(body, &lattis::net_utils::ludra_body_limits())) return 0;
    node_type::COMMAND_HANDSHAKE::response response{};
    if (!response.load(document)) return 0;
    f.node.handle_remote_peerlist(nodetool::unwrap_peerlist(response.local_peerlist_new), context);
  } else {
    lattis::byte_stream out;
    f.node.handle_invoke_map(notify, command, body, out, context);
  }
  auto& peers = f.node.zone_of(context.m_remote_address.get_zone()).m_peerlist;
  if (peers.get_gray_peers_count() > nodetool::P2P_LOCAL_GRAY_PEERLIST_LIMIT) std::abort();
  return 0;
}
