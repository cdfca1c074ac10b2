#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "clock_seam_timer.h"
#include "net/direct_connect.h"
#include "resolver_scope.h"
#include "support/patience.h"

namespace {

using boost::asio::ip::tcp;
using lattis::net_utils::direct_connect;
using tcp_test::resolver_scope;

// Drives the loop the way the blocking client does: until the future is ready.
struct connect_run {
  boost::asio::io_context io;
  lattis::steady_timer timer{io};

  boost::unique_future<tcp::socket> start(const std::string& host, const std::string& port,
                                          std::chrono::milliseconds deadline) {
    timer.expires_after(deadline);
    return direct_connect{}(host, port, timer);
  }
  void wait(boost::unique_future<tcp::socket>& future) {
    while (!future.is_ready() && io.run_one()) {
    }
  }
  // The error the future holds (none for a socket).
  boost::system::error_code error_of(boost::unique_future<tcp::socket>& future) {
    wait(future);
    try {
      tcp::socket socket = future.get();
      return {};
    } catch (const boost::system::system_error& e) {
      return e.code();
    }
  }
};

struct listener {
  boost::asio::io_context io;
  tcp::acceptor acceptor;
  explicit listener(const tcp::endpoint& where, int backlog = boost::asio::socket_base::max_listen_connections)
      : acceptor(io) {
    acceptor.open(where.protocol());
    acceptor.bind(where);
    acceptor.listen(backlog);
  }
  std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }
  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }
};

tcp::endpoint loopback4(unsigned short port = 0) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

// A port on which nothing listens: bound, then released.
unsigned short closed_port() {
  boost::asio::io_context io;
  tcp::acceptor a(io, loopback4());
  return a.local_endpoint().port();
}

TEST(DirectConnect, NumericIpv4ConnectsWithoutAnIpv6LookUp) {
  resolver_scope resolver;
  listener server(loopback4());
  connect_run run;
  auto future = run.start("127.0.0.1", server.port(), test_support::PATIENCE);
  run.wait(future);
  tcp::socket socket = future.get();
  run.timer.cancel();
  EXPECT_TRUE(socket.is_open());
  EXPECT_EQ(socket.remote_endpoint(), server.endpoint());
  EXPECT_EQ(resolver.asked(), std::vector<std::string>{"v4 127.0.0.1"});
}

TEST(DirectConnect, Ipv6WhenIpv4HasNoAddress) {
  listener server(tcp::endpoint(boost::asio::ip::make_address("::1"), 0));
  const auto v6 = server.endpoint();
  struct {
    const char* host;
    resolver_scope::answer v4;
  } const cases[] = {
      // The system's resolver: an IPv6 literal is no IPv4 host.
      {"::1", {}},
      // Names: no such IPv4 host, not yet, or no IPv4 address.
      {"only-v6.test", {{}, boost::asio::error::host_not_found}},
      {"later-v4.test", {{}, boost::asio::error::host_not_found_try_again}},
      {"empty-v4.test", {{}, {}}},
  };
  for (const auto& c : cases) {
    resolver_scope resolver;
    if (std::string(c.host) != "::1") {
      resolver.set(c.host, false, c.v4);
      resolver.set(c.host, true, {{v6}, {}});
    }
    connect_run run;
    auto future = run.start(c.host, server.port(), test_support::PATIENCE);
    run.wait(future);
    tcp::socket socket = future.get();
    EXPECT_TRUE(socket.remote_endpoint().address().is_v6()) << c.host;
    EXPECT_EQ(resolver.asked(), (std::vector<std::string>{std::string("v4 ") + c.host, std::string("v6 ") + c.host}));
  }
}

TEST(DirectConnect, ResolutionFailuresAreRaisedFromTheCall) {
  resolver_scope resolver;
  resolver.set("nowhere.test", false, {{}, boost::asio::error::host_not_found});
  resolver.set("nowhere.test", true, {{}, {}});
  resolver.set("gone.test", false, {{}, boost::asio::error::host_not_found});
  resolver.set("gone.test", true, {{}, boost::asio::error::host_not_found});
  resolver.set("broken.test", false, {{}, boost::asio::error::no_recovery});

  connect_run run;
  try {
    run.start("nowhere.test", "80", test_support::PATIENCE);
    FAIL() << "no address, no error";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::system::error_code(EFAULT, boost::system::system_category()));
    EXPECT_EQ(std::string(e.what()).rfind("Failed to resolve nowhere.test", 0), 0u) << e.what();
  }
  try {
    run.start("gone.test", "80", test_support::PATIENCE);
    FAIL();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::host_not_found);
  }
  // Any other IPv4 failure is the caller's at once: no IPv6 attempt.
  try {
    run.start("broken.test", "80", test_support::PATIENCE);
    FAIL();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::no_recovery);
  }
  // The system's resolver: a service name it does not know.
  try {
    run.start("127.0.0.1", "no-such-service-kavrel", test_support::PATIENCE);
    FAIL();
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::service_not_found);
  }
  EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"v4 nowhere.test", "v6 nowhere.test", "v4 gone.test",
                                                        "v6 gone.test", "v4 broken.test", "v4 127.0.0.1"}));
  // Nothing was scheduled on the loop.
  EXPECT_EQ(run.io.poll(), 0u);
}

TEST(DirectConnect, RefusedConnectArrivesThroughTheFuture) {
  connect_run run;
  auto future = run.start("127.0.0.1", std::to_string(closed_port()), test_support::PATIENCE);
  EXPECT_EQ(run.error_of(future), boost::asio::error::connection_refused);
}

TEST(DirectConnect, OnlyTheFirstAddressIsTried) {
  listener server(loopback4());
  resolver_scope resolver;
  resolver.set("two.test", false, {{loopback4(closed_port()), server.endpoint()}, {}});
  connect_run run;
  auto future = run.start("two.test", server.port(), test_support::PATIENCE);
  EXPECT_EQ(run.error_of(future), boost::asio::error::connection_refused);
}

TEST(DirectConnect, DeadlineClosesAConnectThatIsNotAnswered) {
  // A listener whose accept queue is full drops further connection requests,
  // so a connect to it waits until someone gives up.
  listener server(loopback4(), 0);
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<tcp::socket>(server.io));
    fillers.back()->async_connect(server.endpoint(), [](const boost::system::error_code&) {});
  }
  server.io.run_for(std::chrono::milliseconds(200));

  connect_run run;
  const auto started = std::chrono::steady_clock::now();
  auto future = run.start("127.0.0.1", server.port(), std::chrono::milliseconds(300));
  EXPECT_EQ(run.error_of(future), boost::asio::error::operation_aborted);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST(DirectConnect, DeadlineAfterTheConnectLeavesTheSocketAlone) {
  listener server(loopback4());
  connect_run run;
  auto future = run.start("127.0.0.1", server.port(), std::chrono::milliseconds(50));
  run.wait(future);
  tcp::socket socket = future.get();
  tcp::socket accepted = server.acceptor.accept();
  // The caller forgets to cancel: the timer expires and must do nothing.
  run.io.run();
  ASSERT_TRUE(socket.is_open());
  boost::asio::write(socket, boost::asio::buffer("ping", 4));
  char got[4] = {};
  boost::asio::read(accepted, boost::asio::buffer(got));
  EXPECT_EQ(std::string(got, 4), "ping");
}

}  // namespace
