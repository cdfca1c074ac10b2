// Downloaded blocks on real cores over the chain fixture: the refusals of
// object responses, each row with its log line, the score its host is
// charged and nothing queued; an accepted span added to the chain; spans the
// chain cannot take yet; a span that fails verification charging its sender
// before its host is cut off; spans whose blocks lie ahead of the node's
// clock, which hold back only their own chain; and blocks a full store
// cannot keep, which charge nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/db_exceptions.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "protocol_relay_node.h"
#include "protocol_sync_chain.h"
#include "protocol_test_support.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/store_map_size.h"
#include "support/test_clock.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace {

using nodara::NOTIFY_RESPONSE_GET_OBJECTS;
using protocol_test::ask_for;
using protocol_test::chain_requested_of;
using protocol_test::context_t;
using protocol_test::failing_store_node;
using protocol_test::filled_spans;
using protocol_test::handler_harness;
using protocol_test::handler_node;
using protocol_test::PEER_HOST;
using protocol_test::shared_sync_chain;
using protocol_test::sync_chain;
using protocol_test::unknown_id;
using test_support::chain_fixture;

// ---- 2004 ----

struct objects_row {
  const char* name;
  std::function<void(NOTIFY_RESPONSE_GET_OBJECTS::request_t&, context_t&, const sync_chain&)> change;
  const char* line;
  unsigned host_score;
  bool bad_span;
};

// The context of a peer asked for every block above ours, and its answer.
void ask_for_the_rest(const sync_chain& chain, context_t& c, NOTIFY_RESPONSE_GET_OBJECTS::request_t& r) {
  ask_for(chain.fixture, chain.ours, chain.fixture.height(), c, r);
}

// The first block with its generation input replaced by another kind.
std::string two_input_block(const sync_chain& chain) {
  nodara::block b = chain.fixture.block_at(chain.ours);
  b.miner_tx.vin.front() = nodara::txin_to_script{};
  b.miner_tx.invalidate_caches();
  b.set_hash_valid(false);
  return nodara::block_to_blob(b);
}

TEST(ProtocolObjectResponse, RefusalsDropThePeerAndQueueNothing) {
  const std::vector<objects_row> rows = {
      {"not asked for", [](auto&, auto& c, auto&) { c.m_expected_response = 0; },
       "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection", 1, false},
      {"not asked for, beside a request given up for other blocks",
       [](auto&, auto& c, auto&) {
         c.m_expected_response = 0;
         c.m_given_up_objects = {unknown_id(7)};
       },
       "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection", 1, false},
      {"no blocks", [](auto& r, auto&, auto&) { r.blocks.clear(); }, "sent wrong NOTIFY_HAVE_OBJECTS: no blocks", 1,
       true},
      {"height below the last response", [](auto& r, auto& c, auto&) { r.current_blockchain_height = c.m_last_response_height - 1; },
       "< m_last_response_height=", 0, true},
      {"unparsable block", [](auto& r, auto&, auto&) { r.blocks[0].block = "xyz"; },
       "sent wrong block: failed to parse and validate block: 78797a (3 bytes), dropping connection", 0, true},
      {"a huge unparsable block is logged cut",
       [](auto& r, auto&, auto&) { r.blocks[0].block = std::string(100000, '\x5a'); },
       "5a5a5a... (100000 bytes), dropping connection", 0, true},
      {"a miner transaction without a generation input", [](auto& r, auto&, auto& chain) { r.blocks[0].block = two_input_block(chain); },
       // The block parser itself refuses a miner transaction of another shape.
       "sent wrong block: failed to parse and validate block: ", 0, true},
      {"a block missing from the run", [](auto& r, auto&, auto&) { r.blocks.erase(r.blocks.begin() + 1); },
       "Sent invalid chain", 0, true},
      {"a block of another chain", [](auto&, auto& c, auto&) { c.m_expected_hashes[2] = unknown_id(3); },
       "Sent invalid chain", 0, true},
      {"a first block of another parent", [](auto&, auto& c, auto&) { c.m_expected_hashes[0] = unknown_id(4); },
       "Sent invalid chain", 0, true},
      {"ahead of the expected height", [](auto&, auto& c, auto&) { c.m_expected_height -= 1; },
       "sent block ahead of expected height, dropping connection", 0, true},
      {"not requested",
       [](auto&, auto& c, auto& chain) { c.m_requested_objects.erase(chain.ids(chain.ours + 1, chain.ours + 2)[0]); },
       " wasn't requested, dropping connection", 0, true},
      {"a transaction too many",
       [](auto& r, auto&, auto&) { r.blocks.back().txs.emplace_back(std::string("tx"), crypto::null_hash); },
       " mismatch with block_complete_entry.m_txs.size()=1, dropping connection", 0, true},
      {"a requested block left out",
       [](auto&, auto& c, auto&) { c.m_requested_objects.insert(unknown_id(5)); },
       "returned not all requested objects (context.m_requested_objects.size()=1), dropping connection", 0, true},
      {"pruned entry not asked for", [](auto& r, auto&, auto&) { r.blocks[0].pruned = true; },
       "returned a pruned block, dropping connection", 0, true},
      {"weight of a full entry", [](auto& r, auto&, auto&) { r.blocks[0].block_weight = 1000; },
       "returned a block weight for a non pruned block, dropping connection", 0, true},
      {"prunable hash of a full entry", [](auto& r, auto&, auto&) { r.blocks[0].txs[0].prunable_hash = unknown_id(6); },
       "returned at least one pruned object which we did not expect, dropping connection", 0, true},
      {"lower than claimed at -1",
       [](auto&, auto& c, auto&) {
         c.m_remote_blockchain_height = c.m_remote_blockchain_height + 5;
         c.m_score = -1;
       },
       "Claims ", 5, false},
  };
  for (const objects_row& row : rows) {
    SCOPED_TRACE(row.name);
    handler_node n;
    NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
    ask_for_the_rest(n.chain, *n.peer, r);
    row.change(r, *n.peer, n.chain);
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer), -1);
    EXPECT_TRUE(log.contains(row.line)) << log.text().substr(0, 4000);
    EXPECT_EQ(n.node.endpoint.drops(), 1u);
    EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), row.host_score);
    EXPECT_EQ(n.node.handler->bad_spans_downloaded(), row.bad_span ? 1u : 0u);
    EXPECT_EQ(filled_spans(*n.node.handler), 0u);
    EXPECT_EQ(n.node.chain().get_current_blockchain_height(), n.chain.ours);
  }
}

TEST(ProtocolObjectResponse, AcceptedSpanIsAddedToTheChain) {
  handler_node n;
  NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
  ask_for_the_rest(n.chain, *n.peer, r);
  n.node.chain().set_target_blockchain_height(n.chain.fixture.height());
  test_support::log_capture log;
  ASSERT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer), 1);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);
  EXPECT_EQ(n.node.chain().get_current_blockchain_height(), n.chain.fixture.height());
  EXPECT_EQ(filled_spans(*n.node.handler), 0u);
  EXPECT_TRUE(log.contains("Synced " + std::to_string(n.chain.fixture.height()) + "/")) << log.text();
  EXPECT_EQ(n.peer->m_last_peer_block_hash, n.chain.ids(n.chain.fixture.height() - 1, n.chain.fixture.height())[0]);
}

// A block entry whose transfer belongs to another block drops the span's
// sender with an error line: the entry is malformed, no block rule failed.
TEST(ProtocolObjectResponse, ATransferOfAnotherBlockIsAnError) {
  handler_node n;
  NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
  ask_for_the_rest(n.chain, *n.peer, r);
  n.node.chain().set_target_blockchain_height(n.chain.fixture.height());
  // The shared chain's first two blocks past the node's top carry one
  // transfer each.
  ASSERT_EQ(r.blocks[0].txs.size(), 1u);
  ASSERT_EQ(r.blocks[1].txs.size(), 1u);
  std::swap(r.blocks[0].txs[0].blob, r.blocks[1].txs[0].blob);
  test_support::log_capture log;
  mlog_set_log("*:FATAL,net.nd:ERROR");
  n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer);
  EXPECT_TRUE(log.contains("transaction parsing failed for 1 or more txs in NOTIFY_RESPONSE_GET_OBJECTS,dropping "
                           "connections"))
      << log.text();
  EXPECT_EQ(n.node.endpoint.drops(), 1u);
}

// ---- a span that fails verification ----

TEST(ProtocolBadSpan, TheSenderIsChargedBeforeItsHostIsCutOff) {
  struct row {
    const char* name;
    test_support::invalid_block kind;
  };
  const std::vector<row> rows = {
      {"wrong major version", test_support::invalid_block::wrong_major_version},
      {"miner pays itself too much", test_support::invalid_block::miner_tx_overpays},
  };
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(30);
  const std::uint64_t ours = fixture.height();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const nodara::block bad = fixture.make_invalid_block(r.kind);
    const crypto::hash bad_id = nodara::get_block_hash(bad);
    core_test::test_machine machine;
    handler_harness node(fixture, ours, machine);
    node.chain().set_target_blockchain_height(ours + 1);
    auto sender = protocol_test::make_connection(9);
    auto same_host = protocol_test::make_connection(9, true);
    node.endpoint.add(*sender);
    node.endpoint.add(*same_host);
    context_t& c = *sender;
    c.m_state = context_t::state_synchronizing;
    c.m_expected_hashes_start = ours - 1;
    c.m_expected_hashes = {nodara::get_block_hash(fixture.block_at(ours - 1)), bad_id};
    c.m_requested_objects = {bad_id};
    c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
    c.m_expected_height = ours;
    c.m_last_response_height = ours;
    c.m_remote_blockchain_height = ours + 1;
    NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
    response.blocks.resize(1);
    response.blocks[0].block = nodara::block_to_blob(bad);
    response.current_blockchain_height = ours + 1;
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, c), 1);
    EXPECT_TRUE(log.contains("Block verification failed, dropping connection")) << log.text();
    EXPECT_FALSE(log.contains("span connection id not found"));
    // 1 for the block, 5 for the host, 1 for the host's other connection.
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 7u);
    EXPECT_FALSE(node.endpoint.is_open(sender->m_connection_id));
    EXPECT_FALSE(node.endpoint.is_open(same_host->m_connection_id));
    EXPECT_EQ(node.chain().get_current_blockchain_height(), ours);
    EXPECT_EQ(filled_spans(*node.handler), 0u);
  }
}

// ---- spans the chain cannot take yet ----

// A delivered span that does not build on our top: old blocks are dropped
// and counted, a span whose parent another peer is fetching waits in the
// queue, and one whose parent nobody fetches waits for the download above
// our top or, at our top or below, makes the connection ask for the chain
// again. Nothing reaches the chain and nobody is dropped.
TEST(ProtocolAddingPass, SpansTheChainCannotTakeYet) {
  struct row {
    const char* name;
    bool fork;                   // the span is of a fork below our top
    int from, to;                // the span's heights, from our height on
    int needed_from, needed_to;  // the ids the peer still offers beside it
    bool parent_on_its_way;      // another peer holds the span below it
    const char* line;
    std::size_t old_spans;
    std::size_t filled_spans;
    bool chain_requested;
  };
  const std::vector<row> rows = {
      {"blocks we have", false, -5, 0, 0, 10, false, "These are old blocks, ignoring: blocks ", 1, 0, false},
      {"a parent on its way", false, 5, 10, 0, 0, true, " parent was requested, we'll get back to it", 0, 1, false},
      {"a parent nobody fetches, above our top", false, 5, 10, 0, 5, false,
       "Got block with unknown parent which was not requested, but peer does not have that block - back to download",
       0, 1, false},
      {"a parent nobody fetches, below our top", true, -2, 0, 0, 0, false,
       "Got block with unknown parent which was not requested - querying block hashes", 0, 0, true},
  };
  const sync_chain& chain = shared_sync_chain();
  const auto height = [&](int offset) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(chain.ours) + offset);
  };
  // A fork of another miner's four blocks up to our height.
  chain_fixture fork = chain.fixture.fork_at(chain.ours - 4);
  fork.add_blocks(4, 1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    handler_node n;
    n.node.chain().set_target_blockchain_height(chain.fixture.height());
    auto owner = protocol_test::make_connection(10);
    n.node.endpoint.add(*owner);
    if (r.parent_on_its_way) {
      owner->m_state = context_t::state_synchronizing;
      for (const crypto::hash& id : chain.ids(chain.ours, height(r.from))) owner->m_needed_objects.emplace_back(id, 0);
      owner->m_last_response_height = height(r.from) - 1;
      owner->m_remote_blockchain_height = chain.fixture.height();
      ASSERT_TRUE(n.node.handler->request_missing_objects(*owner, false, false));
    }
    n.node.endpoint.take_sent();
    NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
    ask_for(r.fork ? fork : chain.fixture, height(r.from), height(r.to), *n.peer, response);
    if (r.needed_to > r.needed_from) {
      for (const crypto::hash& id : chain.ids(height(r.needed_from), height(r.needed_to)))
        n.peer->m_needed_objects.emplace_back(id, 0);
      n.peer->m_last_response_height = height(r.needed_to) - 1;
    }
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, *n.peer), 1);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    EXPECT_EQ(n.node.handler->old_spans_downloaded(), r.old_spans);
    EXPECT_EQ(filled_spans(*n.node.handler), r.filled_spans);
    EXPECT_EQ(n.node.chain().get_current_blockchain_height(), chain.ours);
    EXPECT_EQ(n.node.endpoint.drops(), 0u);
    bool chain_requested = false;
    for (const auto& sent : n.node.endpoint.take_sent())
      chain_requested = chain_requested || sent.command == nodara::NOTIFY_REQUEST_CHAIN::ID;
    EXPECT_EQ(chain_requested, r.chain_requested);
  }
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// ---- blocks ahead of this node's clock ----

// `count` blocks on `base` cut back to `from` blocks, stamped `lead` seconds
// and more ahead of the node's clock: the chain of a peer whose clock runs
// ahead.
chain_fixture chain_ahead_of_clock(const chain_fixture& base, std::uint64_t from, std::size_t count,
                                   std::uint64_t lead) {
  chain_fixture ahead = base.fork_at(from);
  for (std::size_t i = 0; i < count; ++i) {
    test_support::block_shape shape;
    shape.timestamp = test_support::wall_seconds() + lead + i;
    ahead.add_given_block(ahead.make_shaped_block(1, {}, shape), {});
  }
  return ahead;
}

constexpr std::uint64_t THREE_HOURS = 3 * 3600;

// A peer whose clock runs three hours ahead delivers a span of its blocks,
// which lie beyond the node's clock, beside an honest peer whose blocks stand
// at the same heights. The span leaves the queue and its sender is neither
// charged nor dropped: its chain waits for the clock, and nothing else does.
// The honest peer's span goes in, and so does the block it relays next; the
// node says once that the first peer's clock looks wrong, never its own. Once
// the wait is over, the first peer is asked for its chain again.
TEST(ProtocolClockAhead, APeersChainAheadOfTheClockHoldsBackOnlyItself) {
  const sync_chain& chain = shared_sync_chain();
  const std::uint64_t top = chain.fixture.height();
  core_test::test_machine machine;
  handler_harness node(chain.fixture, chain.ours, machine);
  const chain_fixture ahead = chain_ahead_of_clock(chain.fixture, chain.ours, 5, THREE_HOURS);
  auto clock_ahead = protocol_test::make_connection(9);
  auto honest = protocol_test::make_connection(10);
  node.endpoint.add(*clock_ahead);
  node.endpoint.add(*honest);
  node.handler->on_connection_synchronized();
  node.chain().set_target_blockchain_height(top);
  test_support::log_capture log;
  const auto nobody_charged = [&] {
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
    EXPECT_EQ(node.endpoint.host_fail("127.0.0.10"), 0u);
    EXPECT_EQ(node.handler->bad_spans_downloaded(), 0u);
  };

  NOTIFY_RESPONSE_GET_OBJECTS::request_t early{};
  ask_for(ahead, chain.ours, ahead.height(), *clock_ahead, early);
  EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, early, *clock_ahead), 1);
  EXPECT_TRUE(log.contains("lie ahead of this node's clock: its chain waits 10 s")) << log.text().substr(0, 4000);
  EXPECT_EQ(filled_spans(*node.handler), 0u) << "the span stays in the heights other peers' spans need";
  EXPECT_EQ(clock_ahead->m_state, context_t::state_standby);
  EXPECT_EQ(node.chain().get_current_blockchain_height(), chain.ours);
  nobody_charged();

  NOTIFY_RESPONSE_GET_OBJECTS::request_t fitting{};
  ask_for(chain.fixture, chain.ours, top, *honest, fitting);
  EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, fitting, *honest), 1);
  EXPECT_EQ(node.chain().get_current_blockchain_height(), top) << log.text().substr(0, 4000);

  chain_fixture next = chain.fixture.fork_at(top);
  next.add_blocks(1);
  honest->m_state = context_t::state_normal;
  node.endpoint.take_relays();
  auto relayed = protocol_test::relay_node::compact(nodara::block_to_blob(next.top()), {}, top + 1);
  EXPECT_EQ(node.handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, relayed, *honest), 1);
  EXPECT_EQ(node.chain().get_current_blockchain_height(), top + 1) << log.text().substr(0, 4000);
  EXPECT_EQ(node.endpoint.take_relays().size(), 1u);

  EXPECT_EQ(occurrences(log.text(), "that peer's clock looks wrong"), 1u) << log.text().substr(0, 4000);
  EXPECT_TRUE(log.contains("Blocks from peer 127.0.0.9:18080 lie ")) << log.text().substr(0, 4000);
  EXPECT_TRUE(log.contains("(about 3 hours)")) << log.text().substr(0, 4000);
  EXPECT_FALSE(log.contains("This node's clock may be wrong")) << log.text().substr(0, 4000);

  // Nothing is asked of it while the wait lasts, its chain once it is over.
  node.endpoint.take_sent();
  machine.advance_seconds(9);
  EXPECT_TRUE(node.handler->request_missing_objects(*clock_ahead, false, false));
  EXPECT_TRUE(node.endpoint.take_sent().empty());
  EXPECT_EQ(clock_ahead->m_state, context_t::state_standby);
  machine.advance_seconds(1);
  EXPECT_TRUE(node.handler->request_missing_objects(*clock_ahead, false, false));
  EXPECT_TRUE(chain_requested_of(node.endpoint.take_sent(), *clock_ahead));
  nobody_charged();
}

// A syncing node whose one peer announces a heavier chain that lies ahead of
// this node's clock, while another peer's chain fits it, is synchronised
// once it holds the fitting chain: the early chain waits for its peer's
// clock and keeps nothing else waiting (the node mines and takes relayed
// blocks meanwhile). With no other peer's block fitting yet, one peer of
// two cannot make the node doubt its own clock: it goes on syncing.
TEST(ProtocolClockAhead, APeerWhoseClockLooksWrongKeepsNoNodeSyncing) {
  const sync_chain& chain = shared_sync_chain();
  const std::uint64_t top = chain.fixture.height();
  const chain_fixture ahead = chain_ahead_of_clock(chain.fixture, chain.ours, 5, THREE_HOURS);
  for (const bool honest_chain_fits : {true, false}) {
    SCOPED_TRACE(honest_chain_fits ? "another peer's chain fits this node's clock" : "no other block fitted yet");
    core_test::test_machine machine;
    handler_harness node(chain.fixture, chain.ours, machine);
    auto clock_ahead = protocol_test::make_connection(9);
    auto honest = protocol_test::make_connection(10);
    node.endpoint.add(*clock_ahead);
    node.endpoint.add(*honest);
    // The early peer announced a chain taller and heavier than any other.
    clock_ahead->m_remote_blockchain_height = top + 10;
    clock_ahead->m_remote_cumulative_difficulty = ~nodara::difficulty_type(0) >> 1;
    honest->m_remote_blockchain_height = honest_chain_fits ? top : chain.ours;
    node.chain().set_target_blockchain_height(top + 10);

    NOTIFY_RESPONSE_GET_OBJECTS::request_t early{};
    ask_for(ahead, chain.ours, ahead.height(), *clock_ahead, early);
    EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, early, *clock_ahead), 1);
    if (honest_chain_fits) {
      NOTIFY_RESPONSE_GET_OBJECTS::request_t fitting{};
      ask_for(chain.fixture, chain.ours, top, *honest, fitting);
      EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, fitting, *honest), 1);
    }
    EXPECT_EQ(node.chain().get_current_blockchain_height(), honest_chain_fits ? top : chain.ours);
    // The honest connection has nothing more to download, and settles.
    honest->m_state = context_t::state_synchronizing;
    EXPECT_TRUE(node.handler->request_missing_objects(*honest, false, false));
    EXPECT_EQ(node.handler->is_synchronized(), honest_chain_fits);
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
  }
}

// This node's clock runs three hours behind its only peer's: the peer's span
// is refused, and the peer neither charged nor dropped. The node says once
// that its own clock may be wrong, asks the peer for its chain again after
// each wait, and takes the span once its clock is right.
TEST(ProtocolClockAhead, ThisNodesClockBehindChargesNobodyAndTheChainGoesInOnceTheClockIsRight) {
  handler_node n;
  const std::uint64_t top = n.chain.fixture.height();
  const std::uint64_t first = n.chain.fixture.block_at(n.chain.ours).timestamp;
  n.machine.clock.set_wall(test_support::wall_at(static_cast<std::int64_t>(first - THREE_HOURS)));
  n.node.chain().set_target_blockchain_height(top);
  test_support::log_capture log;
  const auto deliver = [&] {
    NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
    ask_for_the_rest(n.chain, *n.peer, r);
    EXPECT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer), 1);
    EXPECT_EQ(n.node.endpoint.drops(), 0u);
    EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), 0u);
    EXPECT_EQ(filled_spans(*n.node.handler), 0u);
  };

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    deliver();
    EXPECT_EQ(n.node.chain().get_current_blockchain_height(), n.chain.ours);
    EXPECT_EQ(n.peer->m_state, context_t::state_standby);
    n.node.endpoint.take_sent();
    n.machine.advance_seconds(10);
    EXPECT_TRUE(n.node.handler->request_missing_objects(*n.peer, false, false));
    EXPECT_TRUE(chain_requested_of(n.node.endpoint.take_sent(), *n.peer));
  }
  EXPECT_EQ(occurrences(log.text(), "This node's clock may be wrong"), 1u) << log.text().substr(0, 4000);
  EXPECT_TRUE(log.contains("(about 3 hours)")) << log.text().substr(0, 4000);
  EXPECT_FALSE(log.contains("that peer's clock looks wrong")) << log.text().substr(0, 4000);

  n.machine.clock.set_wall(test_support::wall_at(core_test::MACHINE_WALL_START));
  deliver();
  EXPECT_EQ(n.node.chain().get_current_blockchain_height(), top);
}

// ---- blocks the store cannot keep ----

// The node's store lies on a small tmpfs without room for the span a peer
// delivers: the file system has no byte left, or the map is full and cannot
// grow with less than 1 GiB free. Nobody is charged or dropped and the span
// stays queued; adding waits 10 s before it tries again, however often the
// connection comes back meanwhile, with one line per try; once there is room
// the next try adds the span.
TEST(ProtocolFullStore, ASpanTheStoreCannotKeepChargesNobodyAndIsTriedAgainLater) {
  enum class lack { disk_space, map_growth };
  struct row {
    const char* name;
    lack lacking;
    const char* condition;  // in the line of each try
    const char* attempt;    // the line each try writes once
  };
  const std::vector<row> rows = {
      {"no space left on the file system", lack::disk_space, "no space left: 0 MB free in ",
       "Exception in cleanup_handle_incoming_blocks: "},
      {"a full map that cannot grow", lack::map_growth, "the store's map is full (",
       "Error adding block with hash: "},
  };
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(20);
  const std::uint64_t ours = fixture.height();
  // More blocks than the store's free pages hold.
  fixture.add_blocks(300);
  const std::uint64_t top = fixture.height();
  test_support::chain_node witness(fixture);
  witness.catch_up(fixture);
  const nodara::difficulty_type top_difficulty = witness.chain().get_db().get_block_cumulative_difficulty(top - 1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    test_support::temp_dir mount_point;
    test_support::tmpfs_mount small(mount_point.path(), r.lacking == lack::disk_space ? "16m" : "64m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // A map just big enough for the node's first blocks.
    test_support::open_map_size_scope map_size(r.lacking == lack::map_growth ? 256 << 10 : 0);
    core_test::test_machine machine;
    handler_harness node(fixture, ours, machine, mount_point.path());
    node.chain().set_target_blockchain_height(top);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
    ask_for(fixture, ours, top, *peer, response);
    // It announced what it delivers: a span that did not make the chain grow
    // would be charged as a short chain.
    peer->m_remote_cumulative_difficulty = top_difficulty;

    if (r.lacking == lack::disk_space) small.fill("filler");
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, *peer), 1);
    EXPECT_EQ(occurrences(log.text(), r.attempt), 1u) << log.text().substr(0, 4000);
    EXPECT_TRUE(log.contains(r.condition)) << log.text().substr(0, 4000);
    const auto nobody_charged = [&] {
      EXPECT_EQ(node.endpoint.drops(), 0u);
      EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
      EXPECT_EQ(node.handler->bad_spans_downloaded(), 0u);
      EXPECT_FALSE(log.contains("dropping connection")) << log.text().substr(0, 4000);
      EXPECT_EQ(filled_spans(*node.handler), 1u);
      EXPECT_EQ(node.chain().get_current_blockchain_height(), ours);
    };
    nobody_charged();
    EXPECT_EQ(peer->m_state, context_t::state_standby);

    // The standby timer wakes the connection again and again: no try before
    // the 10 s are over, and one then.
    for (int seconds : {0, 9}) {
      machine.advance_seconds(seconds);
      node.handler->try_add_next_blocks(*peer);
      EXPECT_EQ(occurrences(log.text(), r.attempt), 1u) << "tried again after " << seconds << " s";
      EXPECT_EQ(peer->m_state, context_t::state_standby);
    }
    machine.advance_seconds(1);
    node.handler->try_add_next_blocks(*peer);
    EXPECT_EQ(occurrences(log.text(), r.attempt), 2u);
    nobody_charged();

    if (r.lacking == lack::disk_space)
      std::filesystem::remove(mount_point / "filler");
    else
      ASSERT_TRUE(small.resize("2g"));
    machine.advance_seconds(10);
    node.handler->try_add_next_blocks(*peer);
    EXPECT_EQ(occurrences(log.text(), r.attempt), 2u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), top);
    EXPECT_EQ(filled_spans(*node.handler), 0u);
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
  }
}

// A block a peer relays while the store has no byte left: not added, not
// relayed on, and its sender is neither charged nor dropped; the blocks
// relayed after it are not tried until the store's wait is over (each try
// would prepare the block and fail again); with room again, after the wait,
// the same block goes in and on.
TEST(ProtocolFullStore, ARelayedBlockTheStoreCannotKeepIsNotRelayedAndChargesNobody) {
  test_support::temp_dir mount_point;
  test_support::tmpfs_mount small(mount_point.path(), "8m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(10);
  core_test::test_machine machine;
  handler_harness node(fixture, fixture.height(), machine, mount_point.path());
  auto peer = protocol_test::make_connection(9);
  auto other = protocol_test::make_connection(10);
  node.endpoint.add(*peer);
  node.endpoint.add(*other);
  node.handler->on_connection_synchronized();
  const auto relay = [&](const nodara::block& b) {
    auto r = protocol_test::relay_node::compact(nodara::block_to_blob(b), {}, fixture.height() + 1);
    return node.handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, r, *peer);
  };

  small.fill("filler");
  // Blocks go in while the store finds room among its free pages.
  std::optional<nodara::block> refused;
  for (int tries = 0; tries < 2000 && !refused; ++tries) {
    const nodara::block b = fixture.make_block(0, {});
    node.endpoint.take_relays();
    test_support::log_capture log;
    EXPECT_EQ(relay(b), 1);
    if (node.chain().get_current_blockchain_height() > fixture.height()) {
      fixture.add_given_block(b, {});
      continue;
    }
    refused = b;
    EXPECT_TRUE(log.contains("not stored by the local store, not relayed")) << log.text().substr(0, 4000);
    EXPECT_TRUE(node.endpoint.take_relays().empty());
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
  }
  ASSERT_TRUE(refused) << "the store kept every block";
  {
    test_support::log_capture log;
    EXPECT_EQ(relay(*refused), 1);
    EXPECT_TRUE(log.contains("not tried while the local store cannot keep blocks")) << log.text().substr(0, 4000);
    EXPECT_FALSE(log.contains("not stored by the local store")) << log.text().substr(0, 4000);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), fixture.height());
  }

  std::filesystem::remove(mount_point / "filler");
  machine.clock.advance(nodara::adding_wait::RETRY_INTERVAL);
  EXPECT_EQ(relay(*refused), 1);
  EXPECT_EQ(node.chain().get_current_blockchain_height(), fixture.height() + 1);
  const auto relays = node.endpoint.take_relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].command, nodara::NOTIFY_NEW_WISPEN_BLOCK::ID);
  EXPECT_EQ(node.endpoint.drops(), 0u);
}

// ---- the store failing in other ways ----

// The line each road says of a fault, for whose it is (none: no line of
// its own).
struct road_lines {
  const char* span;
  const char* relayed;
  const char* found;
};

// A way the node's store (or its machine) fails while it adds a peer's
// blocks, and how it ends: whether the store still keeps the blocks (the
// failure came after the commit), and whether adding tries the span again
// once its wait is over, or stops for good with the line `said_once`, and
// what each road says of it. `pooled`: the blocks' transactions are in the
// node's pool before they come.
struct store_fault {
  const char* name;
  bool pooled;
  std::function<void(test_support::failing_store&)> arm;
  std::function<void(test_support::failing_store&)> disarm;
  bool kept;
  bool tried_again;
  const char* said_once;
  road_lines says;
};

// What each road says of a failure of the store that can be waited out, of
// its damage and of this machine's.
constexpr road_lines STORES_LINES = {"the store did not keep blocks", "not stored by the local store, not relayed",
                                     "Block found, but the store did not keep it"};
constexpr road_lines DAMAGES_LINES = {nullptr, "not stored by the damaged local store, not relayed",
                                      "Block found, but the store did not keep it"};
constexpr road_lines MACHINES_LINES = {"This machine could not compute the proof-of-work hash of a block of",
                                       "not checked for want of this machine's memory, not relayed",
                                       "Block found, but not checked for want of this machine's memory"};

// While a row's fault is armed, this machine cannot compute a proof-of-work
// hash.
std::unique_ptr<test_support::pow_hash_unavailable_scope>& unavailable_hashes() {
  static std::unique_ptr<test_support::pow_hash_unavailable_scope> scope;
  return scope;
}

// Whether `text` holds the line `said` (nothing to look for when null).
bool says(const std::string& text, const char* said) { return !said || text.find(said) != std::string::npos; }

// Into the node's pool as a peer's broadcast transactions.
void pool_all(handler_harness& node, const std::vector<nodara::blobdata>& blobs) {
  for (const nodara::blobdata& blob : blobs) {
    nodara::tx_verification_context tvc{};
    ASSERT_TRUE(node.chain().handle_incoming_tx(blob, tvc, nodara::relay_method::fluff, true));
  }
}

const std::vector<store_fault>& store_faults() {
  static const std::vector<store_fault> faults = {
      {"the pruning update after the commit fails", false, [](auto& store) { store.fail_pruning_updates(true); },
       [](auto& store) { store.fail_pruning_updates(false); }, true, true, nullptr, {}},
      {"a transaction's removal from the pool finds the map full", true,
       [](auto& store) { store.fill_map_at_next(test_support::lmdb_write::del, nodara::mdb_table::txpool_meta); },
       [](auto&) {}, false, true, nullptr, STORES_LINES},
      {"a transaction's removal from the pool finds the store damaged", true,
       [](auto& store) { store.raise_at_pool_removals([] { throw nodara::DB_DAMAGED("(test)"); }); },
       [](auto& store) { store.raise_at_pool_removals(nullptr); }, false, false,
       "(test): no more blocks are added to the damaged store, and the node goes on serving what it holds. To sync "
       "again, stop the node, then delete the existing database and resync.",
       DAMAGES_LINES},
      {"a ring member's read finds the store damaged", false,
       [](auto& store) { store.damage_output_reads(true); }, [](auto& store) { store.damage_output_reads(false); },
       false, false,
       "(test): no more blocks are added to the damaged store, and the node goes on serving what it holds. To sync "
       "again, stop the node, then delete the existing database and resync.",
       DAMAGES_LINES},
      // The node's own failure, which is not the store's either.
      {"this machine cannot compute a block's proof-of-work hash", false,
       [](auto&) { unavailable_hashes() = std::make_unique<test_support::pow_hash_unavailable_scope>(); },
       [](auto&) { unavailable_hashes().reset(); }, false, true, nullptr, MACHINES_LINES},
  };
  return faults;
}

// The node's store (or machine) fails as the row says while a peer's span
// goes in: the peer is neither charged nor dropped, adding stops at the
// block the store failed, and the road says whose the failure was. A span the store kept is done with; one it did not keep
// stays queued while adding waits, and goes in once the store can keep it,
// when the failure can be waited out.
TEST(ProtocolStoreFaults, ASpanChargesNobodyForTheStoresFailure) {
  const sync_chain& chain = shared_sync_chain();
  const std::uint64_t top = chain.fixture.height();
  test_support::chain_node witness(chain.fixture);
  witness.catch_up(chain.fixture);
  const nodara::difficulty_type top_difficulty = witness.chain().get_db().get_block_cumulative_difficulty(top - 1);
  for (const store_fault& f : store_faults()) {
    SCOPED_TRACE(f.name);
    failing_store_node failing(chain.fixture, chain.ours);
    handler_harness& node = *failing.node;
    test_support::failing_store& store = *failing.store;
    node.chain().set_target_blockchain_height(top);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
    ask_for_the_rest(chain, *peer, response);
    // It announced what it delivers: a span that did not make the chain grow
    // would be charged as a short chain.
    peer->m_remote_cumulative_difficulty = top_difficulty;
    if (f.pooled) pool_all(node, chain.fixture.block_tx_blobs(chain.ours));

    f.arm(store);
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, *peer), 1);
    const auto nobody_charged = [&] {
      EXPECT_EQ(node.endpoint.drops(), 0u);
      EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
      EXPECT_EQ(node.handler->bad_spans_downloaded(), 0u);
      EXPECT_FALSE(log.contains("dropping connection")) << log.text().substr(0, 4000);
    };
    nobody_charged();
    // Adding stops at the block the store failed: the blocks after it in the
    // span are not handed to a batch that can only be undone.
    EXPECT_LE(occurrences(log.text(), "Exception at [core::handle_incoming_block()]"), 1u)
        << log.text().substr(0, 4000);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.kept ? top : chain.ours);
    EXPECT_EQ(filled_spans(*node.handler), f.kept ? 0u : 1u);
    EXPECT_EQ(peer->m_state == context_t::state_standby, !f.kept) << "adding waits";
    EXPECT_TRUE(says(log.text(), f.says.span)) << log.text().substr(0, 4000);

    f.disarm(store);
    failing.machine.advance_seconds(10);
    node.handler->try_add_next_blocks(*peer);
    nobody_charged();
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.kept || f.tried_again ? top : chain.ours);
    EXPECT_FALSE(log.contains("added as invalid")) << log.text().substr(0, 4000);
    if (f.said_once) {
      EXPECT_EQ(occurrences(log.text(), f.said_once), 1u) << log.text().substr(0, 4000);
    }

    // What the node holds is served all the same.
    nodara::NOTIFY_REQUEST_GET_OBJECTS::request_t request{};
    request.blocks = chain.ids(chain.ours - 1, chain.ours);
    node.endpoint.take_sent();
    EXPECT_EQ(node.handler->handle_request_get_objects(nodara::NOTIFY_REQUEST_GET_OBJECTS::ID, request, *peer), 1);
    const auto sent = node.endpoint.take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, NOTIFY_RESPONSE_GET_OBJECTS::ID);
  }
}

// A span the store did not keep waits in the queue while adding waits. The
// connection that brought it may meanwhile settle with nothing more to ask
// (its chain exchange ends, every id of its peer being queued already): it
// stands by rather than going normal, and once the wait is over the standby
// check wakes it and the span goes in. Settled normal, no connection would
// ever add the span, and the node would stay below its peer for good.
TEST(ProtocolStoreFaults, ASpanPutOffGoesInOnceTheWaitIsOverThoughItsConnectionSettled) {
  const sync_chain& chain = shared_sync_chain();
  const std::uint64_t top = chain.fixture.height();
  test_support::chain_node witness(chain.fixture);
  witness.catch_up(chain.fixture);
  failing_store_node failing(chain.fixture, chain.ours);
  handler_harness& node = *failing.node;
  node.chain().set_target_blockchain_height(top);
  auto peer = protocol_test::make_connection(9);
  node.endpoint.add(*peer);
  NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
  ask_for_the_rest(chain, *peer, response);
  // It announced what it delivers: no short chain.
  peer->m_remote_cumulative_difficulty = witness.chain().get_db().get_block_cumulative_difficulty(top - 1);
  pool_all(node, chain.fixture.block_tx_blobs(chain.ours));
  failing.store->fill_map_at_next(test_support::lmdb_write::del, nodara::mdb_table::txpool_meta);
  EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, *peer), 1);
  ASSERT_EQ(node.chain().get_current_blockchain_height(), chain.ours);
  ASSERT_EQ(filled_spans(*node.handler), 1u);

  // Nothing more to ask of the peer while the wait lasts.
  EXPECT_TRUE(node.handler->request_missing_objects(*peer, false, false));
  EXPECT_EQ(peer->m_state, context_t::state_standby);

  failing.machine.advance_seconds(10);
  node.endpoint.take_callbacks();
  node.handler->check_standby_peers();
  const auto woken = node.endpoint.take_callbacks();
  ASSERT_EQ(woken.size(), 1u) << "no connection was woken to add the span";
  EXPECT_TRUE(node.handler->on_callback(*peer));
  EXPECT_EQ(node.chain().get_current_blockchain_height(), top);
  EXPECT_EQ(node.endpoint.drops(), 0u);
}

// The node's store (or machine) fails as the row says while a block a peer
// relays goes in (its transactions beside it, or from the pool when the row
// pools them): the sender is neither charged nor dropped, nor asked for
// transactions, the road says whose the failure was, and the block is
// relayed on once the store kept it. One it
// did not keep goes in, and on, when it comes again, unless the store was
// found damaged: then adding stops for good, which is said once.
TEST(ProtocolStoreFaults, ARelayedBlockChargesNobodyForTheStoresFailure) {
  const protocol_test::relay_chain& chain = protocol_test::shared_relay_chain();
  for (const store_fault& f : store_faults()) {
    SCOPED_TRACE(f.name);
    failing_store_node failing(chain.fixture, chain.ours);
    handler_harness& node = *failing.node;
    test_support::failing_store& store = *failing.store;
    auto peer = protocol_test::make_connection(9);
    auto other = protocol_test::make_connection(10);
    node.endpoint.add(*peer);
    node.endpoint.add(*other);
    node.handler->on_connection_synchronized();
    const auto relay = [&] {
      auto r = protocol_test::relay_node::compact(nodara::block_to_blob(chain.top()),
                                                  f.pooled ? std::vector<nodara::blobdata>{} : chain.top_tx_blobs(),
                                                  chain.ours + 1);
      return node.handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, r, *peer);
    };
    if (f.pooled) pool_all(node, chain.top_tx_blobs());
    node.endpoint.take_relays();
    node.endpoint.take_sent();

    f.arm(store);
    test_support::log_capture log;
    EXPECT_EQ(relay(), 1);
    f.disarm(store);
    EXPECT_TRUE(says(log.text(), f.says.relayed)) << log.text().substr(0, 4000);
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(protocol_test::RELAY_PEER_HOST), 0u);
    EXPECT_FALSE(log.contains("dropping connection")) << log.text().substr(0, 4000);
    for (const auto& sent : node.endpoint.take_sent())
      EXPECT_NE(sent.command, nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::ID) << "the sender was asked for transactions";
    EXPECT_EQ(node.endpoint.take_relays().size(), f.kept ? 1u : 0u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.kept ? chain.ours + 1 : chain.ours);
    if (f.kept) continue;

    failing.machine.clock.advance(nodara::adding_wait::RETRY_INTERVAL);
    EXPECT_EQ(relay(), 1);
    EXPECT_EQ(node.endpoint.take_relays().size(), f.tried_again ? 1u : 0u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.tried_again ? chain.ours + 1 : chain.ours);
    EXPECT_EQ(node.endpoint.drops(), 0u);
    if (f.said_once) {
      EXPECT_EQ(occurrences(log.text(), f.said_once), 1u) << log.text().substr(0, 4000);
    }
  }
}

// The node's store (or machine) fails as the row says while a block this
// node found goes in (its transactions from the pool): it is not relayed,
// the miner is told so and the road says whose the failure was, until the
// store kept it. One the store did not keep goes in, and
// on, when it is handed in again, unless the store was found damaged: then
// adding stops for good, which is said once.
TEST(ProtocolStoreFaults, AFoundBlockIsKeptOnlyWhenTheStoreKeepsIt) {
  const protocol_test::relay_chain& chain = protocol_test::shared_relay_chain();
  for (const store_fault& f : store_faults()) {
    SCOPED_TRACE(f.name);
    failing_store_node failing(chain.fixture, chain.ours);
    handler_harness& node = *failing.node;
    // A synchronized peer, for the found block to be relayed to.
    const auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    node.handler->on_connection_synchronized();
    pool_all(node, chain.top_tx_blobs());
    const auto found = [&] {
      nodara::block b = chain.top();
      nodara::block_verification_context bvc{};
      return node.chain().handle_block_found(b, bvc);
    };
    node.endpoint.take_relays();

    f.arm(*failing.store);
    test_support::log_capture log;
    EXPECT_EQ(found(), f.kept);
    f.disarm(*failing.store);
    EXPECT_TRUE(says(log.text(), f.says.found)) << log.text().substr(0, 4000);
    EXPECT_EQ(node.endpoint.take_relays().size(), f.kept ? 1u : 0u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.kept ? chain.ours + 1 : chain.ours);
    EXPECT_FALSE(log.contains("added as invalid")) << log.text().substr(0, 4000);
    if (f.kept) continue;

    EXPECT_EQ(found(), f.tried_again);
    EXPECT_EQ(node.endpoint.take_relays().size(), f.tried_again ? 1u : 0u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), f.tried_again ? chain.ours + 1 : chain.ours);
    if (f.said_once) {
      EXPECT_EQ(occurrences(log.text(), f.said_once), 1u) << log.text().substr(0, 4000);
    }
  }
}

// An alternative block a peer relays, whose transaction the pool's store
// finds damaged when the block's supplement goes into the pool: nobody is
// charged, and adding stops for good, which is said once.
TEST(ProtocolStoreFaults, AnAlternativeBlockMeetingDamageInThePoolStopsAdding) {
  const protocol_test::relay_chain& chain = protocol_test::shared_relay_chain();
  failing_store_node failing(chain.fixture, chain.ours);
  handler_harness& node = *failing.node;
  const auto peer = protocol_test::make_connection(9);
  node.endpoint.add(*peer);
  node.handler->on_connection_synchronized();
  // A transaction the node's own chain can check, in a sibling of its top.
  test_support::chain_fixture fork = chain.fixture.fork_at(chain.ours - 1);
  const nodara::transaction& tx = chain.loose.front();
  const nodara::block alternative = fork.add_block(0, {tx});
  const auto relay = [&] {
    auto r = protocol_test::relay_node::compact(nodara::block_to_blob(alternative), {nodara::tx_to_blob(tx)},
                                                chain.ours);
    return node.handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, r, *peer);
  };

  failing.store->raise_at_pool_writes([] { throw nodara::DB_DAMAGED("The database is damaged (test)"); });
  test_support::log_capture log;
  EXPECT_EQ(relay(), 1);
  failing.store->raise_at_pool_writes(nullptr);
  failing.machine.clock.advance(nodara::adding_wait::RETRY_INTERVAL);
  EXPECT_EQ(relay(), 1);
  EXPECT_EQ(node.chain().get_alternative_blocks_count(), 0u);
  EXPECT_EQ(node.endpoint.drops(), 0u);
  EXPECT_EQ(node.endpoint.host_fail(protocol_test::RELAY_PEER_HOST), 0u);
  EXPECT_EQ(occurrences(log.text(), "no more blocks are added to the damaged store"), 1u)
      << log.text().substr(0, 4000);
}

// ---- blocks this machine cannot hash ----

// A span a peer delivers and a block a peer relays, whose proof-of-work hashes
// this machine cannot compute (the memory the hash needs cannot be had): the
// sender is neither charged nor dropped, nothing is relayed on and the chain
// stays as it was. The failure asks the node to stop; when that stop reaches
// the span's preparation, which it cuts short, nobody is charged either.
TEST(ProtocolPowUnavailable, BlocksThisMachineCannotHashChargeNobody) {
  enum class arrival { span, relayed_block };
  const struct {
    const char* name;
    arrival how;
    bool stop_at_the_failure;
  } rows[] = {
      {"a span", arrival::span, false},
      {"a span whose preparation the node's stop cuts short", arrival::span, true},
      {"a relayed block", arrival::relayed_block, false},
  };
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(10);
  const std::uint64_t ours = fixture.height();
  fixture.add_blocks(5);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(fixture, ours, machine);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    std::function<void()> on_failure;
    if (r.stop_at_the_failure) on_failure = [&node] { node.handler->stop(); };
    test_support::log_capture log;
    if (r.how == arrival::span) {
      node.chain().set_target_blockchain_height(fixture.height());
      NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
      ask_for(fixture, ours, fixture.height(), *peer, response);
      // It announced more than our chain: a span that did not make it grow
      // would be charged as a short chain.
      peer->m_remote_cumulative_difficulty = fixture.height() * 2;
      test_support::pow_hash_unavailable_scope unavailable(0, on_failure);
      EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, *peer), 1);
      EXPECT_EQ(filled_spans(*node.handler), 1u);
    } else {
      node.handler->on_connection_synchronized();
      auto relayed = protocol_test::relay_node::compact(nodara::block_to_blob(fixture.block_at(ours)), {}, ours + 1);
      test_support::pow_hash_unavailable_scope unavailable(0, on_failure);
      EXPECT_EQ(node.handler->handle_notify_new_wispen_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, relayed, *peer), 1);
    }
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 0u);
    EXPECT_EQ(node.handler->bad_spans_downloaded(), 0u);
    EXPECT_FALSE(log.contains("dropping connection")) << log.text().substr(0, 4000);
    EXPECT_TRUE(node.endpoint.take_relays().empty());
    EXPECT_EQ(node.chain().get_current_blockchain_height(), ours);
  }
}

}  // namespace
