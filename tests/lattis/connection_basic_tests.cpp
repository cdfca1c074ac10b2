#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/connection_basic.h"
#include "net/network_throttle.h"
#include "support/log_capture.h"
#include "support/steady_seconds_clock.h"

namespace {

using boost::asio::ip::tcp;
using lattis::net_utils::connection_basic;
using lattis::net_utils::connection_basic_shared_state;
using lattis::net_utils::ssl_support_t;

std::uint64_t outbound_packets() {
  std::uint64_t packets = 0, bytes = 0;
  lattis::scoped_lock<lattis::checked_mutex> lock(lattis::net_utils::global_lock_out);
  lattis::net_utils::global_throttle_out().totals(packets, bytes);
  return packets;
}

TEST(ConnectionBasic, RateLimitsAreTheProcessWideThrottleTargets) {
  lattis::net_utils::set_rate_up_limit(1000);
  EXPECT_EQ(lattis::net_utils::get_rate_up_limit(), 1000u);
  lattis::net_utils::set_rate_down_limit(250);
  EXPECT_EQ(lattis::net_utils::get_rate_down_limit(), 250u);
  {
    lattis::scoped_lock<lattis::checked_mutex> lock(lattis::net_utils::global_lock_inreq);
    EXPECT_EQ(lattis::net_utils::global_throttle_inreq().target_speed(), 250);
  }
  EXPECT_EQ(lattis::net_utils::get_rate_up_limit(), 1000u);  // the other direction untouched
  // A negative limit option arrives as a number near 2^64 and reads back as the largest limit.
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  lattis::net_utils::set_rate_up_limit(static_cast<std::uint64_t>(std::int64_t{-2}));
  EXPECT_EQ(lattis::net_utils::get_rate_up_limit(), largest);
  lattis::net_utils::set_rate_down_limit(largest);
  EXPECT_EQ(lattis::net_utils::get_rate_down_limit(), largest);
  lattis::net_utils::set_rate_up_limit(8192);
  lattis::net_utils::set_rate_down_limit(32768);
}

TEST(ConnectionBasic, CountsConnectionsAndNumbersThemInTheLog) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();

  const auto state = std::make_shared<connection_basic_shared_state>();
  test_support::log_capture log;
  auto first = std::make_unique<connection_basic>(io, std::move(accepted), state, ssl_support_t::disabled);
  auto second = std::make_unique<connection_basic>(io, state, ssl_support_t::disabled);
  auto third = std::make_unique<connection_basic>(io, state, ssl_support_t::autodetect);
  second.reset();
  EXPECT_EQ(state->live_sockets, 2);
  EXPECT_EQ(state->spawned_sockets, 3);
  EXPECT_EQ(first->mI->serial_number, 0);
  EXPECT_EQ(third->mI->serial_number, 2);
  first.reset();
  EXPECT_EQ(state->live_sockets, 1);

  const std::string text = log.text();
  for (const char* line : {"Spawned connection #0 to 127.0.0.1 currently we have sockets count:1",
                           "Spawned connection #1 to ? currently we have sockets count:2",
                           "Spawned connection #2 to ? currently we have sockets count:3",
                           "Destructing connection #1 to ?", "Destructing connection #0 to 127.0.0.1"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ConnectionBasic, NullSharedStateIsRefused) {
  boost::asio::io_context io;
  test_support::log_capture log;
  try {
    connection_basic connection(io, nullptr, ssl_support_t::disabled);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "state shared_ptr cannot be null");
  }
  EXPECT_TRUE(log.contains("state shared_ptr cannot be null"));
}

TEST(ConnectionBasic, PacingAccountsAPacketUnderTheLimitAtOnce) {
  test_support::steady_seconds_clock clock(1e6);  // far from any earlier traffic
  lattis::net_utils::set_rate_up_limit(1 << 20);
  boost::asio::io_context io;
  connection_basic connection(io, std::make_shared<connection_basic_shared_state>(), ssl_support_t::disabled);
  const std::uint64_t before = outbound_packets();
  connection.sleep_before_packet(1500, 0, 0);
  EXPECT_EQ(outbound_packets(), before + 1);
  EXPECT_LE(connection_basic::outbound_sleep_time(1500), 0);
  lattis::net_utils::set_rate_up_limit(8192);
}

TEST(ConnectionBasic, PacingStopsOnceTheConnectionHasShutDown) {
  test_support::steady_seconds_clock clock(2e6);
  lattis::net_utils::set_rate_up_limit(1);
  {
    // Far over 1 kB/s: pacing would have to wait.
    lattis::scoped_lock<lattis::checked_mutex> lock(lattis::net_utils::global_lock_out);
    lattis::net_utils::global_throttle_out().handle_packet(1 << 20);
  }
  EXPECT_GT(connection_basic::outbound_sleep_time(1500), 100);

  boost::asio::io_context io;
  connection_basic connection(io, std::make_shared<connection_basic_shared_state>(), ssl_support_t::disabled);
  connection.m_was_shutdown = true;
  test_support::log_capture log;
  const std::uint64_t before = outbound_packets();
  connection.sleep_before_packet(1500, 0, 0);
  EXPECT_EQ(outbound_packets(), before);
  EXPECT_TRUE(log.contains("m_was_shutdown - so abort sleep"));
  lattis::net_utils::set_rate_up_limit(8192);
}

TEST(ConnectionBasic, ServerTypesAndTypeOfService) {
  const struct {
    int type;
    const char* text;
  } cases[] = {{0, "NET"}, {1, "RPC"}, {2, "P2P"}, {3, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& c : cases) EXPECT_EQ(connection_basic::server_type_to_string(c.type), c.text) << c.type;

  EXPECT_EQ(connection_basic::get_tos_value(), 0);
  connection_basic::set_tos_value(16);
  EXPECT_EQ(connection_basic::get_tos_value(), 16);
  connection_basic::set_tos_value(0);
}

TEST(ConnectionBasicConcurrency, LimitsChangeWhilePacketsArePaced) {
  constexpr int PACKETS_PER_THREAD = 500;
  lattis::net_utils::set_rate_up_limit(1 << 20);
  const std::uint64_t before = outbound_packets();
  boost::asio::io_context io;
  const auto state = std::make_shared<connection_basic_shared_state>();

  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      connection_basic connection(io, state, ssl_support_t::disabled);
      for (int i = 0; i < PACKETS_PER_THREAD; ++i) connection.sleep_before_packet(100, 0, 0);
    });
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      lattis::net_utils::set_rate_up_limit(i % 2 ? 1 << 20 : 1 << 21);
      lattis::net_utils::set_rate_down_limit(i % 2 ? 1 << 20 : 1 << 21);
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_GE(lattis::net_utils::get_rate_up_limit(), 1u << 20);
      connection_basic::outbound_sleep_time(100);
      lattis::net_utils::get_rate_down_limit();
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(outbound_packets(), before + 2 * PACKETS_PER_THREAD);
  EXPECT_EQ(state->live_sockets, 0);
  EXPECT_EQ(state->spawned_sockets, 2);
  lattis::net_utils::set_rate_up_limit(8192);
  lattis::net_utils::set_rate_down_limit(32768);
}

}  // namespace
