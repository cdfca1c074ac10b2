// The protocol handler on real cores over the chain fixture: the
// notification map with what it leaves in the log, and two handlers that
// synchronise through an in-process wire.
#include "nodara_protocol/nodara_protocol_handler.h"

#include <gtest/gtest.h>

#include <string>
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
    bool handled = !r.handled;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.body.data());
    EXPECT_EQ(n.node.handler->handle_invoke_map(r.notify, r.command, lattis::span<const std::uint8_t>(bytes, r.body.size()),
                                                unused, *n.peer, handled),
              r.result);
    EXPECT_EQ(handled, r.handled);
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
