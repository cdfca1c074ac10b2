// What the handler's relay tests share: a chain whose top block carries
// three transfers, three more transfers that no block holds, and a
// synchronised node one block below the top with two public peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "protocol_test_support.h"
#include "support/chain_fixture.h"

namespace protocol_test {

inline const std::string RELAY_PEER_HOST = "127.0.0.9";

// A chain whose top block carries three transfers, and three more transfers
// that no block holds. Nodes start one block below the top.
struct relay_chain {
  relay_chain() {
    fixture.add_blocks_until_spendable(0, 6);
    ours = fixture.height();
    loose = {fixture.transfer(0, 1, 1000000), fixture.transfer(0, 2, 1100000), fixture.transfer(0, 3, 1200000)};
    fixture.add_block(0, {fixture.transfer(0, 1, 2000000), fixture.transfer(0, 2, 2100000),
                          fixture.transfer(0, 3, 2200000)});
  }
  const nodara::block& top() const { return fixture.block_at(ours); }
  crypto::hash top_id() const { return nodara::get_block_hash(top()); }
  std::vector<nodara::blobdata> top_tx_blobs() const { return fixture.block_tx_blobs(ours); }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::uint64_t ours = 0;
  std::vector<nodara::transaction> loose;
};

inline const relay_chain& shared_relay_chain() {
  static const relay_chain chain;
  return chain;
}

// A synchronised node below the top with two public peers: the sender
// (127.0.0.9) and a bystander (127.0.0.10).
struct relay_node {
  explicit relay_node(std::uint64_t height = 0)
      : chain(shared_relay_chain()),
        node(chain.fixture, height ? height : chain.ours, machine),
        peer(protocol_test::make_connection(9)),
        other(protocol_test::make_connection(10)) {
    node.endpoint.add(*peer);
    node.endpoint.add(*other);
    node.handler->on_connection_synchronized();
    node.endpoint.take_sent();
  }
  // Into the pool as a peer's broadcast transaction.
  void pool_add(const nodara::blobdata& blob) {
    nodara::tx_verification_context tvc{};
    ASSERT_TRUE(node.chain().handle_incoming_tx(blob, tvc, nodara::relay_method::fluff, true));
  }
  // Through the handler's map, as encoded bytes.
  int receive(context_t& from, int command, const std::string& body) {
    lattis::byte_stream unused;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    return node.handler->handle_invoke_map(true, command, lattis::span<const std::uint8_t>(bytes, body.size()), unused,
                                           from)
        .code;
  }
  int receive_compact(const nodara::blobdata& block, std::vector<nodara::blobdata> txs = {},
                      std::uint64_t peer_height = 0) {
    return receive(*peer, nodara::NOTIFY_NEW_WISPEN_BLOCK::ID,
                   protocol_test::encode<nodara::NOTIFY_NEW_WISPEN_BLOCK>(compact(block, std::move(txs), peer_height)));
  }
  static nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t compact(const nodara::blobdata& block, std::vector<nodara::blobdata> txs,
                                                    std::uint64_t peer_height) {
    nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t r{};
    r.b.block = block;
    for (auto& tx : txs) r.b.txs.emplace_back(std::move(tx), crypto::null_hash);
    r.current_blockchain_height = peer_height;
    return r;
  }
  std::vector<protocol_test::recording_endpoint::sent> sent_of(int command) {
    std::vector<protocol_test::recording_endpoint::sent> out;
    for (auto& s : node.endpoint.take_sent())
      if (s.command == command) out.push_back(std::move(s));
    return out;
  }
  std::uint64_t height() { return node.chain().get_current_blockchain_height(); }

  const relay_chain& chain;
  core_test::test_machine machine;
  handler_harness node;
  std::unique_ptr<context_t> peer;
  std::unique_ptr<context_t> other;
};

inline nodara::blobdata blob_of(const nodara::transaction& tx) { return nodara::tx_to_blob(tx); }

}  // namespace protocol_test
