// Races on one TCP connection and on a server, for ThreadSanitizer: senders
// while the connection closes, several waiting closers, pins against a
// close, deadlines that pass while an RPC handler works, and a server
// stopped while it accepts and connects.
#include <gtest/gtest.h>

#include <vector>

#include "clock_seam.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::byte_slice;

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

}  // namespace
