#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ctime>
#include <sstream>

#include <boost/uuid/uuid_generators.hpp>

#include "net/connection_context_base.h"

using namespace lattis::net_utils;

namespace {

void expect_fresh_traffic(const connection_context_base& c, std::time_t not_before) {
  EXPECT_GE(c.m_started, not_before);
  EXPECT_LE(c.m_started, std::time(nullptr));
  const connection_traffic traffic = c.traffic();
  EXPECT_EQ(traffic.last_recv, 0);
  EXPECT_EQ(traffic.last_send, 0);
  EXPECT_EQ(traffic.recv_cnt, 0u);
  EXPECT_EQ(traffic.send_cnt, 0u);
  EXPECT_EQ(traffic.current_speed_down, 0);
  EXPECT_EQ(traffic.current_speed_up, 0);
  EXPECT_EQ(traffic.max_speed_down, 0);
}

// A context that started 10 seconds ago and has seen traffic.
connection_context_base busy_context() {
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  connection_context_base c(id, ipv4_network_address(inet_addr("1.2.3.4"), 5), true, true);
  c.m_local_address = ipv4_network_address(inet_addr("5.6.7.8"), 9);
  c.m_started -= 10;
  c.m_last_recv.store(c.m_started + 5, std::memory_order_relaxed);
  c.m_last_send.store(c.m_started + 5, std::memory_order_relaxed);
  c.m_recv_cnt.store(1000, std::memory_order_relaxed);
  c.m_send_cnt.store(2000, std::memory_order_relaxed);
  c.m_current_speed_down.store(3.5, std::memory_order_relaxed);
  c.m_current_speed_up.store(3.5, std::memory_order_relaxed);
  c.m_max_speed_down.store(7.5, std::memory_order_relaxed);
  return c;
}

TEST(ConnectionContextBase, CopyKeepsThePeerAndStartsTrafficAfresh) {
  const std::time_t now = std::time(nullptr);
  // Built by a function and so already copied once; set the traffic again.
  connection_context_base source = busy_context();
  source.m_started = now - 10;
  source.m_recv_cnt.store(1000, std::memory_order_relaxed);

  const connection_context_base copy(source);
  EXPECT_EQ(copy.m_connection_id, source.m_connection_id);
  EXPECT_TRUE(copy.m_remote_address == source.m_remote_address);
  EXPECT_EQ(copy.m_local_address.str(), "5.6.7.8:9");
  EXPECT_TRUE(copy.m_is_income);
  EXPECT_TRUE(copy.m_ssl);
  expect_fresh_traffic(copy, now);

  connection_context_base assigned;
  assigned.m_recv_cnt.store(77, std::memory_order_relaxed);
  assigned = source;
  EXPECT_EQ(assigned.m_connection_id, source.m_connection_id);
  EXPECT_EQ(assigned.m_local_address.str(), "5.6.7.8:9");
  EXPECT_TRUE(assigned.m_is_income && assigned.m_ssl);
  expect_fresh_traffic(assigned, now);

  connection_context_base moved(std::move(source));
  EXPECT_EQ(moved.m_connection_id, copy.m_connection_id);
  expect_fresh_traffic(moved, now);
}

TEST(ConnectionContextBase, DetailsAndDefaults) {
  const std::time_t now = std::time(nullptr);
  const connection_context_base fresh;
  EXPECT_TRUE(fresh.m_connection_id.is_nil());
  EXPECT_TRUE(fresh.m_remote_address.empty());
  EXPECT_FALSE(fresh.m_is_income);
  EXPECT_FALSE(fresh.m_ssl);
  expect_fresh_traffic(fresh, now);

  connection_context_base c = busy_context();
  c.m_started = now - 10;
  c.m_send_cnt.store(5, std::memory_order_relaxed);
  const auto id = boost::uuids::random_generator()();
  c.set_details(id, ipv4_network_address(inet_addr("9.8.7.6"), 1), false, false);
  EXPECT_EQ(c.m_connection_id, id);
  EXPECT_EQ(c.m_remote_address.str(), "9.8.7.6:1");
  EXPECT_FALSE(c.m_is_income);
  EXPECT_FALSE(c.m_ssl);
  expect_fresh_traffic(c, now);
}

TEST(ConnectionContextBase, LogPrefix) {
  const struct {
    network_address address;
    bool incoming;
    const char* prefix;
  } cases[] = {
      {network_address(), false, "[<none> OUT] "},
      {network_address(), true, "[<none> INC] "},
      {ipv4_network_address(inet_addr("10.0.0.1"), 18080), true, "[10.0.0.1:18080 INC] "},
      {ipv4_network_address(inet_addr("8.8.4.4"), 1), false, "[8.8.4.4:1 OUT] "},
  };
  for (const auto& c : cases) {
    const connection_context_base context({}, c.address, c.incoming, false);
    std::ostringstream out;
    out << context << "message";
    EXPECT_EQ(out.str(), std::string(c.prefix) + "message");
    EXPECT_EQ(print_connection_context_short(context), std::string(c.prefix).substr(1, std::string(c.prefix).size() - 3));
  }
}

}  // namespace
