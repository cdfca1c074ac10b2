#include "p2p/p2p_answer_writer.h"

#include <cstdint>
#include <type_traits>

#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "net/network_address.h"
#include "storages/portable_storage_to_bin_direct.h"

namespace nodetool {

namespace {

using lattis::byte_stream;
using lattis::net_utils::network_address;
using lattis::serialization::pack_document_header;
using lattis::serialization::pack_named_number;
using lattis::serialization::pack_named_section;
using lattis::serialization::pack_named_section_array;
using lattis::serialization::pack_named_string;
using lattis::serialization::pack_varint;

// A value stored as a blob: its own bytes, as the document writer keeps it.
template <typename T>
void pack_named_blob(byte_stream& out, std::string_view name, const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "a blob is the value's own bytes");
  pack_named_string(out, name, &value, sizeof(T));
}

// An optional number: left out while it holds its default of 0.
template <typename T>
void pack_named_nonzero(byte_stream& out, std::string_view name, T value) {
  if (value != 0) pack_named_number(out, name, value);
}

// What each address kind keeps in its "addr" section.
void pack_address_fields(byte_stream& out, const network_address& adr) {
  switch (adr.get_type_id()) {
    case lattis::net_utils::ipv4_network_address::get_type_id(): {
      const auto& v4 = adr.as<lattis::net_utils::ipv4_network_address>();
      pack_named_section(out, "addr", 2);
      pack_named_number(out, "m_ip", v4.ip());
      pack_named_number(out, "m_port", v4.port());
      return;
    }
    case lattis::net_utils::ipv6_network_address::get_type_id(): {
      const auto& v6 = adr.as<lattis::net_utils::ipv6_network_address>();
      const auto& bytes = v6.bytes();
      pack_named_section(out, "addr", 2);
      pack_named_string(out, "addr", bytes.data(), bytes.size());
      pack_named_number(out, "m_port", v6.port());
      return;
    }
    case net::i2p_address::get_type_id(): {
      const std::string host = adr.as<net::i2p_address>().host_str();
      pack_named_section(out, "addr", 2);
      pack_named_string(out, "host", host.data(), host.size());
      pack_named_number(out, "port", std::uint16_t{1});  // a destination has no port
      return;
    }
    case net::tor_address::get_type_id(): {
      const auto& tor = adr.as<net::tor_address>();
      const std::string host = tor.host_str();
      pack_named_section(out, "addr", 2);
      pack_named_string(out, "host", host.data(), host.size());
      pack_named_number(out, "port", tor.port());
      return;
    }
    default:
      return;  // the document writer too keeps only "type" for a kind it cannot store
  }
}

bool has_address_fields(const network_address& adr) {
  switch (adr.get_type_id()) {
    case lattis::net_utils::ipv4_network_address::get_type_id():
    case lattis::net_utils::ipv6_network_address::get_type_id():
    case net::i2p_address::get_type_id():
    case net::tor_address::get_type_id():
      return true;
    default:
      return false;
  }
}

// "adr": {"addr": {...}, "type": id}
void pack_address(byte_stream& out, const network_address& adr) {
  const bool fields = has_address_fields(adr);
  pack_named_section(out, "adr", fields ? 2 : 1);
  if (fields) pack_address_fields(out, adr);
  pack_named_number(out, "type", adr.get_type_id());
}

// One element of "local_peerlist_new": its entry count and its entries.
void pack_peerlist_entry(byte_stream& out, const peerlist_entry& e) {
  const std::size_t entries = 2 + (e.last_seen != 0) + (e.pruning_seed != 0) + (e.rpc_credits_per_hash != 0) +
                              (e.rpc_port != 0);
  pack_varint(out, entries);
  pack_address(out, e.adr);
  pack_named_number(out, "id", e.id);
  pack_named_nonzero(out, "last_seen", e.last_seen);
  pack_named_nonzero(out, "pruning_seed", e.pruning_seed);
  pack_named_nonzero(out, "rpc_credits_per_hash", e.rpc_credits_per_hash);
  pack_named_nonzero(out, "rpc_port", e.rpc_port);
}

// "local_peerlist_new", present only when the list is not empty.
void pack_peerlist(byte_stream& out, const std::vector<peerlist_entry_wire>& list) {
  if (list.empty()) return;
  pack_named_section_array(out, "local_peerlist_new", list.size());
  for (const peerlist_entry_wire& w : list) pack_peerlist_entry(out, w.entry);
}

void pack_node_data(byte_stream& out, const basic_node_data& d) {
  const std::size_t entries = 3 + (d.rpc_credits_per_hash != 0) + (d.rpc_port != 0) + (d.support_flags != 0);
  pack_named_section(out, "node_data", entries);
  pack_named_number(out, "my_port", d.my_port);
  pack_named_blob(out, "network_id", d.network_id);
  pack_named_number(out, "peer_id", d.peer_id);
  pack_named_nonzero(out, "rpc_credits_per_hash", d.rpc_credits_per_hash);
  pack_named_nonzero(out, "rpc_port", d.rpc_port);
  pack_named_nonzero(out, "support_flags", d.support_flags);
}

void pack_sync_data(byte_stream& out, const nodara::CORE_SYNC_DATA& d) {
  const std::size_t entries = 4 + (d.pruning_seed != 0) + (d.top_version != 0);
  pack_named_section(out, "payload_data", entries);
  pack_named_number(out, "cumulative_difficulty", d.cumulative_difficulty);
  pack_named_number(out, "cumulative_difficulty_top64", d.cumulative_difficulty_top64);
  pack_named_number(out, "current_height", d.current_height);
  pack_named_nonzero(out, "pruning_seed", d.pruning_seed);
  pack_named_blob(out, "top_id", d.top_id);
  pack_named_nonzero(out, "top_version", d.top_version);
}

}  // namespace

bool store_answer_binary(const handshake_answer& answer, byte_stream& out) {
  pack_document_header(out);
  pack_varint(out, 2 + !answer.local_peerlist_new.empty());
  pack_peerlist(out, answer.local_peerlist_new);
  pack_node_data(out, answer.node_data);
  pack_sync_data(out, answer.payload_data);
  return true;
}

bool store_answer_binary(const timed_sync_answer& answer, byte_stream& out) {
  pack_document_header(out);
  pack_varint(out, 1 + !answer.local_peerlist_new.empty());
  pack_peerlist(out, answer.local_peerlist_new);
  pack_sync_data(out, answer.payload_data);
  return true;
}

}  // namespace nodetool
