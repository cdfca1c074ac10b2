// The descriptors kept from connections: connections that would take a
// number at or above the cap are refused, accepted or made, and the shortage
// is said once a minute.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>

#include "clock_seam.h"
#include "net/descriptor_reserve.h"
#include "server_child.h"
#include "support/descriptor_room.h"
#include "support/log_capture.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::net_utils::report_descriptors_ran_out;
using lattis::net_utils::set_connection_descriptor_cap;

// Sets the cap for one test and lifts it afterwards.
class cap_scope {
 public:
  explicit cap_scope(int cap) {
    lattis::net_utils::test_only_reset_descriptor_reports();
    set_connection_descriptor_cap(cap);
  }
  ~cap_scope() { set_connection_descriptor_cap(0); }
  cap_scope(const cap_scope&) = delete;
  cap_scope& operator=(const cap_scope&) = delete;
};

TEST(DescriptorReserve, TheShortageIsSaidOnceAMinuteWithTheRefusalsInBetween) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GT(limit.rlim_cur, 10u);
  lattis::scoped_test_clock clock;
  const cap_scope cap(static_cast<int>(limit.rlim_cur) - 10);
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  for (int i = 0; i < 3; ++i) report_descriptors_ran_out("incoming connections");
  EXPECT_EQ(log.count("Out of file descriptors (limit " + std::to_string(limit.rlim_cur) +
                      ", the last 10 kept for the store, the log and ZeroMQ): incoming connections refused until "
                      "some close; raise the limit (ulimit -n, or LimitNOFILE=)\n"),
            1u)
      << log.text();
  clock.advance(std::chrono::seconds(59));
  report_descriptors_ran_out("outgoing connections");
  EXPECT_EQ(log.count("Out of file descriptors"), 1u);
  clock.advance(std::chrono::seconds(1));
  report_descriptors_ran_out("outgoing connections");
  EXPECT_EQ(log.count("Out of file descriptors"), 2u);
  EXPECT_TRUE(log.contains("outgoing connections refused until some close; raise the limit (ulimit -n, or "
                           "LimitNOFILE=) (3 more refused since the last report)\n"))
      << log.text();
}

// The child's server may hold two connections: the third client is closed
// at once, and once a held one ends, a new client is served.
int serve_two_connections(server_child& child) {
  running_server running;
  if (!running.ok) return 10;
  const cap_scope cap(test_support::lowest_free_descriptor() + 2);
  if (!child.report_port(running)) return 11;
  child.wait_until_done();
  if (!child.log.contains("): incoming connections refused until some close")) return 12;
  return 0;
}

TEST(DescriptorReserve, AcceptedConnectionsAtOrAboveTheCapAreClosedAtOnce) {
  run_server_child(serve_two_connections, [](std::uint16_t port, const std::function<bool()>&) {
    client_socket first(port);
    client_socket second(port);
    for (client_socket* held : {&first, &second}) {
      EXPECT_TRUE(held->send_all("held"));
      EXPECT_EQ(held->receive(4), "held");
    }
    client_socket refused(port);
    EXPECT_TRUE(refused.peer_closed());
    client_socket refused_again(port);
    EXPECT_TRUE(refused_again.peer_closed());
    first.close();
    // The server frees the first one's descriptor when it sees the close.
    EXPECT_TRUE(wait_for(
        [&] {
          client_socket late(port);
          return late.send_all("late") && late.receive(4) == "late";
        },
        20s));
  });
}

TEST(DescriptorReserve, OutgoingConnectionsAtOrAboveTheCapAreNotMade) {
  running_server running;
  ASSERT_TRUE(running.ok);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(listener.local_endpoint().port());
  test_support::log_capture log;
  {
    const cap_scope cap(test_support::lowest_free_descriptor());
    lattis::net_utils::connection_context_base context;
    EXPECT_FALSE(running.server.connect("127.0.0.1", port, 5000, context, "0.0.0.0",
                                        ssl_support_t::disabled));
    EXPECT_FALSE(running.server.connect_async(
        "127.0.0.1", port, 5000, [](const auto&, const auto&) { return true; }, "0.0.0.0",
        ssl_support_t::disabled));
    EXPECT_TRUE(log.contains("): outgoing connections refused until some close")) << log.text();
    EXPECT_EQ(running.server.server_owned_connections(), 0u);
  }
  lattis::net_utils::connection_context_base context;
  EXPECT_TRUE(running.server.connect("127.0.0.1", port, 5000, context, "0.0.0.0", ssl_support_t::disabled));
}

}  // namespace
