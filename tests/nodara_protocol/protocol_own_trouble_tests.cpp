// What the handler says of the node's own trouble, and what that trouble
// costs the peer it meets: each road logs its line at the default log rules,
// and a store that fails while the node serves a peer's request leaves the
// peer connected, uncharged and unanswered (it asked for nothing wrong).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "protocol_sync_chain.h"
#include "protocol_test_support.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

namespace {

using nodara::NOTIFY_REQUEST_CHAIN;
using nodara::NOTIFY_REQUEST_GET_OBJECTS;
using nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX;
using protocol_test::context_t;
using protocol_test::PEER_HOST;
using test_support::failing_store;

// A node holding the whole shared chain, whose top blocks carry transfers,
// on a store that fails on demand, with one peer past its handshake.
struct serving_node {
  serving_node()
      : chain(protocol_test::shared_sync_chain()),
        failing(chain.fixture, chain.fixture.height()),
        node(*failing.node),
        peer(protocol_test::make_connection(9)) {
    node.endpoint.add(*peer);
  }
  // The first block with a transfer in it.
  std::uint64_t with_transfer() const { return chain.ours; }
  crypto::hash id(std::uint64_t height) const { return nodara::get_block_hash(chain.fixture.block_at(height)); }

  const protocol_test::sync_chain& chain;
  protocol_test::failing_store_node failing;
  protocol_test::handler_harness& node;
  std::unique_ptr<context_t> peer;
};

// A peer's request as it arrives, through the handler's notification map:
// the handler's result (below 0 closes the connection).
template <typename T>
int deliver(serving_node& n, const typename T::request_t& request) {
  const std::string body = protocol_test::encode<T>(request);
  lattis::byte_stream unused;
  return n.node.handler->handle_invoke_map(true, T::ID, lattis::strspan(body), unused, *n.peer).code;
}

int ask_for_objects(serving_node& n) {
  NOTIFY_REQUEST_GET_OBJECTS::request_t request{};
  request.blocks = {n.id(n.with_transfer() - 1), n.id(n.with_transfer())};
  return deliver<NOTIFY_REQUEST_GET_OBJECTS>(n, request);
}

int ask_for_missing_txs(serving_node& n) {
  NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t request{};
  request.block_hash = n.id(n.with_transfer());
  request.current_blockchain_height = n.with_transfer() + 1;
  request.missing_tx_indices = {0};
  return deliver<NOTIFY_REQUEST_WISPEN_MISSING_TX>(n, request);
}

int ask_for_the_chain(serving_node& n) {
  NOTIFY_REQUEST_CHAIN::request_t request{};
  request.block_ids = {n.id(n.with_transfer() - 2), n.id(0)};
  return deliver<NOTIFY_REQUEST_CHAIN>(n, request);
}

TEST(ProtocolOwnStore, AStoreThatFailsWhileServingAPeerChargesItNothing) {
  struct row {
    const char* road;
    void (failing_store::*fail)(bool);  // armed for the request only
    int (*ask)(serving_node&);
    const char* line;
    int answer;  // what the same request gets once the store reads again
  };
  constexpr int OBJECTS = nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID;
  constexpr int TRANSACTIONS = nodara::NOTIFY_NEW_WISPEN_BLOCK::ID;
  constexpr int CHAIN = nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  const std::vector<row> rows = {
      {"an object request, the transactions unreadable", &failing_store::fail_tx_reads, ask_for_objects,
       "failed to handle request NOTIFY_REQUEST_GET_OBJECTS: this node's store failed, not answering", OBJECTS},
      {"an object request, the blocks unreadable", &failing_store::fail_block_reads, ask_for_objects,
       "failed to handle request NOTIFY_REQUEST_GET_OBJECTS: this node's store failed, not answering", OBJECTS},
      {"a request for a block's transactions, the block unreadable", &failing_store::fail_block_reads,
       ask_for_missing_txs,
       "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX, failed to read the requested block: this "
       "node's store failed, not answering",
       TRANSACTIONS},
      {"a request for a block's transactions, the transactions unreadable", &failing_store::fail_tx_reads,
       ask_for_missing_txs,
       "Failed to handle request NOTIFY_REQUEST_WISPEN_MISSING_TX, failed to get requested transactions: this "
       "node's store failed, not answering",
       TRANSACTIONS},
      {"a chain request, the blocks unreadable", &failing_store::fail_block_reads, ask_for_the_chain,
       "Failed to handle NOTIFY_REQUEST_CHAIN: this node's store failed, not answering", CHAIN},
      {"a chain request, the first block damaged", &failing_store::damage_block_reads, ask_for_the_chain,
       "Failed to handle NOTIFY_REQUEST_CHAIN: first block not found", CHAIN},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.road);
    serving_node n;
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    (n.failing.store->*r.fail)(true);
    const int result = r.ask(n);
    (n.failing.store->*r.fail)(false);
    EXPECT_EQ(result, 1) << "the connection is kept";
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    EXPECT_EQ(n.node.endpoint.drops(), 0u);
    EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), 0u);
    EXPECT_TRUE(n.node.endpoint.sent_messages().empty());
    // Nothing was answered: the same request, once the store reads again, is.
    EXPECT_EQ(r.ask(n), 1);
    const auto sent = n.node.endpoint.sent_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, r.answer);
  }
}

// The same requests on a sound store are answered: the failures above are
// the store's alone.
TEST(ProtocolOwnStore, TheSameRequestsOnASoundStoreAreAnswered) {
  const std::vector<std::pair<int, int (*)(serving_node&)>> requests = {
      {nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, ask_for_objects},
      {nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, ask_for_missing_txs},
      {nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID, ask_for_the_chain},
  };
  for (const auto& [answer, ask] : requests) {
    SCOPED_TRACE(answer);
    serving_node n;
    EXPECT_EQ(ask(n), 1);
    const auto sent = n.node.endpoint.sent_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, answer);
  }
}

// Lines about the node's own state, each on its road, at the default rules.
TEST(ProtocolOwnTrouble, LinesAboutTheNodesOwnStateShowAtTheDefaultRules) {
  struct row {
    const char* road;
    std::function<void(serving_node&)> walk;
    const char* line;
  };
  const std::vector<row> rows = {
      {"a callback's chain request, the store reading as empty",
       [](serving_node& n) {
         n.peer->m_state = context_t::state_synchronizing;
         n.peer->m_callback_request_count = 1;
         n.failing.store->read_as_empty(true);
         EXPECT_TRUE(n.node.handler->on_callback(*n.peer));
         n.failing.store->read_as_empty(false);
       },
       "Short chain history is empty"},
      {"the download plan of a peer known to its end with ids still asked for",
       [](serving_node& n) {
         const std::uint64_t top = n.chain.fixture.height();
         n.node.chain().set_target_blockchain_height(top);
         n.peer->m_state = context_t::state_synchronizing;
         n.peer->m_last_response_height = top - 1;
         n.peer->m_remote_blockchain_height = top;
         n.peer->m_requested_objects.insert(protocol_test::unknown_id(1));
         EXPECT_FALSE(n.node.handler->request_missing_objects(*n.peer, false, false));
       },
       "request_missing_blocks final condition failed!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.road);
    serving_node n;
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    r.walk(n);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
  }
}

}  // namespace
