// New blocks between handlers on real cores: compact blocks taken from the
// pool, missing transactions fetched by position (and only once per block
// each way), the refusals with their log lines and scores, and the block
// relay's targets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "protocol_relay_node.h"
#include "protocol_test_support.h"
#include "support/log_capture.h"

namespace {

using nodara::NOTIFY_NEW_BLOCK;
using nodara::NOTIFY_NEW_WISPEN_BLOCK;
using nodara::NOTIFY_REQUEST_CHAIN;
using nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX;
using nodara::relay_method;
using protocol_test::blob_of;
using protocol_test::context_t;
using protocol_test::handler_harness;
using protocol_test::RELAY_PEER_HOST;
using protocol_test::relay_chain;
using protocol_test::relay_node;
using protocol_test::shared_relay_chain;
using test_support::chain_fixture;

// ---- 2008 and 2001 ----

TEST(ProtocolCompactBlock, TransactionsFromThePoolAddTheBlockAndRelayIt) {
  relay_node n;
  for (const auto& blob : n.chain.top_tx_blobs()) n.pool_add(blob);
  const std::uint64_t top = n.chain.ours + 1;
  EXPECT_EQ(n.receive_compact(n.chain.fixture.block_blob(n.chain.ours), {}, top), 1);
  EXPECT_EQ(n.height(), top);
  EXPECT_TRUE(n.sent_of(NOTIFY_REQUEST_WISPEN_MISSING_TX::ID).empty());
  EXPECT_EQ(n.peer->m_remote_blockchain_height, top);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);

  const auto relays = n.node.endpoint.take_relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].command, NOTIFY_NEW_WISPEN_BLOCK::ID);
  ASSERT_EQ(relays[0].targets.size(), 1u);  // not back to the sender
  EXPECT_EQ(relays[0].targets[0].second, n.other->m_connection_id);
  EXPECT_EQ(relays[0].targets[0].first, lattis::net_utils::zone::public_);
  const auto relayed = protocol_test::decode<NOTIFY_NEW_WISPEN_BLOCK>(relays[0].body);
  EXPECT_EQ(relayed.b.block, n.chain.fixture.block_blob(n.chain.ours));
  EXPECT_TRUE(relayed.b.txs.empty());
  EXPECT_EQ(relayed.current_blockchain_height, top);
}

TEST(ProtocolCompactBlock, AFullAnnouncementIsHandledLikeACompactBlock) {
  relay_node n;
  NOTIFY_NEW_BLOCK::request_t full = relay_node::compact(n.chain.fixture.block_blob(n.chain.ours),
                                                         n.chain.top_tx_blobs(), n.chain.ours + 1);
  EXPECT_EQ(n.receive(*n.peer, NOTIFY_NEW_BLOCK::ID, protocol_test::encode<NOTIFY_NEW_BLOCK>(full)), 1);
  EXPECT_EQ(n.height(), n.chain.ours + 1);
  const auto relays = n.node.endpoint.take_relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].command, NOTIFY_NEW_WISPEN_BLOCK::ID);
  EXPECT_TRUE(protocol_test::decode<NOTIFY_NEW_WISPEN_BLOCK>(relays[0].body).b.txs.empty());
}

TEST(ProtocolCompactBlock, IgnoredOutsideNormalStateAndWhileSyncing) {
  {
    relay_node n;
    n.peer->m_state = context_t::state_synchronizing;
    test_support::log_capture log;
    EXPECT_EQ(n.receive_compact(n.chain.fixture.block_blob(n.chain.ours), n.chain.top_tx_blobs()), 1);
    EXPECT_EQ(n.height(), n.chain.ours);
    EXPECT_FALSE(log.contains("Received NOTIFY_NEW_WISPEN_BLOCK"));
  }
  {
    core_test::test_machine machine;
    handler_harness node(shared_relay_chain().fixture, shared_relay_chain().ours, machine);  // never synchronised
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    auto r = relay_node::compact(shared_relay_chain().fixture.block_blob(shared_relay_chain().ours),
                                 shared_relay_chain().top_tx_blobs(), 0);
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, r, *peer), 1);
    EXPECT_TRUE(log.contains("Received new block while syncing, ignored")) << log.text();
    EXPECT_EQ(node.chain().get_current_blockchain_height(), shared_relay_chain().ours);
    EXPECT_EQ(node.endpoint.drops(), 0u);
  }
}

struct compact_refusal {
  const char* name;
  std::function<NOTIFY_NEW_WISPEN_BLOCK::request_t(const relay_chain&)> make;
  const char* line;
  unsigned host_score;
};

TEST(ProtocolCompactBlock, RefusalsDropThePeerWithTheirScore) {
  using test_support::invalid_block;
  const auto block_with = [](const relay_chain& c, const nodara::block& b) {
    return relay_node::compact(nodara::block_to_blob(b), c.top_tx_blobs(), 0);
  };
  const std::vector<compact_refusal> rows = {
      {"blob over the size limit",
       [](const relay_chain&) { return relay_node::compact(std::string(4 * 1024 * 1024, 'x'), {}, 0); },
       "", 0},
      {"blob does not parse",
       [](const relay_chain&) { return relay_node::compact(std::string(200, '\x07'), {}, 0); },
       "sent wrong block: failed to parse and validate block: 0707070707", 0},
      {"a transaction hash twice",
       [&](const relay_chain& c) {
         const crypto::hash listed = nodara::get_transaction_hash(c.loose[0]);
         chain_fixture below = c.fixture.fork_at(c.ours);
         return block_with(c, below.make_block(0, {}, [&](nodara::block& b) { b.tx_hashes = {listed, listed}; }));
       },
       "there are duplicate tx hashes in parsed block", 0},
      {"a transaction not in the block",
       [](const relay_chain& c) {
         return relay_node::compact(c.fixture.block_blob(c.ours), {blob_of(c.loose[0])}, 0);
       },
       "Failed to parse one or more transactions in wispen block with ID", 0},
      {"verification fails",
       [&](const relay_chain& c) {
         chain_fixture below = c.fixture.fork_at(c.ours);
         return block_with(c, below.make_invalid_block(invalid_block::miner_tx_overpays, 0, c.fixture.block_txs(c.ours)));
       },
       "Block verification failed, dropping connection", 1},
  };
  for (const compact_refusal& row : rows) {
    SCOPED_TRACE(row.name);
    relay_node n;
    auto r = row.make(n.chain);
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, r, *n.peer), -1);
    if (*row.line) {
      EXPECT_TRUE(log.contains(row.line)) << log.text().substr(0, 4000);
    }
    EXPECT_FALSE(n.node.endpoint.is_open(n.peer->m_connection_id));
    EXPECT_EQ(n.node.endpoint.host_fail(RELAY_PEER_HOST), row.host_score);
    EXPECT_EQ(n.height(), n.chain.ours);
    EXPECT_TRUE(n.node.endpoint.take_relays().empty());
    EXPECT_LT(log.text().size(), 8192u);  // the peer's blob never reaches the log whole
  }
}

TEST(ProtocolCompactBlock, AnOrphanStartsAChainRequest) {
  relay_node n;
  const nodara::block orphan = n.chain.fixture.make_invalid_block(test_support::invalid_block::wrong_prev_id);
  EXPECT_EQ(n.receive_compact(nodara::block_to_blob(orphan)), 1);
  EXPECT_EQ(n.peer->m_state, context_t::state_synchronizing);
  EXPECT_EQ(n.peer->m_expected_response, nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID);
  EXPECT_EQ(n.sent_of(NOTIFY_REQUEST_CHAIN::ID).size(), 1u);
  EXPECT_TRUE(n.node.endpoint.is_open(n.peer->m_connection_id));
}

// Two nodes joined by a wire: the one below the top lacks the block's
// second and third transactions and fetches them from the other by index.
TEST(ProtocolCompactBlock, MissingTransactionsAreFetchedByIndex) {
  const relay_chain& chain = shared_relay_chain();
  core_test::test_machine machine;
  handler_harness top(chain.fixture, chain.ours + 1, machine);
  handler_harness below(chain.fixture, chain.ours, machine);
  protocol_test::wire w(top, below, 2, 3);
  top.handler->on_connection_synchronized();
  below.handler->on_connection_synchronized();
  ASSERT_TRUE(w.pump());
  nodara::tx_verification_context tvc{};
  ASSERT_TRUE(below.chain().handle_incoming_tx(chain.top_tx_blobs()[0], tvc, relay_method::fluff, true));

  auto announce = relay_node::compact(chain.fixture.block_blob(chain.ours), {}, chain.ours + 1);
  test_support::log_capture log;
  EXPECT_EQ(below.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, announce, w.b_side()), 1);
  const auto asked = below.endpoint.sent_messages();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].command, NOTIFY_REQUEST_WISPEN_MISSING_TX::ID);
  const auto request = protocol_test::decode<NOTIFY_REQUEST_WISPEN_MISSING_TX>(asked[0].body);
  EXPECT_EQ(request.missing_tx_indices, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(request.block_hash, chain.top_id());
  EXPECT_EQ(request.current_blockchain_height, chain.ours + 1);
  ASSERT_TRUE(w.pump());
  EXPECT_EQ(below.chain().get_current_blockchain_height(), chain.ours + 1);
  EXPECT_TRUE(log.contains("-->>NOTIFY_RESPONSE_WISPEN_MISSING_TX: , txs.size()=2")) << log.text();
  EXPECT_EQ(top.endpoint.drops() + below.endpoint.drops(), 0u);
  EXPECT_EQ(w.b_side().m_state, context_t::state_normal);  // not by sync
}

TEST(ProtocolCompactBlock, OneMissingTransactionExchangePerBlockEachWay) {
  // Asking: a block still missing transactions after one request comes by
  // the chain exchange instead of a second request.
  {
    relay_node n;
    const std::string block = n.chain.fixture.block_blob(n.chain.ours);
    EXPECT_EQ(n.receive_compact(block), 1);
    EXPECT_EQ(n.sent_of(NOTIFY_REQUEST_WISPEN_MISSING_TX::ID).size(), 1u);
    EXPECT_EQ(n.peer->m_state, context_t::state_normal);
    EXPECT_EQ(n.receive_compact(block), 1);
    const auto sent = n.node.endpoint.take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, NOTIFY_REQUEST_CHAIN::ID);
    EXPECT_EQ(n.peer->m_state, context_t::state_synchronizing);
    EXPECT_EQ(n.node.endpoint.drops(), 0u);
  }
  // Answering: the same block's transactions go to a connection once.
  {
    relay_node n(shared_relay_chain().ours + 1);
    NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t r{};
    r.block_hash = n.chain.top_id();
    r.current_blockchain_height = n.chain.ours + 1;
    r.missing_tx_indices = {0, 2};
    const std::string body = protocol_test::encode<NOTIFY_REQUEST_WISPEN_MISSING_TX>(r);
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, body), 1);
    const auto answers = n.sent_of(NOTIFY_NEW_WISPEN_BLOCK::ID);
    ASSERT_EQ(answers.size(), 1u);
    const auto answer = protocol_test::decode<NOTIFY_NEW_WISPEN_BLOCK>(answers[0].body);
    const auto blobs = n.chain.top_tx_blobs();
    ASSERT_EQ(answer.b.txs.size(), 2u);
    EXPECT_EQ(answer.b.txs[0].blob, blobs[0]);
    EXPECT_EQ(answer.b.txs[1].blob, blobs[2]);
    EXPECT_EQ(answer.b.block, n.chain.fixture.block_blob(n.chain.ours));
    EXPECT_EQ(answer.current_blockchain_height, n.chain.ours + 1);
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, body), 1);
    EXPECT_TRUE(n.node.endpoint.take_sent().empty());
    EXPECT_EQ(n.node.endpoint.drops(), 0u);
    // Another connection is still answered.
    EXPECT_EQ(n.receive(*n.other, NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, body), 1);
    EXPECT_EQ(n.sent_of(NOTIFY_NEW_WISPEN_BLOCK::ID).size(), 1u);
  }
}

TEST(ProtocolCompactBlock, BadProofOfWorkCostsTen) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.set_first_timestamp(chain_fixture::BLOCK_TIME);
  f.set_block_time(10);
  core_test::test_machine machine;
  nodara::difficulty_type needed = 1;
  {
    test_support::chain_node counter(f, 0);
    for (int i = 0; i < 60 && needed < 50; ++i) {
      f.set_mining_difficulty(needed);
      f.add_block();
      ASSERT_TRUE(counter.add_block(f.top()).m_added_to_main_chain);
      needed = counter.chain().get_difficulty_for_next_block();
    }
  }
  ASSERT_GE(needed, 50u) << "the difficulty did not climb";
  f.set_mining_difficulty(1);
  nodara::block weak = f.make_block(0, {});
  while (chain_fixture::meets_difficulty(weak, f.height(), needed)) {
    ++weak.nonce;
    weak.set_hash_valid(false);
  }
  handler_harness node(f, f.height(), machine);
  auto peer = protocol_test::make_connection(9);
  node.endpoint.add(*peer);
  node.handler->on_connection_synchronized();
  auto r = relay_node::compact(nodara::block_to_blob(weak), {}, 0);
  EXPECT_EQ(node.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, r, *peer), -1);
  EXPECT_EQ(node.endpoint.host_fail(RELAY_PEER_HOST), 10u);
}

// ---- 2009 ----

struct missing_tx_refusal {
  const char* name;
  std::function<void(NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t&, context_t&)> change;
  const char* line;
  unsigned host_score;
};

TEST(ProtocolMissingTx, RefusalsDropTheRequester) {
  const std::vector<missing_tx_refusal> rows = {
      {"before the handshake", [](auto&, auto& c) { c.m_state = context_t::state_before_handshake; },
       "Requested wispen tx before handshake, dropping connection", 0},
      {"unknown block", [](auto& r, auto&) { r.block_hash.data[0] ^= 1; }, "failed to find block: <", 0},
      {"index at the transaction count", [](auto& r, auto&) { r.missing_tx_indices = {0, 3}; },
       "request is asking for a tx whose index is out of bounds , tx index = 3, block tx count 3", 0},
      {"index repeated", [](auto& r, auto&) { r.missing_tx_indices = {2, 2}; },
       "request is asking for duplicate tx , tx index = 2, block tx count 3", 1},
  };
  for (const missing_tx_refusal& row : rows) {
    SCOPED_TRACE(row.name);
    relay_node n(shared_relay_chain().ours + 1);
    NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t r{};
    r.block_hash = n.chain.top_id();
    r.current_blockchain_height = n.chain.ours + 1;
    r.missing_tx_indices = {1};
    row.change(r, *n.peer);
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_request_wispen_missing_tx(NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, r, *n.peer), -1);
    EXPECT_TRUE(log.contains(row.line)) << log.text();
    EXPECT_FALSE(n.node.endpoint.is_open(n.peer->m_connection_id));
    EXPECT_EQ(n.node.endpoint.host_fail(RELAY_PEER_HOST), row.host_score);
    EXPECT_TRUE(n.sent_of(NOTIFY_NEW_WISPEN_BLOCK::ID).empty());
  }
}

// ---- relay_block ----

TEST(ProtocolRelayBlock, GoesToPublicPeersWithAnIdOtherThanTheSource) {
  relay_node n;
  auto anonymous = protocol_test::make_connection(11);
  n.node.endpoint.add(*anonymous);
  n.node.endpoint.set_peer_id(anonymous->m_connection_id, 0);  // handshake not done
  auto r = relay_node::compact(n.chain.fixture.block_blob(n.chain.ours), {}, n.chain.ours + 1);
  EXPECT_TRUE(n.node.handler->relay_block(r, *n.peer));
  auto relays = n.node.endpoint.take_relays();
  ASSERT_EQ(relays.size(), 1u);
  ASSERT_EQ(relays[0].targets.size(), 1u);
  EXPECT_EQ(relays[0].targets[0].second, n.other->m_connection_id);

  // The core's own block leaves nobody out.
  context_t none;
  EXPECT_TRUE(n.node.handler->relay_block(r, none));
  relays = n.node.endpoint.take_relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].targets.size(), 2u);

  // With nobody else to tell, nothing is sent and all is well.
  n.node.endpoint.drop_connection(*n.other);
  EXPECT_TRUE(n.node.handler->relay_block(r, *n.peer));
  EXPECT_TRUE(n.node.endpoint.take_relays().empty());
}

}  // namespace
