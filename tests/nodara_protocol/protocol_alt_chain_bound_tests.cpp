// Alternative chains from peers: a span that does not build on our top goes
// to the chain only from a peer that announced a heavier chain or whose chain
// reaches one of our checkpoints; a peer whose delivered chain falls short of
// what it announced is charged; a relayed block forking deep below our top
// comes by the chain exchange; a node whose peers are on forks no heavier than
// its chain is synchronised; and each of these judges by our top read whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

namespace {

using nodara::CORE_SYNC_DATA;
using nodara::NOTIFY_NEW_WISPEN_BLOCK;
using nodara::NOTIFY_REQUEST_CHAIN;
using nodara::NOTIFY_RESPONSE_GET_OBJECTS;
using protocol_test::context_t;
using protocol_test::handler_harness;
using test_support::chain_fixture;

const std::string ALT_PEER_HOST = "127.0.0.9";
constexpr std::uint64_t OURS = 40;
constexpr std::uint64_t FORK = 20;  // the forks share our first 20 blocks

std::vector<crypto::hash> block_ids(const chain_fixture& chain, std::uint64_t from, std::uint64_t to) {
  std::vector<crypto::hash> out;
  for (std::uint64_t h = from; h < to; ++h) out.push_back(nodara::get_block_hash(chain.block_at(h)));
  return out;
}

// Our chain of 40 blocks; a lighter fork of 30, one of our own weight (40
// blocks at the fixed difficulty) and a heavier one of 50, all mined by
// another account from block 20 on; and our chain grown by two blocks.
struct forks {
  forks() : light(ours.fork_at(FORK)), tie(ours.fork_at(FORK)), heavy(ours.fork_at(FORK)), longer(ours.fork_at(OURS)) {
    light.add_blocks(10, 1);
    tie.add_blocks(OURS - FORK, 1);
    heavy.add_blocks(30, 1);
    longer.add_blocks(2);
  }
  static chain_fixture base() {
    chain_fixture c;
    c.add_blocks(OURS - 1);
    return c;
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture ours = base();
  chain_fixture light;
  chain_fixture tie;
  chain_fixture heavy;
  chain_fixture longer;  // our chain and two blocks more
};

const forks& shared_forks() {
  static const forks f;
  return f;
}

// A block id as a checkpoint is written.
std::string checkpoint_text(const chain_fixture& chain, std::uint64_t height) {
  const crypto::hash id = nodara::get_block_hash(chain.block_at(height));
  return lattis::hex::encode_string(id.data, sizeof(id.data));
}

// The cumulative difficulty of a chain's top, as a node holding it reports.
nodara::difficulty_type top_difficulty(const chain_fixture& chain) {
  core_test::test_machine machine;
  handler_harness node(chain, chain.height(), machine);
  return node.chain().get_chain_top().cumulative_difficulty;
}

// The blocks of `chain` from `from` to its top, as the peer `c` answers our
// request for them, after it announced its chain's top at `announced`.
void deliver_blocks(handler_harness& node, context_t& c, const chain_fixture& chain, std::uint64_t from,
                    nodara::difficulty_type announced) {
  const std::uint64_t top = chain.height();
  c.m_state = context_t::state_synchronizing;
  c.m_expected_hashes_start = from - 1;
  c.m_expected_hashes = block_ids(chain, from - 1, top);
  for (const crypto::hash& id : block_ids(chain, from, top)) c.m_requested_objects.insert(id);
  c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
  c.m_expected_height = from;
  c.m_last_response_height = top - 1;
  c.m_remote_blockchain_height = top;
  c.m_remote_cumulative_difficulty = announced;
  c.set_request_time(lattis::steady_now());
  NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
  response.blocks = test_support::block_entries(chain, from, top);
  response.current_blockchain_height = top;
  node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, c);
}

enum class announce { ours, fork_itself, above_ours };

struct span_row {
  const char* name;
  bool heavy;                // which fork the peer sends
  announce announced;        // the cumulative difficulty the peer claimed
  bool checkpoint;           // we hold a checkpoint on the fork at height 45
  const char* line;          // the line logged, if any
  unsigned host_score;
  bool dropped;
  bool fork_wins;
  std::size_t alt_blocks;    // left in the alternative table
};

TEST(ProtocolAlternativeChain, SpansOffOurTopNeedAHeavierOrCheckpointedChain) {
  const forks& f = shared_forks();
  const nodara::difficulty_type ours_difficulty = top_difficulty(f.ours);
  const nodara::difficulty_type light_difficulty = top_difficulty(f.light);
  const nodara::difficulty_type heavy_difficulty = top_difficulty(f.heavy);
  ASSERT_LT(light_difficulty, ours_difficulty);
  ASSERT_GT(heavy_difficulty, ours_difficulty);
  const std::vector<span_row> rows = {
      {"a lighter fork announced as our own weight", false, announce::ours, false,
       "from a peer that announced no heavier chain", 0, true, false, 0},
      // Our own blocks from 20 on are then the alternative ones.
      {"a heavier fork announced as what it is", true, announce::fork_itself, false, "", 0, false, true, 20},
      {"a heavier fork announced as no heavier", true, announce::ours, false,
       "from a peer that announced no heavier chain", 0, true, false, 0},
      {"a lighter fork announced heavier than ours", false, announce::above_ours, false,
       "below the cumulative difficulty it announced", 1, true, false, 10},
      {"a fork announced as no heavier through one of our checkpoints", true, announce::ours, true, "", 0, false,
       true, 20},
  };
  for (const span_row& r : rows) {
    SCOPED_TRACE(r.name);
    const chain_fixture& fork = r.heavy ? f.heavy : f.light;
    const std::uint64_t top = fork.height();
    core_test::test_machine machine;
    handler_harness node(f.ours, OURS, machine);
    if (r.checkpoint) {
      nodara::checkpoints points;
      ASSERT_TRUE(points.add_checkpoint(45, checkpoint_text(fork, 45), ""));
      node.chain().set_checkpoints(std::move(points));
    }
    node.chain().set_target_blockchain_height(top);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    context_t& c = *peer;
    const nodara::difficulty_type announced = r.announced == announce::ours        ? ours_difficulty
                                              : r.announced == announce::above_ours ? ours_difficulty + 1
                                              : r.heavy                             ? heavy_difficulty
                                                                                    : light_difficulty;
    test_support::log_capture log;
    deliver_blocks(node, c, fork, FORK, announced);
    if (*r.line) {
      EXPECT_TRUE(log.contains(r.line)) << log.text().substr(0, 4000);
    }
    EXPECT_FALSE(log.contains("announced no heavier chain") && !*r.line);
    EXPECT_EQ(node.endpoint.host_fail(ALT_PEER_HOST), r.host_score);
    EXPECT_EQ(node.endpoint.is_open(c.m_connection_id), !r.dropped);
    EXPECT_EQ(node.chain().get_tail_id(), r.fork_wins ? fork.top_id() : f.ours.top_id());
    EXPECT_EQ(node.chain().get_alternative_blocks_count(), r.alt_blocks);
    EXPECT_EQ(node.chain().get_chain_top().cumulative_difficulty,
              r.fork_wins ? (r.heavy ? heavy_difficulty : light_difficulty) : ours_difficulty);
    // A refused span leaves nothing in the queue.
    if (r.dropped) {
      std::size_t spans = 0;
      node.handler->get_block_queue().foreach([&](const nodara::block_queue::span&) {
        ++spans;
        return true;
      });
      EXPECT_EQ(spans, 0u);
    }
  }
}

// A relayed block whose parent lies deep below our top is not handed to the
// chain: the peer is asked for its chain instead, uncharged. One that races
// our top block goes to the chain as it always did.
TEST(ProtocolAlternativeChain, RelayedBlocksForkingDeepComeByTheChainExchange) {
  const forks& f = shared_forks();
  struct row {
    const char* name;
    std::uint64_t fork_at;
    bool chain_request;
    std::size_t alt_blocks;
  } const rows[] = {
      {"a block at height 30 of our 40", OURS - 10, true, 0},
      {"a block at height 34, the deepest beyond a race", OURS - 6, true, 0},
      {"a block at height 35, the deepest race", OURS - 5, false, 1},
      {"a race for our top block", OURS - 1, false, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    chain_fixture fork = f.ours.fork_at(r.fork_at);
    const nodara::block& b = fork.add_block(1);
    core_test::test_machine machine;
    handler_harness node(f.ours, OURS, machine);
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    node.handler->on_connection_synchronized();
    node.endpoint.take_sent();
    NOTIFY_NEW_WISPEN_BLOCK::request_t compact{};
    compact.b.block = nodara::block_to_blob(b);
    compact.current_blockchain_height = fork.height();
    EXPECT_EQ(node.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, compact, *peer), 1);
    std::size_t chain_requests = 0;
    for (const auto& sent : node.endpoint.take_sent())
      if (sent.command == NOTIFY_REQUEST_CHAIN::ID) ++chain_requests;
    EXPECT_EQ(chain_requests, r.chain_request ? 1u : 0u);
    EXPECT_EQ(node.chain().get_alternative_blocks_count(), r.alt_blocks);
    EXPECT_TRUE(node.endpoint.is_open(peer->m_connection_id));
    EXPECT_EQ(node.endpoint.host_fail(ALT_PEER_HOST), 0u);
    EXPECT_EQ(node.chain().get_tail_id(), f.ours.top_id());
  }
}

// A node whose peers are on forks no heavier than its chain has nothing to
// download: it is synchronised once a connection settles, so it mines (the
// mining calls answer BUSY until then) and takes the blocks its peers relay.
// Two nodes that mined apart to the same weight each refuse the other's fork
// and stop syncing from it; a lone peer on a lighter fork takes our chain
// while we refuse its fork. A peer past its handshake that announced a
// heavier chain keeps the node syncing, whatever the others weigh.
TEST(ProtocolAlternativeChain, NoPeerOnAHeavierForkLeavesTheNodeSynchronised) {
  const forks& f = shared_forks();
  struct row {
    const char* name;
    const chain_fixture& peer_chain;
    bool heavier_beside;  // a third peer announced the heavier fork
    const char* line;     // why the node stopped syncing from the peer
    bool synchronized;
  };
  const std::vector<row> rows = {
      {"a peer on a fork as heavy as ours", f.tie, false, "from a peer on a fork as heavy as ours", true},
      {"a lone peer on a lighter fork", f.light, false, "from a peer on a lighter fork", true},
      {"a peer on a lighter fork beside one that announced a heavier chain", f.light, true,
       "from a peer on a lighter fork", false},
  };
  const nodara::difficulty_type heavy_difficulty = top_difficulty(f.heavy);
  const nodara::block next = f.ours.make_block(0, {});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(f.ours, OURS, machine);
    handler_harness peer(r.peer_chain, r.peer_chain.height(), machine);
    auto heavier = protocol_test::make_connection(7);
    if (r.heavier_beside) {
      heavier->m_state = context_t::state_before_handshake;
      node.endpoint.add(*heavier);
      CORE_SYNC_DATA announced{};
      announced.current_height = f.heavy.height();
      announced.top_id = f.heavy.top_id();
      announced.top_version = f.heavy.version_at(f.heavy.height() - 1);
      announced.cumulative_difficulty = static_cast<std::uint64_t>(heavy_difficulty & 0xffffffffffffffffull);
      announced.cumulative_difficulty_top64 = static_cast<std::uint64_t>(heavy_difficulty >> 64);
      ASSERT_TRUE(node.handler->process_payload_sync_data(announced, *heavier, true));
    }
    protocol_test::wire w(node, peer, 1, 2);
    test_support::log_capture log;
    w.handshake();
    ASSERT_TRUE(w.pump());
    EXPECT_TRUE(log.contains(r.line)) << log.text().substr(0, 6000);
    EXPECT_EQ(node.handler->is_synchronized(), r.synchronized);
    // The peer is synchronised too: on its own fork of our weight, or on
    // our chain, which it took.
    EXPECT_TRUE(peer.handler->is_synchronized());
    EXPECT_EQ(peer.chain().get_tail_id(), (&r.peer_chain == &f.tie ? f.tie : f.ours).top_id());

    NOTIFY_NEW_WISPEN_BLOCK::request_t relayed{};
    relayed.b.block = nodara::block_to_blob(next);
    relayed.current_blockchain_height = OURS + 1;
    EXPECT_EQ(node.handler->handle_notify_new_wispen_block(NOTIFY_NEW_WISPEN_BLOCK::ID, relayed, w.a_side()), 1);
    EXPECT_EQ(node.chain().get_tail_id() == nodara::get_block_hash(next), r.synchronized);
    EXPECT_EQ(log.contains("Received new block while syncing, ignored"), !r.synchronized);
    EXPECT_EQ(node.endpoint.drops() + peer.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail("127.0.0.2") + peer.endpoint.host_fail("127.0.0.1"), 0u);
  }
}

// A peer that announced a heavier chain and leaves before delivering it was
// the one reason to go on syncing: with peers that stay, none of them
// heavier, the node is synchronised as it leaves (not at a timed sync up to
// a minute later); with no peer staying it stays as it was.
TEST(ProtocolAlternativeChain, APeerAheadThatLeavesLeavesTheNodeSynchronisedAmongLevelPeers) {
  const forks& f = shared_forks();
  const auto sync_data = [](const chain_fixture& chain, nodara::difficulty_type difficulty) {
    CORE_SYNC_DATA announced{};
    announced.current_height = chain.height();
    announced.top_id = chain.top_id();
    announced.top_version = chain.version_at(chain.height() - 1);
    announced.cumulative_difficulty = static_cast<std::uint64_t>(difficulty & 0xffffffffffffffffull);
    announced.cumulative_difficulty_top64 = static_cast<std::uint64_t>(difficulty >> 64);
    return announced;
  };
  const CORE_SYNC_DATA heavy = sync_data(f.heavy, top_difficulty(f.heavy));
  const CORE_SYNC_DATA ours = sync_data(f.ours, top_difficulty(f.ours));
  for (const bool level_peer_stays : {true, false}) {
    SCOPED_TRACE(level_peer_stays ? "a level peer stays" : "no peer stays");
    core_test::test_machine machine;
    handler_harness node(f.ours, OURS, machine);
    auto heavier = protocol_test::make_connection(7);
    auto level = protocol_test::make_connection(8);
    heavier->m_state = context_t::state_before_handshake;
    level->m_state = context_t::state_before_handshake;
    node.endpoint.add(*heavier);
    ASSERT_TRUE(node.handler->process_payload_sync_data(heavy, *heavier, true));
    if (level_peer_stays) {
      node.endpoint.add(*level);
      ASSERT_TRUE(node.handler->process_payload_sync_data(ours, *level, true));
    }
    ASSERT_FALSE(node.handler->is_synchronized()) << "a peer is ahead";
    node.handler->on_connection_close(*heavier);
    node.endpoint.drop_connection(*heavier);
    EXPECT_EQ(node.handler->is_synchronized(), level_peer_stays);
  }
}

// Each road that judges a peer against our top reads the top whole: its
// height, id and cumulative difficulty in one snapshot of the store. Read
// apart, two blocks popped on another thread between the read of the height
// and the read of the top's record (the store's seam, at that record) made
// the second read ask for a block no longer there: an error out of the
// handshake or out of the adding of a span, for no fault of the peer. Each
// road judges by the top it read.
TEST(ProtocolAlternativeChain, EachRoadReadsOurTopInOneSnapshot) {
  const forks& f = shared_forks();
  const nodara::difficulty_type heavy_difficulty = top_difficulty(f.heavy);
  const nodara::difficulty_type longer_difficulty = top_difficulty(f.longer);
  struct row {
    const char* name;
    std::uint64_t top_height;  // of the top whose record the road reads
    std::function<void(handler_harness&, context_t&)> road;
    std::function<void(handler_harness&, const context_t&)> check;
  };
  const std::vector<row> rows = {
      {"a handshake of a peer behind us: is any peer ahead?", OURS - 1,
       [&](handler_harness& node, context_t& c) {
         const std::uint64_t behind = OURS - 5;
         CORE_SYNC_DATA data{};
         data.current_height = behind;
         data.top_id = nodara::get_block_hash(f.ours.block_at(behind - 1));
         data.top_version = f.ours.version_at(behind - 1);
         data.cumulative_difficulty = static_cast<std::uint64_t>(
             node.chain().get_blockchain_storage().get_db().get_block_cumulative_difficulty(behind - 1));
         c.m_state = context_t::state_before_handshake;
         ASSERT_TRUE(node.handler->process_payload_sync_data(data, c, true));
       },
       [](handler_harness& node, const context_t&) { EXPECT_TRUE(node.handler->is_synchronized()); }},
      {"a span of a heavier fork: may it go to the chain?", OURS - 1,
       [&](handler_harness& node, context_t& c) {
         node.chain().set_target_blockchain_height(f.heavy.height());
         deliver_blocks(node, c, f.heavy, FORK, heavy_difficulty);
       },
       [&](handler_harness& node, const context_t& c) {
         EXPECT_EQ(node.chain().get_tail_id(), f.heavy.top_id());
         EXPECT_TRUE(node.endpoint.is_open(c.m_connection_id));
       }},
      {"the end of a delivered chain: did it weigh what the peer announced?", OURS + 1,
       [&](handler_harness& node, context_t& c) {
         node.chain().set_target_blockchain_height(f.longer.height());
         deliver_blocks(node, c, f.longer, OURS, longer_difficulty + 1);
       },
       [](handler_harness& node, const context_t& c) {
         EXPECT_FALSE(node.endpoint.is_open(c.m_connection_id));
         EXPECT_EQ(node.endpoint.host_fail(ALT_PEER_HOST), 1u);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    test_support::failing_store* store = nullptr;
    machine.new_store = [&store] { return store = new test_support::failing_store; };
    handler_harness node(f.ours, OURS, machine);
    nodara::Blockchain& chain = node.chain().get_blockchain_storage();
    auto peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    bool popped = false;
    store->before_next_difficulty_read([&] { std::thread([&] { popped = chain.pop_blocks(2); }).join(); },
                                       r.top_height);
    EXPECT_NO_THROW(r.road(node, *peer));
    EXPECT_TRUE(popped);
    r.check(node, *peer);
  }
}

}  // namespace
