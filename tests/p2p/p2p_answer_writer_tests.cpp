// The handshake and timed-sync answers written straight to bytes must be the
// bytes the document writer gives for the same answers, for every list the
// node can send: empty, one entry, the full 250, every address kind, each
// optional field of entries, node data and chain state present and absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "hex.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/p2p_answer_writer.h"
#include "p2p_test_addresses.h"
#include "storages/portable_storage.h"

namespace {

using nodetool::handshake_answer;
using nodetool::peerlist_entry;
using nodetool::peerlist_entry_wire;
using nodetool::timed_sync_answer;
using lattis::net_utils::network_address;

using p2p_test::TOR_HOST;
using p2p_test::I2P_HOST;

using p2p_test::ipv6;

// The bytes of the general writer: the answer's key map into a document,
// the document to binary.
template <typename Answer>
std::string document_bytes(const Answer& answer) {
  lattis::serialization::portable_storage document;
  answer.store(document);
  lattis::byte_stream out;
  EXPECT_TRUE(document.store_to_binary(out));
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

// Hex, so that a failure shows where the two writers part.
std::string hex_of(const std::string& bytes) { return lattis::hex::encode_string(bytes.data(), bytes.size()); }

template <typename Answer>
std::string direct_bytes(const Answer& answer) {
  lattis::byte_stream out;
  EXPECT_TRUE(nodetool::store_answer_binary(answer, out));
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

peerlist_entry entry_with(const network_address& adr, std::uint64_t id, std::int64_t last_seen,
                          std::uint32_t pruning_seed, std::uint16_t rpc_port, std::uint32_t rpc_credits) {
  peerlist_entry e = p2p_test::entry(adr, last_seen, id);
  e.pruning_seed = pruning_seed;
  e.rpc_port = rpc_port;
  e.rpc_credits_per_hash = rpc_credits;
  return e;
}

// Every address kind a list can hold, the placeholders of the named kinds
// and an address of no kind.
std::vector<peerlist_entry> one_of_each_kind() {
  return {
      entry_with(p2p_test::ipv4("1.2.3.4", 18080), 1, 0, 0, 0, 0),
      entry_with(lattis::net_utils::ipv4_network_address(0xffffffff, 65535), ~std::uint64_t{0}, 0, 0, 0, 0),
      entry_with(ipv6("2001:db8::1", 18080), 2, 0, 0, 0, 0),
      entry_with(ipv6("::", 0), 3, 0, 0, 0, 0),
      entry_with(net::tor_address::make(TOR_HOST, 18083).value(), 4, 0, 0, 0, 0),
      entry_with(net::tor_address::unknown(), 5, 0, 0, 0, 0),
      entry_with(net::i2p_address::make(I2P_HOST).value(), 6, 0, 0, 0, 0),
      entry_with(net::i2p_address::unknown(), 7, 0, 0, 0, 0),
      entry_with(network_address{}, 8, 0, 0, 0, 0),
  };
}

// Each optional field of an entry alone, all of them, and values that take
// every width of their kind.
std::vector<peerlist_entry> optional_fields() {
  const network_address a = p2p_test::ipv4("5.6.7.8", 1);
  return {
      entry_with(a, 1, 1700000000, 0, 0, 0),   entry_with(a, 2, -1, 0, 0, 0),
      entry_with(a, 3, 0, 385, 0, 0),          entry_with(a, 4, 0, 0, 18081, 0),
      entry_with(a, 5, 0, 0, 0, 100),          entry_with(a, 6, INT64_MIN, UINT32_MAX, 65535, UINT32_MAX),
      entry_with(a, 0, 0, 0, 0, 0),
  };
}

std::vector<peerlist_entry> full_list() {
  std::vector<peerlist_entry> list;
  for (std::uint32_t i = 0; i < nodetool::P2P_DEFAULT_PEERS_IN_HANDSHAKE; ++i) {
    const network_address adr =
        i % 5 == 0 ? ipv6("2001:db8::" + std::to_string(i + 1), static_cast<std::uint16_t>(i))
                   : p2p_test::ipv4("10." + std::to_string(i / 200) + "." + std::to_string(i % 200) + ".1", 18080);
    list.push_back(entry_with(adr, i * 7919u + 1, 0, i % 3 == 0 ? 384 + i % 8 : 0, i % 4 == 0 ? 18089 : 0,
                              i % 6 == 0 ? i : 0));
  }
  return list;
}

struct list_case {
  const char* name;
  std::vector<peerlist_entry> entries;
};

std::vector<list_case> list_cases() {
  return {
      {"empty", {}},
      {"one IPv4 entry", {entry_with(p2p_test::ipv4("1.2.3.4", 18080), 9, 0, 0, 0, 0)}},
      {"one of each address kind", one_of_each_kind()},
      {"optional entry fields", optional_fields()},
      {"full answer of 250", full_list()},
  };
}

nodetool::basic_node_data node_data(std::uint32_t port, std::uint16_t rpc_port, std::uint32_t credits,
                                    std::uint32_t flags) {
  nodetool::basic_node_data d;
  for (std::size_t i = 0; i < d.network_id.size(); ++i) d.network_id.data[i] = static_cast<std::uint8_t>(0x10 + i);
  d.peer_id = 0x0123456789abcdefull;
  d.my_port = port;
  d.rpc_port = rpc_port;
  d.rpc_credits_per_hash = credits;
  d.support_flags = flags;
  return d;
}

nodara::CORE_SYNC_DATA sync_data(std::uint8_t top_version, std::uint32_t pruning_seed) {
  nodara::CORE_SYNC_DATA d;
  d.current_height = 3141593;
  d.cumulative_difficulty = ~std::uint64_t{0};
  d.cumulative_difficulty_top64 = 7;
  for (std::size_t i = 0; i < sizeof d.top_id.data; ++i) d.top_id.data[i] = static_cast<unsigned char>(0xa0 + i);
  d.top_version = top_version;
  d.pruning_seed = pruning_seed;
  return d;
}

std::vector<peerlist_entry_wire> wire(const std::vector<peerlist_entry>& entries) {
  return nodetool::wrap_peerlist(entries);
}

TEST(P2pAnswerWriter, HandshakeAnswerBytesMatchTheDocumentWriter) {
  const std::vector<nodetool::basic_node_data> nodes = {
      node_data(0, 0, 0, 0),           // hidden port, nothing optional
      node_data(18080, 0, 0, 1),       // the usual answer
      node_data(18080, 18089, 0, 1),   // an RPC port announced
      node_data(65535, 65535, UINT32_MAX, UINT32_MAX),
  };
  const std::vector<nodara::CORE_SYNC_DATA> states = {sync_data(0, 0), sync_data(16, 0), sync_data(0, 391),
                                                      sync_data(255, UINT32_MAX)};
  for (const list_case& c : list_cases()) {
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      for (std::size_t s = 0; s < states.size(); ++s) {
        SCOPED_TRACE(std::string(c.name) + ", node data " + std::to_string(n) + ", chain state " + std::to_string(s));
        handshake_answer answer;
        answer.node_data = nodes[n];
        answer.payload_data = states[s];
        answer.local_peerlist_new = wire(c.entries);
        const std::string expected = document_bytes(answer);
        const std::string got = direct_bytes(answer);
        ASSERT_EQ(hex_of(expected), hex_of(got));
      }
    }
  }
}

TEST(P2pAnswerWriter, TimedSyncAnswerBytesMatchTheDocumentWriter) {
  for (const list_case& c : list_cases()) {
    for (const nodara::CORE_SYNC_DATA& state : {sync_data(0, 0), sync_data(16, 387)}) {
      SCOPED_TRACE(c.name);
      timed_sync_answer answer;
      answer.payload_data = state;
      answer.local_peerlist_new = wire(c.entries);
      ASSERT_EQ(hex_of(document_bytes(answer)), hex_of(direct_bytes(answer)));
    }
  }
}

// The bytes go behind whatever the stream already holds (the packet header
// the node reserves in front of every body).
TEST(P2pAnswerWriter, AppendsBehindBytesAlreadyWritten) {
  handshake_answer answer;
  answer.node_data = node_data(18080, 0, 0, 1);
  answer.local_peerlist_new = wire(one_of_each_kind());
  lattis::byte_stream out;
  out.put_n(0xee, 33);
  ASSERT_TRUE(nodetool::store_answer_binary(answer, out));
  const std::string all(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(std::string(33, '\xee'), all.substr(0, 33));
  EXPECT_EQ(document_bytes(answer), all.substr(33));
}

// What the node sends is what a peer reads back: the full answer loads into
// an equal answer.
TEST(P2pAnswerWriter, FullHandshakeAnswerLoadsBack) {
  handshake_answer answer;
  answer.node_data = node_data(18080, 18089, 5, 1);
  answer.payload_data = sync_data(16, 0);
  answer.local_peerlist_new = wire(full_list());
  const std::string bytes = direct_bytes(answer);
  lattis::serialization::portable_storage document;
  ASSERT_TRUE(document.load_from_binary(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  handshake_answer loaded;
  ASSERT_TRUE(loaded.load(document));
  const std::vector<peerlist_entry> entries = nodetool::unwrap_peerlist(loaded.local_peerlist_new);
  const std::vector<peerlist_entry> sent = full_list();
  ASSERT_EQ(sent.size(), entries.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].adr == entries[i].adr) << i;
    EXPECT_EQ(sent[i].id, entries[i].id) << i;
    EXPECT_EQ(sent[i].pruning_seed, entries[i].pruning_seed) << i;
    EXPECT_EQ(sent[i].rpc_port, entries[i].rpc_port) << i;
    EXPECT_EQ(sent[i].rpc_credits_per_hash, entries[i].rpc_credits_per_hash) << i;
  }
  EXPECT_EQ(answer.node_data.peer_id, loaded.node_data.peer_id);
  EXPECT_EQ(answer.payload_data.current_height, loaded.payload_data.current_height);
}

}  // namespace
