// The node's stop: the steps it logs, a second stop signal, and the peer
// lists it stores for the next start to read; a save that fails; the
// connections still busy when it comes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "loopback_nodes_fixture.h"
#include "node_test_support.h"
#include "support/log_capture.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::LoopbackNodes;
using p2p_test::running_node;
using p2p_test::wait_for;

TEST_F(LoopbackNodes, StopLogsItsStepsAndARestartReadsTheLists) {
  nodetool::peerid_type b_id = 0;
  {
    running_node a("127.0.0.2", m_dir / "a");
    running_node b("127.0.0.3", m_dir / "b");
    a.start();
    b.start();
    ASSERT_TRUE(a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0));
    b_id = b.node().get_public_peer_id();
    test_support::log_capture log;
    a.stop();
    for (const char* line : {"[node] stopping server payload handler", "[node] marking net servers as stopping",
                             "[node] closing connections", "Closing connection ", "[node] stopping net server io_contexts",
                             "[node] Stop signal sent", "Killing the net_node", "Joined extra background net_node threads"})
      EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(a.payload().m_stopped);
    log.clear();
    a.node().send_stop_signal();
    EXPECT_TRUE(log.contains("[node] Stop signal already sent"));
  }
  running_node again("127.0.0.2", m_dir / "a");
  std::vector<nodetool::peerlist_entry> gray, white;
  again.node().zone_of(zone::public_).m_peerlist.get_peerlist(gray, white);
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white.front().id, b_id);
  EXPECT_EQ(white.front().adr.host_str(), "127.0.0.3");
}

// The state file saved every half hour, with a folder where its temporary
// goes: under the default log rules an error line names the file and the
// reason, once per run of failures; a save that succeeds ends the run.
TEST_F(LoopbackNodes, AFailedSaveIsAnErrorLineOncePerRunOfFailures) {
  running_node a("127.0.0.2", m_dir / "a");
  const std::string path = a.node().get_state_file_path();
  const std::string in_the_way = path + ".tmp";
  // The console copy of an error line: its level letter, then the text.
  const std::string line =
      "\tE Failed to save config to file " + path + ": Failed to create " + in_the_way + ": Is a directory";
  test_support::log_capture log;
  mlog_set_log_level(0);
  ASSERT_TRUE(std::filesystem::create_directories(in_the_way));
  EXPECT_FALSE(a.node().store_config());
  EXPECT_FALSE(a.node().store_config());
  EXPECT_EQ(log.count(line), 1u) << log.text();

  std::filesystem::remove(in_the_way);
  EXPECT_TRUE(a.node().store_config());
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(std::filesystem::create_directories(in_the_way));
  EXPECT_FALSE(a.node().store_config());
  EXPECT_EQ(log.count(line), 2u) << "a new run of failures is told again: " << log.text();
  std::filesystem::remove(in_the_way);
}

// A stop while a freshly accepted connection sits idle and another's
// handshake is still in the payload handler's hands, past the stop's wait
// for each connection and the end of the event loop. Once deinit returns no
// connection is left and both closes were reported: the daemon takes the
// core down next, and a connection left to the loop's destruction would
// report its close to it after.
TEST_F(LoopbackNodes, NoConnectionOutlivesTheDeinit) {
  lattis::net_utils::connection_timeouts quick;
  quick.shutdown_wait = std::chrono::milliseconds(50);  // the stop gives up on the held one soon
  const lattis::net_utils::connection_timeouts_scope timeouts(quick);
  running_node a("127.0.0.2", m_dir / "a");
  running_node b("127.0.0.3", m_dir / "b");
  std::promise<void> reached;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  b.payload().m_on_sync_data = [&] {
    if (!first.exchange(false)) return;
    reached.set_value();
    released.wait_for(test_support::PATIENCE);
  };
  a.start();
  b.start();

  boost::asio::io_context loop;
  boost::asio::ip::tcp::socket idle(loop);
  idle.connect({boost::asio::ip::make_address("127.0.0.3"), static_cast<std::uint16_t>(b.node().get_bound_port())});
  ASSERT_TRUE(wait_for([&] { return b.node().get_public_connections_count() == 1; }));
  std::thread connector(
      [&] { a.node().try_to_connect_and_handshake_with_new_peer(b.address(), false, 0, nodetool::PeerType::white, 0); });
  const bool held = reached.get_future().wait_for(test_support::PATIENCE) == std::future_status::ready;
  EXPECT_TRUE(held) << "the handshake never reached the payload handler";
  b.node().send_stop_signal();
  release.set_value();
  b.stop();
  EXPECT_EQ(b.node().zone_of(zone::public_).m_net_server.get_config().get_alive_count(), 0u);
  EXPECT_GE(b.payload().m_closes.load(), 2);
  connector.join();
}

}  // namespace
