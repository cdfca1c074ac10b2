// Transactions between handlers on real cores: the notifications' phase
// deciding the pools and the relays, their refusals, and the pool
// complement.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "protocol_relay_node.h"
#include "protocol_test_support.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

namespace {

using nodara::NOTIFY_GET_TXPOOL_COMPLEMENT;
using nodara::NOTIFY_NEW_TRANSACTIONS;
using nodara::relay_method;
using protocol_test::blob_of;
using protocol_test::context_t;
using protocol_test::handler_harness;
using protocol_test::RELAY_PEER_HOST;
using protocol_test::relay_chain;
using protocol_test::relay_node;
using protocol_test::shared_relay_chain;

// ---- 2002 ----

NOTIFY_NEW_TRANSACTIONS::request_t tx_message(std::vector<nodara::blobdata> txs, bool fluff) {
  NOTIFY_NEW_TRANSACTIONS::request_t r{};
  r.txs = std::move(txs);
  r.dandelionpp_fluff = fluff;
  return r;
}

TEST(ProtocolNewTransactions, TheMessagesPhaseDecidesThePoolsAndTheRelays) {
  struct row {
    const char* name;
    bool fluff;
    relay_method sent_as;
  };
  for (const row& r : {row{"stem over the public zone", false, relay_method::stem},
                       row{"fluff", true, relay_method::fluff}}) {
    SCOPED_TRACE(r.name);
    relay_node n;
    const std::vector<nodara::blobdata> blobs = {blob_of(n.chain.loose[0]), blob_of(n.chain.loose[1])};
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_NEW_TRANSACTIONS::ID,
                        protocol_test::encode<NOTIFY_NEW_TRANSACTIONS>(tx_message(blobs, r.fluff))),
              1);
    const auto sends = n.node.endpoint.take_tx_sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].method, r.sent_as);
    EXPECT_EQ(sends[0].txs, blobs);
    EXPECT_EQ(sends[0].source, n.peer->m_connection_id);
    EXPECT_EQ(sends[0].origin, lattis::net_utils::zone::public_);
    // Stem transactions are in the pool but not yet shown to anyone.
    EXPECT_EQ(n.node.chain().get_pool_transactions_count(true), 2u);
  }
}

TEST(ProtocolNewTransactions, RefusalsAndIgnoredMessages) {
  const relay_chain& chain = shared_relay_chain();
  // Two identical blobs: dropped in any state.
  for (const auto state : {context_t::state_before_handshake, context_t::state_normal}) {
    relay_node n;
    n.peer->m_state = state;
    const auto blob = blob_of(chain.loose[0]);
    test_support::log_capture log;
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_NEW_TRANSACTIONS::ID,
                        protocol_test::encode<NOTIFY_NEW_TRANSACTIONS>(tx_message({blob, blob}, true))),
              -1);
    EXPECT_TRUE(log.contains("Duplicate transaction in notification, dropping connection"));
    EXPECT_EQ(n.node.endpoint.host_fail(RELAY_PEER_HOST), 0u);
    EXPECT_FALSE(n.node.endpoint.is_open(n.peer->m_connection_id));
    EXPECT_FALSE(n.node.chain().pool_has_tx(nodara::get_transaction_hash(chain.loose[0])));
  }
  // An offending third transaction: the first two stay, none is relayed.
  {
    relay_node n;
    const std::vector<nodara::blobdata> blobs = {blob_of(chain.loose[0]), blob_of(chain.loose[1]),
                                                 std::string(120, '\x01'), blob_of(chain.loose[2])};
    test_support::log_capture log;
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_NEW_TRANSACTIONS::ID,
                        protocol_test::encode<NOTIFY_NEW_TRANSACTIONS>(tx_message(blobs, true))),
              -1);
    EXPECT_TRUE(log.contains("Tx verification failed, dropping connection")) << log.text();
    EXPECT_EQ(n.node.endpoint.host_fail(RELAY_PEER_HOST), 0u);
    EXPECT_TRUE(n.node.chain().pool_has_tx(nodara::get_transaction_hash(chain.loose[1])));
    EXPECT_FALSE(n.node.chain().pool_has_tx(nodara::get_transaction_hash(chain.loose[2])));
    EXPECT_TRUE(n.node.endpoint.take_tx_sends().empty());
  }
  // Not normal, or not synchronised: ignored.
  {
    relay_node n;
    n.peer->m_state = context_t::state_synchronizing;
    EXPECT_EQ(n.receive(*n.peer, NOTIFY_NEW_TRANSACTIONS::ID,
                        protocol_test::encode<NOTIFY_NEW_TRANSACTIONS>(tx_message({blob_of(chain.loose[0])}, true))),
              1);
    EXPECT_FALSE(n.node.chain().pool_has_tx(nodara::get_transaction_hash(chain.loose[0])));
    EXPECT_TRUE(n.node.endpoint.is_open(n.peer->m_connection_id));
  }
  {
    core_test::test_machine machine;
    handler_harness node(chain.fixture, chain.ours, machine);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    auto r = tx_message({blob_of(chain.loose[0])}, true);
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_notify_new_transactions(NOTIFY_NEW_TRANSACTIONS::ID, r, *peer), 1);
    EXPECT_TRUE(log.contains("Received new tx while syncing, ignored"));
    EXPECT_FALSE(node.chain().pool_has_tx(nodara::get_transaction_hash(chain.loose[0])));
  }
}

// A peer's transaction the store cannot keep (its commits fail, as on a full
// disk) is no offence of the peer: it stays connected, and the same
// transaction enters the pool once the store commits again.
TEST(ProtocolNewTransactions, ATransactionTheStoreCannotKeepIsNoOffenceOfItsSender) {
  const relay_chain& chain = shared_relay_chain();
  core_test::test_machine machine;
  test_support::failing_store* store = nullptr;
  machine.new_store = [&store] { return store = new test_support::failing_store; };
  handler_harness node(chain.fixture, chain.ours, machine);
  auto peer = protocol_test::make_connection(9);
  node.endpoint.add(*peer);
  node.handler->on_connection_synchronized();
  node.endpoint.take_sent();
  auto r = tx_message({blob_of(chain.loose[0])}, true);
  const crypto::hash id = nodara::get_transaction_hash(chain.loose[0]);

  store->fail_commits(true);
  test_support::log_capture log;
  EXPECT_EQ(node.handler->handle_notify_new_transactions(NOTIFY_NEW_TRANSACTIONS::ID, r, *peer), 1);
  store->fail_commits(false);
  EXPECT_FALSE(log.contains("dropping connection")) << log.text();
  EXPECT_TRUE(node.endpoint.is_open(peer->m_connection_id));
  EXPECT_EQ(node.endpoint.host_fail(RELAY_PEER_HOST), 0u);
  EXPECT_FALSE(node.chain().pool_has_tx(id));
  EXPECT_TRUE(node.endpoint.take_tx_sends().empty());

  EXPECT_EQ(node.handler->handle_notify_new_transactions(NOTIFY_NEW_TRANSACTIONS::ID, r, *peer), 1);
  EXPECT_TRUE(node.chain().pool_has_tx(id));
}

// ---- 2010 ----

TEST(ProtocolPoolComplement, BroadcastTransactionsTheAskerLacksAsAStemMessage) {
  relay_node n;
  n.pool_add(blob_of(n.chain.loose[0]));
  n.pool_add(blob_of(n.chain.loose[1]));
  NOTIFY_GET_TXPOOL_COMPLEMENT::request_t r{};
  r.hashes = {nodara::get_transaction_hash(n.chain.loose[1])};
  const std::string body = protocol_test::encode<NOTIFY_GET_TXPOOL_COMPLEMENT>(r);
  EXPECT_EQ(n.receive(*n.peer, NOTIFY_GET_TXPOOL_COMPLEMENT::ID, body), 1);
  const auto answers = n.sent_of(NOTIFY_NEW_TRANSACTIONS::ID);
  ASSERT_EQ(answers.size(), 1u);
  const auto answer = protocol_test::decode<NOTIFY_NEW_TRANSACTIONS>(answers[0].body);
  EXPECT_EQ(answer.txs, std::vector<nodara::blobdata>{blob_of(n.chain.loose[0])});
  EXPECT_FALSE(answer.dandelionpp_fluff);

  n.peer->m_state = context_t::state_synchronizing;
  EXPECT_EQ(n.receive(*n.peer, NOTIFY_GET_TXPOOL_COMPLEMENT::ID, body), 1);
  EXPECT_TRUE(n.node.endpoint.take_sent().empty());
}

TEST(ProtocolPoolComplement, SynchronisingAsksOneReadyPeerOnce) {
  const relay_chain& chain = shared_relay_chain();
  core_test::test_machine machine;
  handler_harness node(chain.fixture, chain.ours, machine);
  auto waiting = protocol_test::make_connection(8);
  waiting->m_state = context_t::state_before_handshake;
  auto first = protocol_test::make_connection(9);
  auto second = protocol_test::make_connection(10);
  for (auto* c : {waiting.get(), first.get(), second.get()}) node.endpoint.add(*c);
  nodara::tx_verification_context tvc{};
  ASSERT_TRUE(node.chain().handle_incoming_tx(blob_of(chain.loose[0]), tvc, relay_method::fluff, true));

  node.handler->on_connection_synchronized();
  auto sent = node.endpoint.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, NOTIFY_GET_TXPOOL_COMPLEMENT::ID);
  EXPECT_EQ(sent[0].connection, first->m_connection_id);
  EXPECT_EQ(protocol_test::decode<NOTIFY_GET_TXPOOL_COMPLEMENT>(sent[0].body).hashes,
            std::vector<crypto::hash>{nodara::get_transaction_hash(chain.loose[0])});
  node.handler->on_connection_synchronized();
  EXPECT_TRUE(node.endpoint.take_sent().empty());
}


}  // namespace
