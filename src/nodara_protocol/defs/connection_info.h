// One open peer connection as the operator sees it: gathered by the
// protocol handler for every connection and written by the RPC server into
// its connection and synchronisation reports.
#pragma once

#include <cstdint>
#include <string>

#include "serialization/keyvalue_serialization.h"

namespace nodara {

// A record of plain values that holds no link back to the connection. The numbers start at zero,
// the flags at false and the strings empty, so a member nobody filled reads as that. The base
// class takes the struct itself as its template argument, which lets it reach the static `key_map`
// without a virtual call. A new member stays out of the key map until it is named there too.
struct connection_info : lattis::serialization::kv_serializable<connection_info> {
  bool incoming = false;
  bool localhost = false;
  bool local_ip = false;
  bool ssl = false;  // for readers in the process only: the key map leaves it out
  std::string address;
  std::string host;
  std::string ip;
  std::string port;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::string peer_id;
  std::uint64_t recv_count = 0;
  std::uint64_t recv_idle_time = 0;
  std::uint64_t send_count = 0;
  std::uint64_t send_idle_time = 0;
  std::string state;
  std::uint64_t live_time = 0;
  std::uint64_t avg_download = 0;
  std::uint64_t current_download = 0;
  std::uint64_t avg_upload = 0;
  std::uint64_t current_upload = 0;
  std::uint32_t support_flags = 0;
  std::string connection_id;
  std::uint64_t height = 0;
  std::uint32_t pruning_seed = 0;
  std::uint8_t address_type = 0;

  // `Self` is deduced from the argument, so one list binds to a const record as well as to a
  // mutable one, and the walk gets the members themselves, in the order written here.
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    // The key is the quoted string, not the member's name: renaming a member leaves the keys as
    // they were.
    walk.field("incoming", self.incoming);
    walk.field("localhost", self.localhost);
    walk.field("local_ip", self.local_ip);
    walk.field("address", self.address);
    walk.field("host", self.host);
    walk.field("ip", self.ip);
    walk.field("port", self.port);
    walk.field("rpc_port", self.rpc_port);
    walk.field("rpc_credits_per_hash", self.rpc_credits_per_hash);
    walk.field("peer_id", self.peer_id);
    walk.field("recv_count", self.recv_count);
    walk.field("recv_idle_time", self.recv_idle_time);
    walk.field("send_count", self.send_count);
    walk.field("send_idle_time", self.send_idle_time);
    walk.field("state", self.state);
    walk.field("live_time", self.live_time);
    walk.field("avg_download", self.avg_download);
    walk.field("current_download", self.current_download);
    walk.field("avg_upload", self.avg_upload);
    walk.field("current_upload", self.current_upload);
    walk.field("support_flags", self.support_flags);
    walk.field("connection_id", self.connection_id);
    walk.field("height", self.height);
    walk.field("pruning_seed", self.pruning_seed);
    walk.field("address_type", self.address_type);
  }
};

}  // namespace nodara
