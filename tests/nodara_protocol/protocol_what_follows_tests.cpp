// What follows from whose failure kept a block off the chain, on every road
// a block takes: each kind of failure made to happen for real (a broken
// block, one ahead of the clock, a commit the store refuses, damage where
// the store reads, a proof-of-work hash this machine cannot compute) on a
// peer's span, a relayed block and a block this node found, and what the
// road then did held against what_follows_from: whether the sender was
// charged, whether the block went on to the peers, whether adding waited
// (and, for a relayed block it turns away, in whose words), and where the
// block came from again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blockchain_db/db_exceptions.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/what_follows.h"
#include "protocol_relay_node.h"
#include "protocol_sync_chain.h"
#include "protocol_test_support.h"
#include "support/failing_store.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace {

using nodara::failure_kind;
using nodara::retry_from;
using nodara::wait_cause;
using protocol_test::context_t;
using protocol_test::handler_harness;
using protocol_test::relay_chain;
using test_support::chain_fixture;

// How far ahead of the node's clock a block of a peer with a wrong clock lies.
constexpr std::uint64_t CLOCK_LEAD = 3 * 3600;
const char STORES_HOLD[] = "not tried while the local store cannot keep blocks";
const char MACHINES_HOLD[] = "not tried while this machine lacks the memory to check blocks";

// A node one block below the relay chain's top on a store that fails on
// demand, with the block's sender (127.0.0.9) and a bystander (127.0.0.10).
struct road_node {
  explicit road_node(const relay_chain& c) : chain(c) {
    machine.new_store = [this] { return store = new test_support::failing_store; };
    node = std::make_unique<handler_harness>(chain.fixture, chain.ours, machine);
    node->endpoint.add(*sender);
    node->endpoint.add(*other);
  }
  std::uint64_t height() { return node->chain().get_current_blockchain_height(); }
  int relay(context_t& from, const nodara::block& b, std::vector<nodara::blobdata> txs) {
    auto r = protocol_test::relay_node::compact(nodara::block_to_blob(b), std::move(txs), chain.ours + 1);
    return node->handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, r, from);
  }
  int deliver(context_t& from, const chain_fixture& blocks) {
    nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
    protocol_test::ask_for(blocks, chain.ours, chain.ours + 1, from, r);
    return node->handler->handle_response_get_objects(nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, r, from);
  }
  bool found(const nodara::block& b) {
    nodara::block copy = b;
    nodara::block_verification_context bvc{};
    return node->chain().handle_block_found(copy, bvc);
  }

  const relay_chain& chain;
  core_test::test_machine machine;
  test_support::failing_store* store = nullptr;  // owned by the node's core
  std::unique_ptr<handler_harness> node;
  std::unique_ptr<context_t> sender = protocol_test::make_connection(9);
  std::unique_ptr<context_t> other = protocol_test::make_connection(10);
  // While set, this machine cannot compute a proof-of-work hash.
  std::unique_ptr<test_support::pow_hash_unavailable_scope> unavailable;
};

// A kind of failure and how to make it: the chain whose block at the node's
// next height is handed in (the relay chain itself, or a fork of it built on
// the node's own clock), and the fault armed before it is handed in and
// disarmed after.
struct reason {
  const char* name;
  failure_kind kind;
  std::function<chain_fixture(const relay_chain&)> blocks;
  std::function<void(road_node&)> arm;
  std::function<void(road_node&)> disarm;
};

chain_fixture the_top(const relay_chain& c) { return c.fixture.fork_at(c.ours + 1); }

chain_fixture broken_top(const relay_chain& c) {
  chain_fixture f = c.fixture.fork_at(c.ours);
  f.add_given_block(f.make_invalid_block(test_support::invalid_block::miner_tx_overpays), {});
  return f;
}

chain_fixture top_ahead_of_the_clock(const relay_chain& c) {
  chain_fixture f = c.fixture.fork_at(c.ours);
  test_support::block_shape shape;
  shape.timestamp = test_support::wall_seconds() + CLOCK_LEAD;
  f.add_given_block(f.make_shaped_block(1, {}, shape), {});
  return f;
}

const std::vector<reason>& reasons() {
  const auto nothing = [](road_node&) {};
  static const std::vector<reason> rows = {
      {"nothing fails", failure_kind::none, the_top, nothing, nothing},
      {"the block is broken", failure_kind::sender, broken_top, nothing, nothing},
      {"the block lies ahead of this node's clock", failure_kind::clock, top_ahead_of_the_clock, nothing, nothing},
      {"the store refuses the batch's commit", failure_kind::store_failed, the_top,
       [](road_node& n) { n.store->fail_next_commit(); }, nothing},
      {"the store is damaged where a ring member is read", failure_kind::store_damaged, the_top,
       [](road_node& n) { n.store->damage_output_reads(true); },
       [](road_node& n) { n.store->damage_output_reads(false); }},
      {"this machine cannot compute the proof-of-work hash", failure_kind::machine, the_top,
       [](road_node& n) { n.unavailable = std::make_unique<test_support::pow_hash_unavailable_scope>(); },
       [](road_node& n) { n.unavailable.reset(); }},
  };
  return rows;
}

// A road a block takes: how the block comes in (`blocks`: the chain whose
// block at the node's next height it is), whether adding waits after it
// (seen by a bystander's good block, which goes in unless adding waits),
// and the same block coming again by the same road.
struct road {
  const char* name;
  bool sent_by_a_peer;  // a sender stands behind it, who may be charged
  bool relays;          // a block it takes goes on to the peers
  bool queued;          // its blocks wait in the download queue, their sender's chain asked for again
  bool names_the_wait;  // a block it turns away while adding waits is said in the wait's words
  std::function<void(road_node&)> prepare;
  std::function<void(road_node&, const chain_fixture& blocks)> hand_in;
  // None for a found block: no peer's blocks come behind it, and it starts
  // none of the protocol's waits (damage stops adding in the core itself,
  // as the block handed in again shows).
  std::function<void(road_node&)> bystanders_block;
  std::function<void(road_node&, const chain_fixture& blocks)> again;
};

const std::vector<road>& roads() {
  static const std::vector<road> all = {
      {"a peer's span", true, false, true, false,
       [](road_node& n) { n.node->chain().set_target_blockchain_height(n.chain.ours + 1); },
       [](road_node& n, const chain_fixture& blocks) { EXPECT_EQ(n.deliver(*n.sender, blocks), 1); },
       [](road_node& n) { n.deliver(*n.other, n.chain.fixture); },
       [](road_node& n, const chain_fixture&) { n.node->handler->try_add_next_blocks(*n.sender); }},
      {"a relayed block", true, true, false, true,
       [](road_node& n) { n.node->handler->on_connection_synchronized(); },
       [](road_node& n, const chain_fixture& blocks) {
         n.relay(*n.sender, blocks.block_at(n.chain.ours), blocks.block_tx_blobs(n.chain.ours));
       },
       [](road_node& n) { n.relay(*n.other, n.chain.top(), n.chain.top_tx_blobs()); },
       [](road_node& n, const chain_fixture& blocks) {
         n.relay(*n.sender, blocks.block_at(n.chain.ours), blocks.block_tx_blobs(n.chain.ours));
       }},
      {"a block this node found", false, true, false, false,
       [](road_node& n) {
         n.node->handler->on_connection_synchronized();
         for (const nodara::blobdata& blob : n.chain.top_tx_blobs()) {
           nodara::tx_verification_context tvc{};
           ASSERT_TRUE(n.node->chain().handle_incoming_tx(blob, tvc, nodara::relay_method::fluff, true));
         }
       },
       [](road_node& n, const chain_fixture& blocks) { n.found(blocks.block_at(n.chain.ours)); }, nullptr,
       [](road_node& n, const chain_fixture& blocks) { n.found(blocks.block_at(n.chain.ours)); }},
  };
  return all;
}

// Whether the wait holds back all adding, not only the sender's chain.
bool holds_back_all_adding(wait_cause wait) {
  return wait == wait_cause::store || wait == wait_cause::machine || wait == wait_cause::damage;
}

TEST(ProtocolWhatFollows, EveryRoadDoesWhatTheTableSaysOfEveryKindOfFailure) {
  const relay_chain& chain = protocol_test::shared_relay_chain();
  for (const reason& why : reasons()) {
    const nodara::what_follows next = nodara::what_follows_from(why.kind);
    for (const road& r : roads()) {
      SCOPED_TRACE(std::string(why.name) + ", on " + r.name);
      road_node n(chain);
      const chain_fixture blocks = why.blocks(chain);
      r.prepare(n);
      n.node->endpoint.take_relays();
      test_support::log_capture log;

      why.arm(n);
      r.hand_in(n, blocks);
      why.disarm(n);
      EXPECT_EQ(n.height(), why.kind == failure_kind::none ? chain.ours + 1 : chain.ours);
      const bool charged = next.charged && r.sent_by_a_peer;
      EXPECT_EQ(n.node->endpoint.host_fail(protocol_test::RELAY_PEER_HOST) > 0, charged);
      EXPECT_EQ(n.node->endpoint.drops() > 0, charged);
      EXPECT_EQ(n.node->endpoint.take_relays().size(), next.relayed && r.relays ? 1u : 0u);

      // Whether adding waits: a good block from a bystander right after.
      if (r.bystanders_block) {
        r.bystanders_block(n);
        const bool held = holds_back_all_adding(next.wait);
        EXPECT_EQ(n.height(), held ? chain.ours : chain.ours + 1) << log.text().substr(0, 4000);
        if (r.names_the_wait) {
          EXPECT_EQ(log.contains(STORES_HOLD), held && next.wait != wait_cause::machine) << log.text().substr(0, 4000);
          EXPECT_EQ(log.contains(MACHINES_HOLD), held && next.wait == wait_cause::machine)
              << log.text().substr(0, 4000);
        }
        EXPECT_EQ(n.node->endpoint.host_fail("127.0.0.10"), 0u);
      }

      // Where the block comes from again, once the wait is over.
      switch (next.retry) {
        case retry_from::nowhere:
          if (why.kind != failure_kind::store_damaged) break;
          n.machine.clock.advance(nodara::adding_wait::RETRY_INTERVAL);
          r.again(n, blocks);
          EXPECT_EQ(n.height(), chain.ours) << "the damaged store took a block";
          break;
        case retry_from::same_blocks:
          n.machine.clock.advance(nodara::adding_wait::RETRY_INTERVAL);
          n.node->endpoint.take_relays();
          r.again(n, blocks);
          EXPECT_EQ(n.height(), chain.ours + 1) << log.text().substr(0, 4000);
          EXPECT_EQ(n.node->endpoint.take_relays().size(), r.relays ? 1u : 0u);
          break;
        case retry_from::senders_chain:
          // Of a span: its sender is asked for its chain again once the
          // clock's wait is over, and not before. A relayed block comes
          // again by sync.
          if (!r.queued) break;
          n.node->endpoint.take_sent();
          EXPECT_TRUE(n.node->handler->request_missing_objects(*n.sender, false, false));
          EXPECT_FALSE(protocol_test::chain_requested_of(n.node->endpoint.take_sent(), *n.sender));
          n.machine.clock.advance(nodara::clock_wait::RETRY_INTERVAL);
          EXPECT_TRUE(n.node->handler->request_missing_objects(*n.sender, false, false));
          EXPECT_TRUE(protocol_test::chain_requested_of(n.node->endpoint.take_sent(), *n.sender));
          break;
      }
      EXPECT_FALSE(log.contains("added as invalid")) << log.text().substr(0, 4000);
    }
  }
}

}  // namespace
