// The handler's supervision: peers' chain summaries, idle kicks on the
// steady clock, the search for better peers once synchronised, scores, and
// the synchronised banner with its summary line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"
#include "support/log_capture.h"

namespace {

using protocol_test::context_t;
using protocol_test::handler_harness;
using test_support::chain_fixture;

// Each test puts a handler on a node holding the lower part of one shared 30-block fixture, gives
// peers the state a case needs, calls one handler method and looks at what it left behind. The
// traces are the peer's state and score, the endpoint's drops, host charges and queued callbacks,
// and captured log lines. Time passes only when a test moves the machine's clock, so age limits
// can be met exactly. Most tests run a table of rows with a new node for each row, so that no
// score or drop carries over. The last test instead joins two handlers by a wire and lets one
// catch up.
struct small_chain {
  small_chain() { fixture.add_blocks(30); }
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
};

const small_chain& shared_small_chain() {
  // Built on the first call and kept until the program ends, so the blocks are made once; it is
  // const because all the tests share it.
  static const small_chain chain;
  return chain;
}

struct supervised_node {
  explicit supervised_node(std::uint64_t height = 30) : node(shared_small_chain().fixture, height, machine) {}
  void advance(std::chrono::microseconds step) { machine.clock.advance(step); }
  // Must stay above node, whose constructor takes it; the machine is then also destroyed after the
  // handler that uses it.
  core_test::test_machine machine;
  handler_harness node;
};

// Kicking takes two steps: kick_idle_peers only asks for a callback on a late peer, and
// on_callback then kicks or drops it. A peer that owes a response is late after more than 20 s,
// with exactly 20 s still in time; one that owes nothing is not late at 239 s but is at 241 s.
TEST(ProtocolIdleKick, LatePeersAreKickedOrDropped) {
  using std::chrono::microseconds;
  struct row {
    const char* name;
    microseconds age;
    // The id of the response the peer owes, or 0 when it owes none.
    std::int32_t awaiting;
    std::int32_t score;
    bool flagged;
    const char* line;  // after the callback; empty when not flagged
    // The charge expected against the host; 0 also marks the rows where the peer is kicked but
    // stays connected.
    unsigned host_score;
  };
  const std::vector<row> rows = {
      {"owes a response for 20.5 s", microseconds(20500000), 2004, 0, true, " kicking idle peer, last update 20.5", 0},
      {"owes a response for exactly 20 s", microseconds(20000000), 2004, 0, false, "", 0},
      {"owes nothing for 239 s", microseconds(239000000), 0, 0, false, "", 0},
      {"owes nothing for 241 s", microseconds(241000000), 0, 0, true, " kicking idle peer, last update 241", 0},
      {"owes a response at a negative score", microseconds(21000000), 2007, -1, true,
       "dropping idle peer with negative score", 5},
      {"owes nothing at a negative score", microseconds(241000000), 0, -1, true,
       "dropping idle peer with negative score", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    supervised_node n;
    auto peer = protocol_test::make_connection(9);
    n.node.endpoint.add(*peer);
    peer->m_state = context_t::state_synchronizing;
    peer->m_expected_response = r.awaiting;
    peer->m_score = r.score;
    peer->m_remote_blockchain_height = 30;
    peer->m_last_response_height = 29;
    // A made-up id, there only so that the test can see the request being forgotten.
    peer->m_requested_objects.insert(crypto::hash{{3}});
    // Stamped before the clock moves, so the request's age is exactly the row's.
    peer->set_request_time(lattis::steady_now());
    n.advance(r.age);
    n.node.handler->kick_idle_peers();
    const auto callbacks = n.node.endpoint.take_callbacks();
    EXPECT_EQ(callbacks.size(), r.flagged ? 1u : 0u);
    if (!r.flagged) continue;
    // Capture starts after the first step, so the line looked for must come from the callback.
    test_support::log_capture log;
    n.node.handler->on_callback(*peer);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    EXPECT_EQ(n.node.endpoint.host_fail("127.0.0.9"), r.host_score);
    if (r.host_score == 0) {
      EXPECT_EQ(n.node.endpoint.drops(), 0u);
      // A kick costs one point: a peer at 0 goes to -1, which is where the rows that get dropped
      // begin.
      EXPECT_EQ(peer->m_score, r.score - 1);
      // Kicked through standby, and in the same callback on to adding
      // blocks and planning: the old request is forgotten.
      EXPECT_NE(peer->m_state, context_t::state_standby);
      EXPECT_TRUE(peer->m_requested_objects.empty());
      // A row that awaited nothing has no old id to compare with, so -1 takes its place.
      EXPECT_NE(peer->m_expected_response, r.awaiting ? r.awaiting : -1);
      EXPECT_TRUE(log.contains("adding blocks"));
    }
  }
}

TEST(ProtocolIdleKick, TheWallClockSetForwardKicksNobody) {
  supervised_node n;
  auto peer = protocol_test::make_connection(9);
  n.node.endpoint.add(*peer);
  peer->m_state = context_t::state_synchronizing;
  peer->m_expected_response = 2004;
  peer->set_request_time(lattis::steady_now());
  // An hour is far past both idle limits, so an age taken from the wall clock would flag this
  // peer.
  n.machine.clock.set_wall(n.machine.clock.wall() + std::chrono::hours(1));
  n.node.handler->kick_idle_peers();
  EXPECT_TRUE(n.node.endpoint.take_callbacks().empty());
}

// Nothing asked for a callback here, so the count is 0 and on_callback must return false before it
// touches the peer.
TEST(ProtocolIdleKick, CallbackWithoutRequestChangesNothing) {
  supervised_node n;
  auto peer = protocol_test::make_connection(9);
  peer->m_state = context_t::state_standby;
  test_support::log_capture log;
  EXPECT_FALSE(n.node.handler->on_callback(*peer));
  EXPECT_TRUE(log.contains("false callback fired, but context.m_callback_request_count=0"));
  EXPECT_EQ(peer->m_state, context_t::state_standby);
}

// A hit is subtracted from the score, and reaching -2 drops the peer and charges its host 5. From
// 0, a hit of 1 leaves -1 and the connection open; a second hit of 1, or a single hit of 2, gives
// -2.
TEST(ProtocolScore, HitsBelowMinusTwoDrop) {
  struct row {
    std::int32_t start;
    std::int32_t hit;
    std::int32_t after;
    unsigned host_score;
    // Hits of zero or less are refused with this line and leave the score alone, so a hit can't
    // raise a score.
    bool negative_line;
  };
  const std::vector<row> rows = {
      {0, 0, 0, 0, true}, {0, -3, 0, 0, true}, {0, 1, -1, 0, false}, {-1, 1, -2, 5, false}, {0, 2, -2, 5, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.start) + " hit by " + std::to_string(r.hit));
    supervised_node n;
    auto peer = protocol_test::make_connection(9);
    n.node.endpoint.add(*peer);
    peer->m_score = r.start;
    test_support::log_capture log;
    n.node.handler->hit_score(*peer, r.hit);
    EXPECT_EQ(peer->m_score, r.after);
    EXPECT_EQ(log.contains("Negative score hit"), r.negative_line);
    EXPECT_EQ(n.node.endpoint.host_fail("127.0.0.9"), r.host_score);
    EXPECT_EQ(n.node.endpoint.drops(), r.host_score ? 1u : 0u);
  }
}

TEST(ProtocolSyncSearch, FullZonesGiveUpOneSyncedPeer) {
  struct row {
    const char* name;
    unsigned syncing;
    unsigned synced;
    bool anchors;
    bool incoming;
    bool behind;  // the target above our height
    std::size_t drops;
  };
  // The first row is the one that drops: 1 + 11 fills all 12 places with a single peer syncing.
  // Each later row changes one condition and expects no drop; 1 + 10, for example, leaves a place
  // free.
  const std::vector<row> rows = {
      {"1 syncing, 11 synced", 1, 11, false, false, false, 1},
      {"2 syncing, 10 synced", 2, 10, false, false, false, 0},
      {"11 peers in all", 1, 10, false, false, false, 0},
      {"synced peers are anchors", 1, 11, true, false, false, 0},
      {"incoming peers do not count", 1, 11, false, true, false, 0},
      {"still synchronising", 1, 11, false, false, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    supervised_node n;
    n.node.handler->set_max_out_peers(lattis::net_utils::zone::public_, 12);
    // Far above the node's 30 blocks, so it counts as still synchronising.
    if (r.behind) n.node.chain().set_target_blockchain_height(1000);
    std::vector<std::unique_ptr<context_t>> peers;
    for (unsigned i = 0; i < r.syncing + r.synced; ++i) {
      peers.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(10 + i), r.incoming));
      // The first r.syncing peers are syncing and the rest are synced.
      peers.back()->m_state = i < r.syncing ? context_t::state_synchronizing : context_t::state_normal;
      peers.back()->m_anchor = r.anchors;
      n.node.endpoint.add(*peers.back());
    }
    n.node.handler->update_sync_search();
    EXPECT_EQ(n.node.endpoint.drops(), r.drops);
    // A synced peer makes room without a charge.
    for (unsigned i = 0; i < r.syncing + r.synced; ++i)
      EXPECT_EQ(n.node.endpoint.host_fail("127.0.0." + std::to_string(10 + i)), 0u);
  }
}

TEST(ProtocolSyncData, PeersSummariesDecideTheConnection) {
  struct row {
    const char* name;
    // Added to our height of 20, so 5 means a peer that claims 25.
    std::uint64_t height_delta;  // the peer's height over ours
    bool known_top;
    std::uint32_t seed;
    bool no_sync;
    bool accepted;
    context_t::state state;
    const char* line;
  };
  // The seeds 0x180 to 0x187 are stripes 1 to 8, and the next value, 0x188, is refused. 0x580 is
  // 0x180 with one higher bit set, and is taken like it. A refused peer stays in the state it had
  // before the handshake.
  const std::vector<row> rows = {
      {"same top", 0, true, 0, false, true, context_t::state_normal, ""},
      {"taller", 5, false, 0, false, true, context_t::state_synchronizing, "SYNCHRONIZATION started"},
      {"taller without sync", 5, false, 0, true, true, context_t::state_normal, "SYNCHRONIZATION started"},
      {"stripe 1 of 8", 5, false, 0x180, false, true, context_t::state_synchronizing, ""},
      {"stripe 8 of 8", 5, false, 0x187, false, true, context_t::state_synchronizing, ""},
      {"stripe past 8", 5, false, 0x188, false, false, context_t::state_before_handshake,
       " peer claim unexpected pruning seed 188, disconnecting"},
      {"wrong stripe count", 5, false, 0x100, false, false, context_t::state_before_handshake,
       "unexpected pruning seed 100"},
      {"high bits unexamined", 5, false, 0x580, false, true, context_t::state_synchronizing, ""},
  };
  const chain_fixture& fixture = shared_small_chain().fixture;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    supervised_node n(20);
    n.node.handler->set_no_sync(r.no_sync);
    auto peer = protocol_test::make_connection(9);
    peer->m_state = context_t::state_before_handshake;
    n.node.endpoint.add(*peer);
    nodara::CORE_SYNC_DATA data;
    data.current_height = 20 + r.height_delta;
    // Block 19 is the node's own top at height 20; the other id belongs to no block it holds.
    data.top_id = r.known_top ? nodara::get_block_hash(fixture.block_at(19)) : crypto::hash{{1}};
    data.top_version = fixture.version_at(data.current_height - 1);
    data.pruning_seed = r.seed;
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->process_payload_sync_data(data, *peer, true), r.accepted);
    EXPECT_EQ(peer->m_state, r.state);
    if (*r.line) {
      EXPECT_TRUE(log.contains(r.line)) << log.text();
    }
    // An accepted taller peer raises the target even when syncing is turned off.
    if (r.accepted && r.height_delta) {
      EXPECT_EQ(n.node.chain().get_target_blockchain_height(), data.current_height);
    }
    // The callback is what gets syncing going, so a peer left in the normal state or refused must
    // not have one.
    EXPECT_EQ(n.node.endpoint.take_callbacks().size(), r.state == context_t::state_synchronizing ? 1u : 0u);
  }
}

// The peer claimed 25 before and now claims 20. The summary is still accepted, but the score falls
// to -1, one point short of a drop.
TEST(ProtocolSyncData, LowerClaimsCostAPoint) {
  supervised_node n(20);
  auto peer = protocol_test::make_connection(9);
  n.node.endpoint.add(*peer);
  peer->m_remote_blockchain_height = 25;
  nodara::CORE_SYNC_DATA data;
  data.current_height = 20;
  data.top_id = nodara::get_block_hash(shared_small_chain().fixture.block_at(19));
  data.top_version = shared_small_chain().fixture.version_at(19);
  test_support::log_capture log;
  EXPECT_TRUE(n.node.handler->process_payload_sync_data(data, *peer, false));
  EXPECT_TRUE(log.contains("Claims 20, claimed 25 before"));
  EXPECT_EQ(peer->m_score, -1);
}

// A node is in step with the network once its peers' handshakes show none
// ahead of it by cumulative difficulty, the measure by which it takes a
// chain; a peer that is ahead keeps it syncing.
TEST(ProtocolSynchronized, NoPeerAheadByCumulativeDifficulty) {
  struct peer_row {
    std::int64_t height_delta;  // the peer's height over ours
    bool known_top;             // its top is one of our blocks
    std::int64_t difficulty_delta;  // its cumulative difficulty over ours (unknown tops only)
  };
  struct row {
    const char* name;
    std::vector<peer_row> peers;
    bool synchronized;
  };
  // Order matters: once a peer that is not ahead has put the node in step, a heavier one coming
  // later does not undo it, while a heavier one coming first holds it back. In the last row the
  // fork's 25 blocks weigh one less than our 20, so its height does not count.
  const std::vector<row> rows = {
      {"one peer behind", {{-5, true, 0}}, true},
      {"one peer level", {{0, true, 0}}, true},
      {"a heavier peer, then one behind", {{5, false, 1}, {-5, true, 0}}, false},
      {"one behind, then a heavier peer", {{-5, true, 0}, {5, false, 1}}, true},
      {"a taller but lighter fork, then one behind", {{5, false, -1}, {-5, true, 0}}, true},
  };
  const chain_fixture& fixture = shared_small_chain().fixture;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    supervised_node n(20);
    const nodara::difficulty_type ours = n.node.chain().get_chain_top().cumulative_difficulty;
    std::vector<std::unique_ptr<context_t>> peers;
    for (const peer_row& p : r.peers) {
      // The size is read before the new peer is stored, so the peers get 9, then 10.
      peers.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(9 + peers.size())));
      context_t& peer = *peers.back();
      peer.m_state = context_t::state_before_handshake;
      n.node.endpoint.add(peer);
      nodara::CORE_SYNC_DATA data;
      data.current_height = static_cast<std::uint64_t>(20 + p.height_delta);
      // A known top takes its real difficulty from the node's database, so the claim fits the
      // block; an unknown one is set just one above or below ours.
      const nodara::difficulty_type difficulty =
          p.known_top ? n.node.chain().get_blockchain_storage().get_db().get_block_cumulative_difficulty(
                            data.current_height - 1)
                      : (p.difficulty_delta > 0 ? ours + 1 : ours - 1);
      data.top_id = p.known_top ? nodara::get_block_hash(fixture.block_at(data.current_height - 1)) : crypto::hash{{1}};
      data.top_version = fixture.version_at(data.current_height - 1);
      // The difficulty is wider than 64 bits and travels as two halves, the low 64 bits here and
      // the rest in the next field.
      data.cumulative_difficulty = static_cast<std::uint64_t>(difficulty & 0xffffffffffffffffull);
      data.cumulative_difficulty_top64 = static_cast<std::uint64_t>(difficulty >> 64);
      ASSERT_TRUE(n.node.handler->process_payload_sync_data(data, peer, true));
    }
    EXPECT_EQ(n.node.handler->is_synchronized(), r.synchronized);
  }
}

TEST(ProtocolSynchronized, SummaryOnlyAboveTwentyBlocks) {
  // The two sides of the limit: at 20 blocks behind only the banner appears, at 21 the summary
  // line too.
  for (const std::uint64_t behind : {20u, 21u}) {
    SCOPED_TRACE(behind);
    const chain_fixture& fixture = shared_small_chain().fixture;
    core_test::test_machine machine;
    handler_harness lagging(fixture, fixture.height() - behind, machine);
    handler_harness top(fixture, fixture.height(), machine);
    protocol_test::wire w(lagging, top, 1, 2);
    // Must start before the handshake, since the lines looked for are logged while the two nodes
    // talk.
    test_support::log_capture log;
    w.handshake();
    ASSERT_TRUE(w.pump());
    EXPECT_EQ(lagging.chain().get_current_blockchain_height(), fixture.height());
    EXPECT_TRUE(log.contains("You are now synchronized with the network."));
    EXPECT_EQ(log.contains("Synced " + std::to_string(behind) + " blocks in "), behind > 20) << log.text();
  }
}

}  // namespace
