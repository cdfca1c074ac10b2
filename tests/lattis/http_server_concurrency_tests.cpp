#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "http_protocol_handler.h"

using namespace lattis::net_utils;
using namespace lattis::net_utils::http;

namespace {

struct null_endpoint : i_service_endpoint {
  bool do_send(lattis::byte_slice) override { return true; }
  bool close(bool) override { return true; }
  bool request_callback() override { return true; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  boost::asio::io_context io;
};

network_address v4(std::uint32_t host_order) { return network_address(ipv4_network_address(htonl(host_order), 1)); }

}  // namespace

// Connections opened and closed from many threads: the per-host table and
// the total end where they began, and no host ever holds more than its limit.
TEST(HttpServerConcurrency, CountsFromManyThreads) {
  server_settings settings;
  settings.m_max_connections = 1000;
  null_endpoint endpoint;
  std::atomic<bool> over_limit{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Four public hosts (limit 3) and loopback (limit 25), shared by all threads.
        connection_context_base context;
        context.m_remote_address = (i % 5 == 4) ? v4(0x7f000001) : v4(0x08080800 + static_cast<std::uint32_t>((i + t) % 4));
        auto handler = std::make_unique<http_custom_handler>(&endpoint, settings, context);
        if (handler->try_count_connection()) {
          std::lock_guard<std::mutex> lock(settings.m_counts_lock);
          const auto found = settings.m_host_counts.find(host_limit_key(context.m_remote_address));
          const std::uint64_t limit = context.m_remote_address.is_loopback() ? 25 : 3;
          if (found == settings.m_host_counts.end() || found->second > limit) over_limit = true;
        }
        settings.is_host_limit(context.m_remote_address);
        handler.reset();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over_limit);
  EXPECT_EQ(settings.m_connection_count, 0u);
  EXPECT_TRUE(settings.m_host_counts.empty());
}

TEST(HttpServerConcurrency, OnlyTheLimitPasses) {
  server_settings settings;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      if (settings.try_count_connection(v4(0x01020304))) ++admitted;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(admitted, 3);
  EXPECT_EQ(settings.m_connection_count, 3u);
}
