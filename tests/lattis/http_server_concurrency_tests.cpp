#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "net/http_protocol_handler.h"
#include "net/http_server_impl_base.h"
#include "net/http_tcp_server.h"
#include "tcp_test_support.h"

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

class hello_server : public lattis::http_server_impl_base {
 public:
  bool handle_http_request(const http_request_info& request, http_response_info& response,
                           connection_context_base&) override {
    response.m_body = request.m_URI == "/big" ? std::string(16 << 20, 'b') : "hello";
    return true;
  }
  server_settings& config() { return m_net_server->get_config(); }
};

void no_random(std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = 0;
}

network_address client_v4(std::uint32_t host_order) { return network_address(ipv4_network_address(htonl(host_order), 1)); }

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
        context.m_remote_address = (i % 5 == 4) ? client_v4(0x7f000001) : client_v4(0x08080800 + static_cast<std::uint32_t>((i + t) % 4));
        auto handler = std::make_unique<http_custom_handler>(&endpoint, settings, context);
        if (handler->try_count_connection()) {
          lattis::scoped_lock<lattis::checked_mutex> lock(settings.m_counts_lock);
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
  lattis::scoped_lock<lattis::checked_mutex> lock(settings.m_counts_lock);
  EXPECT_EQ(settings.m_connection_count, 0u);
  EXPECT_TRUE(settings.m_host_counts.empty());
}

TEST(HttpServerConcurrency, OnlyTheLimitPasses) {
  server_settings settings;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      if (settings.try_count_connection(client_v4(0x01020304))) ++admitted;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(admitted, 3);
  EXPECT_EQ(settings.connection_count(), 3u);
}

// Real connections opened, used and closed from many threads against a
// loopback limit of 4, beside a client that never reads its large answer and
// asks for another: when all have gone the server's counts are back to
// nothing, and no worker was held by the clients that do not read.
TEST(HttpServerConcurrency, ConnectionsFromManyThreadsBesideClientsThatDoNotRead) {
  using namespace std::chrono_literals;
  connection_timeouts timeouts;
  timeouts.queue_wait_min = 200ms;
  timeouts.queue_wait_max = 300ms;
  connection_timeouts_scope scope(timeouts);
  hello_server server;
  ASSERT_TRUE(server.init(no_random, "", "127.0.0.1", "::1", false, true, {}, std::nullopt,
                          ssl_options_with_mode(ssl_support_t::disabled), 3, 4, 100, 1 << 20));
  ASSERT_TRUE(server.run(2, false));
  const auto port = static_cast<std::uint16_t>(server.get_binded_port());
  tcp_test::client_socket stalled(port, nullptr, true);
  ASSERT_TRUE(stalled.send_all("GET /big HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        tcp_test::client_socket client(port);
        if (!client.send_all("GET / HTTP/1.1\r\n\r\n")) continue;
        if (client.receive(1).size() == 1) ++answered;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_GT(answered.load(), 0);
  // The client that does not read is counted until the server ends it,
  // once its second request has waited for room for the queue wait.
  auto& config = server.config();
  EXPECT_TRUE(tcp_test::wait_for([&] {
    lattis::scoped_lock<lattis::checked_mutex> lock(config.m_counts_lock);
    return config.m_connection_count == 0 && config.m_host_counts.empty();
  }));
  server.send_stop_signal();
  server.timed_wait_server_stop(std::chrono::milliseconds(tcp_test::PATIENCE).count());
}
