// The chain the handler's sync tests share: a fixture chain whose top blocks
// carry transfers, and a handler on a node that holds its lower part with one
// peer connection at the fixture's top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace protocol_test {

inline const std::string PEER_HOST = "127.0.0.9";

inline crypto::hash unknown_id(std::uint8_t seed) {
  crypto::hash h{};
  h.data[0] = seed;
  h.data[31] = 0xee;
  return h;
}

inline std::size_t filled_spans(const nodara::t_nodara_protocol_handler& handler) {
  std::size_t filled = 0;
  handler.get_block_queue().foreach([&](const nodara::block_queue::span& s) {
    if (s.filled()) ++filled;
    return true;
  });
  return filled;
}

// The context of a peer at the top of `fixture` asked for its blocks `from`
// to `to` (not included), and its answer.
inline void ask_for(const test_support::chain_fixture& fixture, std::uint64_t from, std::uint64_t to, context_t& c,
                    nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t& r) {
  const std::uint64_t top = fixture.height();
  c.m_state = context_t::state_synchronizing;
  c.m_expected_hashes_start = from - 1;
  c.m_expected_hashes.clear();
  for (std::uint64_t h = from - 1; h < top; ++h)
    c.m_expected_hashes.push_back(nodara::get_block_hash(fixture.block_at(h)));
  for (std::uint64_t h = from; h < to; ++h) c.m_requested_objects.insert(nodara::get_block_hash(fixture.block_at(h)));
  c.m_expected_response = nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID;
  c.m_expected_height = from;
  c.m_last_response_height = top - 1;
  c.m_remote_blockchain_height = top;
  c.set_request_time(lattis::steady_now());
  r.blocks = test_support::block_entries(fixture, from, to);
  r.current_blockchain_height = top;
}

// Whether the peer was asked for its chain among `sent`.
inline bool chain_requested_of(const std::vector<recording_endpoint::sent>& sent, const context_t& peer) {
  for (const auto& message : sent)
    if (message.connection == peer.m_connection_id && message.command == nodara::NOTIFY_REQUEST_CHAIN::ID) return true;
  return false;
}

// A fixture chain whose top blocks carry transfers, and a node that holds
// its lower part; the peer is at the fixture's top.
struct sync_chain {
  sync_chain() {
    fixture.add_blocks_until_spendable(0, 3);
    ours = fixture.height();
    fixture.add_block(0, {fixture.transfer(0, 1, 1000000)});
    fixture.add_block(0, {fixture.transfer(0, 2, 2000000)});
    fixture.add_blocks(8);
  }
  std::vector<crypto::hash> ids(std::uint64_t from, std::uint64_t to) const {
    std::vector<crypto::hash> out;
    for (std::uint64_t h = from; h < to; ++h) out.push_back(nodara::get_block_hash(fixture.block_at(h)));
    return out;
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::uint64_t ours = 0;  // the node's chain height
};

inline const sync_chain& shared_sync_chain() {
  static const sync_chain chain;
  return chain;
}

// A handler on a node at the shared chain's lower part, with one peer
// connection.
struct handler_node {
  handler_node()
      : chain(shared_sync_chain()), node(chain.fixture, chain.ours, machine), peer(protocol_test::make_connection(9)) {
    node.endpoint.add(*peer);
  }
  const sync_chain& chain;
  core_test::test_machine machine;
  handler_harness node;
  std::unique_ptr<context_t> peer;
};

}  // namespace protocol_test
