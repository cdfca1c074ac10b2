// Races on one TCP connection and on a server, for ThreadSanitizer: senders
// while the connection closes, several waiting closers, pins against a
// close, deadlines that pass while an RPC handler works, a server stopped
// while it accepts and connects, and a connection's traffic read from other
// threads while it moves data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_seam.h"
#include "ludra_echo_commands.h"
#include "net/tcp_server_ludra.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::byte_slice;
using lattis::net_utils::connection_traffic;

class ConnectionConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { lift_rate_limits(); }
};

TEST_F(ConnectionConcurrency, SendersOnManyThreadsWhileTheConnectionCloses) {
  direct_connection d(connection_type::P2P);
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 6; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (d.connection->send(byte_slice{std::string(static_cast<std::size_t>(100 + t * 1000 + i), 's')}))
          ++accepted;
        else
          ++refused;
      }
    });
  }
  std::thread closer([&] {
    std::this_thread::sleep_for(2ms);
    d.connection->close(false);
  });
  for (auto& sender : senders) sender.join();
  closer.join();
  EXPECT_EQ(accepted + refused, 1800);
  EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
  EXPECT_EQ(d.config().released, 1);
  EXPECT_FALSE(d.connection->send(byte_slice{std::string("late")}));
}

TEST_F(ConnectionConcurrency, WaitingClosesFromSeveralThreadsAllSeeTheEnd) {
  direct_connection d(connection_type::NET);
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  std::atomic<int> succeeded{0};
  std::vector<std::thread> closers;
  for (int t = 0; t < 6; ++t)
    closers.emplace_back([&] {
      if (d.connection->close(true)) ++succeeded;
    });
  for (auto& closer : closers) closer.join();
  EXPECT_EQ(succeeded, 6);
  EXPECT_EQ(d.connection->status(), connection_status::closed);
  EXPECT_EQ(d.config().released, 1);
}

TEST_F(ConnectionConcurrency, PinsRaceAClose) {
  direct_connection d(connection_type::NET);
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  echo_connection* raw = d.connection.get();
  std::vector<std::thread> pinners;
  for (int t = 0; t < 4; ++t)
    pinners.emplace_back([raw] {
      for (int i = 0; i < 500; ++i) {
        if (raw->add_ref()) raw->release();
      }
    });
  // Held by this test until every pinner is done.
  ASSERT_TRUE(raw->add_ref());
  std::thread closer([raw] { raw->close(true); });
  d.connection.reset();
  for (auto& pinner : pinners) pinner.join();
  closer.join();
  EXPECT_EQ(d.config().destroyed, 0);
  raw->release();
  EXPECT_TRUE(wait_for([&] { return d.config().destroyed == 1; }));
}

// RPC connections whose first deadline passes (on the node's clock) just as
// their handler finishes its work on what they sent: the deadline's timer
// races the handler's answer, which arrives whichever comes first, and on
// every other connection a close from another thread as well.
TEST_F(ConnectionConcurrency, DeadlinesPassingWhileRPCHandlersWorkRaceAnswersAndCloses) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    lattis::scoped_test_clock clock;
    direct_connection d(connection_type::RPC);
    d.config().gate.shut();
    ASSERT_TRUE(d.connection->start(true, true));
    d.run(3);
    ASSERT_TRUE(d.client->send_all("abc"));
    ASSERT_TRUE(wait_for([&] { return d.config().gate.handler_waits(); }));
    clock.advance(1300s);  // past a loopback peer's first deadline
    std::thread closer([&] {
      if (round % 2 == 1) d.connection->close(false);
    });
    // Varied, so that the timer's poll falls before and after the answer.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
    d.config().gate.open();
    closer.join();
    if (round % 2 == 0) {
      EXPECT_EQ(d.client->receive(3), "abc");
      continue;
    }
    EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
    EXPECT_EQ(d.config().released, 1);
  }
}

TEST_F(ConnectionConcurrency, ServerStopDuringAcceptsAndOutgoingConnects) {
  auto target = std::make_unique<running_server>(connection_type::NET, 2);
  ASSERT_TRUE(target->ok);
  const std::uint16_t port = target->port();
  running_server dialer(connection_type::P2P, 2);
  ASSERT_TRUE(dialer.ok);
  dialer.config().echo = false;
  std::atomic<bool> go_on{true};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t)
    clients.emplace_back([&] {
      while (go_on) {
        client_socket client(port);
        client.send_all("ping");
        client.receive(4, 200ms);
      }
    });
  std::thread connector([&] {
    while (go_on) {
      lattis::net_utils::connection_context_base context;
      dialer.server.connect("127.0.0.1", std::to_string(port), 300, context, "0.0.0.0", ssl_support_t::disabled);
      dialer.server.connect_async(
          "127.0.0.1", std::to_string(port), 300,
          [](const lattis::net_utils::connection_context_base&, const boost::system::error_code&) { return true; },
          "0.0.0.0", ssl_support_t::disabled);
    }
  });
  EXPECT_TRUE(wait_for([&] { return target->config().started > 20; }));
  target->server.send_stop_signal();
  EXPECT_TRUE(target->server.timed_wait_server_stop(5000));
  dialer.server.send_stop_signal();
  go_on = false;
  for (auto& client : clients) client.join();
  connector.join();
  EXPECT_TRUE(dialer.server.timed_wait_server_stop(5000));
  target.reset();
}

// A peer's requests answered by a ludra server while another thread reads the
// connection's traffic through the server's connection map, as the download
// planner (one connection by its id) and the connection list (every
// connection) read it, without the connection's lock. It reads until it saw
// the counters move between two of its reads in one visit, so that a
// transfer was noted while it read; what it reads never goes back (the
// counts, and the highest receive speed), and ends at the bytes that
// crossed.
TEST_F(ConnectionConcurrency, TrafficReadThroughTheConnectionMapWhileDataMoves) {
  lattis::net_utils::ludra_tcp_server<> server(connection_type::P2P);
  echo_commands commands;
  auto& config = server.get_config();
  config.install_commands_handler(&commands);
  ASSERT_TRUE(server.init_server("0", "127.0.0.1", "", "", false, true));
  ASSERT_TRUE(server.run_server(2, false));
  client_socket client(static_cast<std::uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(wait_for([&] { return commands.opened == 1; }));
  boost::uuids::uuid id{};
  config.foreach_connection([&id](connection_context_base& c) {
    id = c.m_connection_id;
    return true;
  });

  std::atomic<bool> moved_while_read{false};
  std::atomic<bool> client_done{false};
  std::uint64_t sent = 0;  // written by the client thread until client_done
  std::uint64_t answered = 0;
  std::thread peer([&] {
    const std::string request = request_packet(3001, std::string(4096, 'r'));
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!moved_while_read && std::chrono::steady_clock::now() < deadline) {
      if (!client.send_all(request)) break;
      sent += request.size();
      const std::string answer = client.receive(request.size());
      answered += answer.size();
      if (answer.size() != request.size()) break;
    }
    client_done = true;
  });

  connection_traffic last;
  bool backwards = false;
  const auto visit = [&](connection_context_base& c) {
    const connection_traffic first = c.traffic();
    // What a connection list builds between reading one field and the next.
    const std::string peer_text = print_connection_context(c);
    const connection_traffic second = c.traffic();
    backwards = backwards || first.recv_cnt < last.recv_cnt || first.send_cnt < last.send_cnt ||
                second.recv_cnt < first.recv_cnt || second.send_cnt < first.send_cnt ||
                first.max_speed_down < last.max_speed_down || second.max_speed_down < first.max_speed_down;
    if (second.recv_cnt != first.recv_cnt || second.send_cnt != first.send_cnt) moved_while_read = true;
    last = second;
    return !peer_text.empty();
  };
  for (bool by_id = false; !moved_while_read && !client_done; by_id = !by_id) {
    if (by_id)
      EXPECT_TRUE(config.for_connection(id, visit));
    else
      EXPECT_TRUE(config.foreach_connection(visit));
  }
  peer.join();
  EXPECT_TRUE(moved_while_read);
  EXPECT_FALSE(backwards);
  connection_traffic final_traffic;
  EXPECT_TRUE(wait_for([&] {
    config.for_connection(id, [&final_traffic](connection_context_base& c) {
      final_traffic = c.traffic();
      return true;
    });
    return final_traffic.recv_cnt == sent && final_traffic.send_cnt == answered;
  })) << final_traffic.recv_cnt << " of " << sent << " received, " << final_traffic.send_cnt << " of " << answered
      << " sent";
  EXPECT_NE(final_traffic.last_recv, 0);
  EXPECT_NE(final_traffic.last_send, 0);
  EXPECT_GT(final_traffic.max_speed_down, 0);
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
  config.install_commands_handler(nullptr);
}

}  // namespace
