// The protocol handler on real cores over the chain fixture: the
// notification map with what it leaves in the log, and two handlers that
// synchronise through an in-process wire.
#include "nodara_protocol/nodara_protocol_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/misc_log_ex.h"
#include "protocol_sync_chain.h"
#include "protocol_test_support.h"
#include "support/log_capture.h"

namespace {

using protocol_test::context_t;
using protocol_test::handler_harness;
using protocol_test::handler_node;
using protocol_test::shared_sync_chain;
using protocol_test::sync_chain;

// ---- the notification map ----

// Each message through the map, with what it leaves in the log: only the
// map's errors ("nd.block_queue") and the traffic lines are let through.
TEST(ProtocolNotificationMap, KnownUnknownAndBrokenMessages) {
  struct row {
    const char* what;
    bool notify;
    int command;
    std::string body;
    std::int32_t result;
    bool handled;
    std::vector<std::pair<std::string, std::size_t>> lines;
  };
  const std::string chain_request = protocol_test::encode<nodara::NOTIFY_REQUEST_CHAIN>({});
  const std::string size = std::to_string(chain_request.size());
  const std::vector<row> rows = {
      {"a known notification", true, nodara::NOTIFY_REQUEST_CHAIN::ID, chain_request, 1, true,
       {{"] " + size + " bytes received for category command-2006 initiated by peer", 1}}},
      {"a body that is no document", true, nodara::NOTIFY_REQUEST_CHAIN::ID, "xyz", -1, true,
       {{"] 3 bytes received/corrupt for category command-2006 initiated by peer", 1}}},
      {"number 2005", true, 2005, chain_request, 0, false,
       {{"Unknown command:2005", 1}, {"] " + size + " bytes received/corrupt for category invalid-command", 1}}},
      {"a known number as a request", false, nodara::NOTIFY_REQUEST_CHAIN::ID, chain_request, -6, false,
       {{"Unknown command:2006", 1}, {"invalid-command", 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    handler_node n;
    test_support::log_capture log;
    mlog_set_log("*:FATAL,nd.block_queue:ERROR,net.p2p.traffic:INFO");
    lattis::byte_stream unused;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.body.data());
    const nodetool::command_outcome outcome = n.node.handler->handle_invoke_map(
        r.notify, r.command, lattis::span<const std::uint8_t>(bytes, r.body.size()), unused, *n.peer);
    EXPECT_EQ(outcome.code, r.result);
    EXPECT_EQ(outcome.handled, r.handled);
    for (const auto& line : r.lines) EXPECT_EQ(log.count(line.first), line.second) << line.first << " in " << log.text();
  }
}

// ---- two handlers ----

TEST(ProtocolSync, EmptyNodeReachesThePeersChain) {
  const sync_chain& chain = shared_sync_chain();
  core_test::test_machine machine;
  handler_harness empty(chain.fixture, 1, machine);
  handler_harness full(chain.fixture, chain.fixture.height(), machine);
  protocol_test::wire w(empty, full, 1, 2);
  test_support::log_capture log;
  w.handshake();
  ASSERT_TRUE(w.pump());
  EXPECT_EQ(empty.chain().get_current_blockchain_height(), chain.fixture.height());
  EXPECT_EQ(test_support::tables_of(empty.chain().get_blockchain_storage()),
            test_support::tables_of(full.chain().get_blockchain_storage()));
  EXPECT_TRUE(log.contains("SYNCHRONIZATION started"));
  EXPECT_TRUE(log.contains("You are now synchronized with the network."));
  EXPECT_TRUE(empty.handler->is_synchronized());
  EXPECT_EQ(w.a_side().m_state, context_t::state_normal);
  EXPECT_EQ(empty.endpoint.drops(), 0u);
  EXPECT_EQ(full.endpoint.drops(), 0u);
}

// ---- closed connections ----

// A closed connection lowers the target to the best of the peers left, and
// the last one's close says the node is cut off. Once the node stops, a
// connection may still close after the core's store is closed: such closes
// leave the core alone.
TEST(ProtocolConnectionClose, TargetFollowsThePeersLeftUntilTheStop) {
  struct row {
    const char* name;
    bool stopped;
    std::uint64_t target_after_first, target_after_second;
    std::vector<const char*> lines, absent;
  };
  const std::vector<row> rows = {
      {"running", false, 25, 0,
       {"Target height decreasing from 40 to 25", "Target height decreasing from 25 to 0",
        "kavreld is now disconnected from the network"},
       {}},
      {"stopped, core gone", true, 40, 40, {}, {"Target height decreasing", "disconnected from the network"}},
  };
  test_support::chain_fixture fixture;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness n(fixture, 1, machine);
    auto lower = protocol_test::make_connection(2);
    auto taller = protocol_test::make_connection(3);
    lower->m_remote_blockchain_height = 25;
    taller->m_remote_blockchain_height = 40;
    n.endpoint.add(*lower);
    n.endpoint.add(*taller);
    n.chain().set_target_blockchain_height(40);
    if (r.stopped) {
      n.handler->stop();
      n.chain().deinit();
    }
    test_support::log_capture log;
    n.handler->on_connection_close(*taller);
    EXPECT_EQ(n.chain().get_target_blockchain_height(), r.target_after_first);
    n.endpoint.drop_connection(*taller);
    n.handler->on_connection_close(*lower);
    EXPECT_EQ(n.chain().get_target_blockchain_height(), r.target_after_second);
    for (const char* line : r.lines) EXPECT_TRUE(log.contains(line)) << line << " in " << log.text();
    for (const char* line : r.absent) EXPECT_FALSE(log.contains(line)) << line << " in " << log.text();
  }
}

// ---- the chain summary ----

// The summary a handshake and every timed sync send reads the top, then its
// cumulative difficulty. A commit that lowers the top between the two (two
// blocks popped on another thread while the difficulty is read) leaves the
// summary of the top it read, whole, not an error out of the handshake.
TEST(ProtocolSyncData, SummaryReadsTheTopAndItsRecordInOneSnapshot) {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks(8);
  core_test::test_machine machine;
  test_support::failing_store* store = nullptr;
  machine.new_store = [&store] { return store = new test_support::failing_store; };
  handler_harness n(fixture, fixture.height(), machine);
  nodara::Blockchain& chain = n.chain().get_blockchain_storage();
  const std::uint64_t height = chain.get_current_blockchain_height();
  const crypto::hash top = chain.get_block_id_by_height(height - 1);
  const nodara::difficulty_type difficulty = chain.get_db().get_block_cumulative_difficulty(height - 1);
  bool popped = false;
  store->before_next_difficulty_read([&] { std::thread([&] { popped = chain.pop_blocks(2); }).join(); });
  nodara::CORE_SYNC_DATA summary;
  EXPECT_NO_THROW(n.handler->fill_payload_sync_data(summary));
  EXPECT_TRUE(popped);
  EXPECT_EQ(chain.get_current_blockchain_height(), height - 2);
  EXPECT_EQ(summary.current_height, height);
  EXPECT_EQ(summary.top_id, top);
  EXPECT_EQ(nodara::announced_difficulty(summary.cumulative_difficulty, summary.cumulative_difficulty_top64),
            difficulty);
}

// A node that starts ahead of its only peer serves the peer's download, is
// in step with the network once the peer is level, and follows the peer
// when the peer gets ahead: whichever of the two opened the connection.
TEST(ProtocolSync, TopNodeFollowsThePeerItServed) {
  const sync_chain& chain = shared_sync_chain();
  const std::uint64_t top_height = chain.fixture.height() - 1;
  for (const bool top_opened : {true, false}) {
    SCOPED_TRACE(top_opened ? "the top node opened the connection" : "the peer opened the connection");
    core_test::test_machine machine;
    handler_harness top(chain.fixture, top_height, machine);
    handler_harness peer(chain.fixture, 1, machine);
    protocol_test::wire w(top_opened ? top : peer, top_opened ? peer : top, 1, 2);
    w.handshake();
    EXPECT_TRUE(top.handler->is_synchronized());
    ASSERT_TRUE(w.pump());
    ASSERT_EQ(peer.chain().get_current_blockchain_height(), top_height);

    core_test::sync_core(peer.chain(), chain.fixture, top_height, chain.fixture.height());
    w.timed_sync();
    ASSERT_TRUE(w.pump());
    EXPECT_EQ(top.chain().get_current_blockchain_height(), chain.fixture.height());
    EXPECT_TRUE(top.handler->is_synchronized());
    EXPECT_EQ(top.endpoint.drops(), 0u);
    EXPECT_EQ(peer.endpoint.drops(), 0u);
  }
}

}  // namespace
