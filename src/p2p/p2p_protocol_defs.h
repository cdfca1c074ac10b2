// The commands the peer-to-peer node answers itself (1001 to 1007) and the
// forms of what they carry: a node's own data and peer-list entries. Bodies
// are key-value documents; the key maps below are the wire format.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "serialization/keyvalue_serialization.h"
#include "p2p/peerlist_types.h"

namespace nodetool {

constexpr int P2P_COMMANDS_POOL_BASE = 1000;
// The most entries a peer list sent in one answer may hold.
constexpr std::size_t P2P_DEFAULT_PEERS_IN_HANDSHAKE = 250;
// What a node announces in "support_flags": it answers requests for them.
constexpr std::uint32_t P2P_SUPPORT_FLAG_FLUFFY_BLOCKS = 1;
constexpr std::uint32_t P2P_SUPPORT_FLAGS = P2P_SUPPORT_FLAG_FLUFFY_BLOCKS;
// Where a body that fails to load is reported: a handshake or timed-sync
// request among the other messages a peer sends, an answer to one of the
// node's own requests with the node's peer-to-peer lines.
constexpr const char* P2P_REQUEST_LOG_CATEGORY = "nd.block_queue";
constexpr const char* P2P_RESPONSE_LOG_CATEGORY = "net";

// A node's description of itself in a handshake.
struct basic_node_data : lattis::serialization::kv_serializable<basic_node_data> {
  boost::uuids::uuid network_id{};
  std::uint32_t my_port = 0;  // 0: not reachable, do not ping back
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  peerid_type peer_id = 0;
  std::uint32_t support_flags = 0;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.blob("network_id", self.network_id);
    walk.field("peer_id", self.peer_id);
    walk.field("my_port", self.my_port);
    walk.field("rpc_port", self.rpc_port, std::uint16_t{0});
    walk.field("rpc_credits_per_hash", self.rpc_credits_per_hash, std::uint32_t{0});
    walk.field("support_flags", self.support_flags, std::uint32_t{0});
  }
};

// A peer-list entry as it travels in "local_peerlist_new".
struct peerlist_entry_wire : lattis::serialization::kv_serializable<peerlist_entry_wire> {
  peerlist_entry_wire() = default;
  explicit peerlist_entry_wire(const peerlist_entry& e) : entry(e) {}
  explicit peerlist_entry_wire(peerlist_entry&& e) : entry(std::move(e)) {}
  peerlist_entry entry;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("adr", self.entry.adr);
    walk.field("id", self.entry.id);
    walk.field("last_seen", self.entry.last_seen, std::int64_t{0});
    walk.field("pruning_seed", self.entry.pruning_seed, std::uint32_t{0});
    walk.field("rpc_port", self.entry.rpc_port, std::uint16_t{0});
    walk.field("rpc_credits_per_hash", self.entry.rpc_credits_per_hash, std::uint32_t{0});
  }
};

namespace detail {
// "local_peerlist_new" is left out when empty; absent reads as empty.
template <typename Walk, typename Self>
void peerlist_field(Walk& walk, Self& list) {
  if constexpr (Walk::is_store) {
    if (list.empty()) return;
  }
  walk.field("local_peerlist_new", list);
}
}  // namespace detail

std::vector<peerlist_entry> unwrap_peerlist(const std::vector<peerlist_entry_wire>& wire);
std::vector<peerlist_entry_wire> wrap_peerlist(std::vector<peerlist_entry> entries);

template <typename t_payload_type>
struct COMMAND_HANDSHAKE_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 1;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    static constexpr const char* kv_log_category = P2P_REQUEST_LOG_CATEGORY;
    basic_node_data node_data;
    t_payload_type payload_data;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("node_data", self.node_data);
      walk.field("payload_data", self.payload_data);
    }
  };
  struct response_t : lattis::serialization::kv_serializable<response_t> {
    static constexpr const char* kv_log_category = P2P_RESPONSE_LOG_CATEGORY;
    basic_node_data node_data;
    t_payload_type payload_data;
    std::vector<peerlist_entry_wire> local_peerlist_new;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("node_data", self.node_data);
      walk.field("payload_data", self.payload_data);
      detail::peerlist_field(walk, self.local_peerlist_new);
    }
  };
  using request = request_t;
  using response = response_t;
};

template <typename t_payload_type>
struct COMMAND_TIMED_SYNC_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 2;
  struct request_t : lattis::serialization::kv_serializable<request_t> {
    static constexpr const char* kv_log_category = P2P_REQUEST_LOG_CATEGORY;
    t_payload_type payload_data;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("payload_data", self.payload_data);
    }
  };
  struct response_t : lattis::serialization::kv_serializable<response_t> {
    static constexpr const char* kv_log_category = P2P_RESPONSE_LOG_CATEGORY;
    t_payload_type payload_data;
    std::vector<peerlist_entry_wire> local_peerlist_new;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("payload_data", self.payload_data);
      detail::peerlist_field(walk, self.local_peerlist_new);
    }
  };
  using request = request_t;
  using response = response_t;
};

// A request with no fields.
struct empty_request : lattis::serialization::kv_serializable<empty_request> {
  template <typename Walk, typename Self>
  static void key_map(Walk&, Self&) {}
};

struct COMMAND_PING {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 3;
  // The only status that proves the pinged port is the peer's own node.
  static constexpr const char* PING_OK_RESPONSE_STATUS_TEXT = "OK";
  using request_t = empty_request;
  struct response_t : lattis::serialization::kv_serializable<response_t> {
    static constexpr const char* kv_log_category = P2P_RESPONSE_LOG_CATEGORY;
    std::string status;
    peerid_type peer_id = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("status", self.status);
      walk.field("peer_id", self.peer_id);
    }
  };
  using request = request_t;
  using response = response_t;
};

struct COMMAND_REQUEST_SUPPORT_FLAGS {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 7;
  using request_t = empty_request;
  struct response_t : lattis::serialization::kv_serializable<response_t> {
    static constexpr const char* kv_log_category = P2P_RESPONSE_LOG_CATEGORY;
    std::uint32_t support_flags = 0;
    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("support_flags", self.support_flags);
    }
  };
  using request = request_t;
  using response = response_t;
};

}  // namespace nodetool
