// Peer connections through a SOCKS proxy: a real proxy (microsocks) with
// and without credentials, the refusals before any I/O, a proxy that never
// answers, and a stop during the wait.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "clock_seam.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/socks_connect.h"
#include "p2p_test_addresses.h"
#include "log/log_rate_limit.h"
#include "support/log_capture.h"
#include "support/microsocks.h"
#include "support/patience.h"

namespace {

using boost::asio::ip::tcp;
using lattis::net_utils::network_address;

// An event loop served by one thread for the exchange.
class running_loop {
 public:
  running_loop() : m_work(boost::asio::make_work_guard(m_io)), m_thread([this] { m_io.run(); }) {}
  ~running_loop() {
    m_work.reset();
    m_io.stop();
    m_thread.join();
  }
  boost::asio::io_context& io() { return m_io; }

 private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

// A listener on `ip` that never answers.
struct silent_proxy {
  explicit silent_proxy(const std::string& ip) : acceptor(loop, {boost::asio::ip::make_address(ip), 0}) {}
  // Takes the next connection and waits, the patience at most, for the
  // first bytes of its greeting, which the client writes from the wait
  // loop: once they are here, the attempt is in its wait. The connection
  // is kept and never answered.
  bool take_greeting() {
    pollfd listening{acceptor.native_handle(), POLLIN, 0};
    const int patience_ms = static_cast<int>(std::chrono::milliseconds(test_support::PATIENCE).count());
    if (::poll(&listening, 1, patience_ms) != 1) return false;
    taken = std::make_unique<tcp::socket>(loop);
    acceptor.accept(*taken);
    pollfd greeting{taken->native_handle(), POLLIN, 0};
    return ::poll(&greeting, 1, patience_ms) == 1;
  }
  boost::asio::io_context loop;
  tcp::acceptor acceptor;
  std::unique_ptr<tcp::socket> taken;
};

net::socks::endpoint proxy_at(const tcp::endpoint& where, net::socks::version version,
                              const std::string& user = {}, const std::string& password = {}) {
  net::socks::endpoint proxy(where);
  proxy.version = version;
  proxy.username = user;
  proxy.password = password;
  return proxy;
}

network_address ipv6_peer() {
  return lattis::net_utils::ipv6_network_address(boost::asio::ip::make_address_v6("2001:db8::1"), 18080);
}

TEST(SocksConnect, ThroughMicrosocksWithAndWithoutCredentials) {
  running_loop loop;
  tcp::acceptor peer(loop.io(), {boost::asio::ip::make_address("127.0.0.62"), 0});
  const network_address target = p2p_test::ipv4("127.0.0.62", peer.local_endpoint().port());
  struct row {
    std::string user, password;
  };
  for (const row& r : {row{"", ""}, row{"alice", "s3cret"}}) {
    SCOPED_TRACE(r.user);
    test_support::microsocks proxy("127.0.0.61", r.user, r.password);
    std::atomic<bool> stop{false};
    nodetool::socks_attempt attempt = nodetool::socks_connect_internal(
        stop, loop.io(), proxy_at(proxy.endpoint(), net::socks::version::socks5, r.user, r.password), target);
    EXPECT_TRUE(attempt.proxy_answered);
    EXPECT_EQ("", attempt.proxy_failure);
    auto& socket = attempt.socket;
    ASSERT_TRUE(socket.has_value());
    EXPECT_TRUE(socket->is_open());
    tcp::socket accepted(loop.io());
    peer.accept(accepted);
    // Bytes written into the proxied socket reach the peer.
    const std::string hello = "kavrel";
    boost::asio::write(*socket, boost::asio::buffer(hello));
    std::string got(hello.size(), '\0');
    boost::asio::read(accepted, boost::asio::buffer(&got[0], got.size()));
    EXPECT_EQ(hello, got);
  }
}

TEST(SocksConnect, Refusals) {
  running_loop loop;
  test_support::microsocks proxy("127.0.0.61", "alice", "s3cret");
  tcp::endpoint dead{boost::asio::ip::make_address("127.0.0.63"), 1};
  const network_address peer = p2p_test::ipv4("127.0.0.62", 1);
  const std::string via = "127.0.0.61:" + std::to_string(proxy.endpoint().port());
  struct row {
    const char* what;
    net::socks::endpoint proxy;
    network_address remote;
    std::string message;
    bool answered;              // the proxy replied to the request
    std::string proxy_failure;  // the proxy itself failed, and why
  };
  const std::vector<row> rows = {
      {"IPv6 through SOCKS 4a", proxy_at(proxy.endpoint(), net::socks::version::socks4a), ipv6_peer(),
       "Unsupported network address in socks_connect. Try socks5://", false, ""},
      {"IPv6 through SOCKS 4", proxy_at(proxy.endpoint(), net::socks::version::socks4), ipv6_peer(),
       "Unsupported network address in socks_connect. Try socks5://", false, ""},
      {"no address", proxy_at(proxy.endpoint(), net::socks::version::socks5), network_address{},
       "Unsupported network address in socks_connect. Try socks5://", false, ""},
      {"placeholder host", proxy_at(proxy.endpoint(), net::socks::version::socks5),
       network_address(net::tor_address::unknown()), "Unexpected failure to init socks client", false, ""},
      {"credentials on SOCKS 4", proxy_at(proxy.endpoint(), net::socks::version::socks4, "alice", "s3cret"), peer,
       "Unexpected failure to init socks client", false, ""},
      {"proxy not reachable", proxy_at(dead, net::socks::version::socks5), peer,
       "Failed to make socks connection to 127.0.0.62:1 (via 127.0.0.63:1): Connection refused", false,
       "127.0.0.63:1: Connection refused"},
      {"proxy refuses the credentials", proxy_at(proxy.endpoint(), net::socks::version::socks5, "alice", "wrong"),
       peer, "Failed to make socks connection to 127.0.0.62:1 (via " + via + "): Socks authentication failure", false,
       via + ": Socks authentication failure"},
      {"proxy refuses the connect", proxy_at(proxy.endpoint(), net::socks::version::socks5, "alice", "s3cret"), peer,
       "Failed to make socks connection to 127.0.0.62:1 (via " + via + "): ", true, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::log_capture log;
    std::atomic<bool> stop{false};
    const nodetool::socks_attempt attempt = nodetool::socks_connect_internal(stop, loop.io(), r.proxy, r.remote);
    EXPECT_FALSE(attempt.socket.has_value());
    EXPECT_EQ(r.answered, attempt.proxy_answered);
    EXPECT_EQ(r.proxy_failure, attempt.proxy_failure);
    EXPECT_TRUE(log.contains(r.message)) << log.text();
  }
}

// A proxy that cannot be used is the node's own setting: said at the
// default rules, once a minute however often the connection maker tries.
// What the proxy says of the peer stays with the network's lines.
TEST(SocksConnect, OnlyTheProxysOwnFailuresAreSaidByDefaultOnceAMinute) {
  running_loop loop;
  test_support::microsocks proxy("127.0.0.61");
  const tcp::endpoint dead{boost::asio::ip::make_address("127.0.0.63"), 1};
  lattis::scoped_test_clock clock;
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  std::atomic<bool> stop{false};
  const auto attempt = [&](const tcp::endpoint& where) {
    return nodetool::socks_connect_internal(stop, loop.io(), proxy_at(where, net::socks::version::socks5),
                                            p2p_test::ipv4("127.0.0.62", 1));
  };
  const std::string said = "Failed to make socks connection to 127.0.0.62:1 (via 127.0.0.63:1): Connection refused";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(attempt(dead).socket.has_value());
  EXPECT_EQ(1u, log.count(said)) << log.text();
  clock.advance(lattis::log::rate_limit::DEFAULT_PERIOD);
  EXPECT_FALSE(attempt(dead).socket.has_value());
  EXPECT_EQ(1u, log.count(said + " (2 more since the last report)")) << log.text();

  // microsocks cannot reach the peer (nothing listens there) and says so.
  const nodetool::socks_attempt refused = attempt(proxy.endpoint());
  EXPECT_TRUE(refused.proxy_answered);
  EXPECT_FALSE(log.contains("(via 127.0.0.61:")) << log.text();
}

// Whoever reads the line about a proxy that cannot be used finds the
// caller's state already saying so (the node's zone answers a transaction
// with the same reason the moment after).
TEST(SocksConnect, TheCallerLearnsWhatTheProxySaidBeforeTheLine) {
  running_loop loop;
  test_support::microsocks proxy("127.0.0.61");
  const tcp::endpoint dead{boost::asio::ip::make_address("127.0.0.65"), 1};
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  std::atomic<bool> stop{false};
  struct row {
    tcp::endpoint where;
    std::string failure;
  };
  for (const row& r : {row{dead, "127.0.0.65:1: Connection refused"}, row{proxy.endpoint(), ""}}) {
    std::vector<std::string> learnt;
    bool said_before = false;
    const auto settled = [&](const std::string& failure) {
      learnt.push_back(failure);
      said_before = log.contains("Failed to make socks connection");
    };
    log.clear();
    nodetool::socks_connect_internal(stop, loop.io(), proxy_at(r.where, net::socks::version::socks5),
                                     p2p_test::ipv4("127.0.0.62", 1), settled);
    EXPECT_EQ(std::vector<std::string>{r.failure}, learnt);
    EXPECT_FALSE(said_before) << log.text();
  }
}

TEST(SocksConnect, StopEndsTheWaitWithinHalfASecond) {
  running_loop loop;
  silent_proxy proxy("127.0.0.64");
  std::atomic<bool> stop{false};
  test_support::log_capture log;
  auto attempt = std::async(std::launch::async, [&] {
    return nodetool::socks_connect_internal(stop, loop.io(),
                                            proxy_at(proxy.acceptor.local_endpoint(), net::socks::version::socks5),
                                            p2p_test::ipv4("127.0.0.62", 1));
  });
  ASSERT_TRUE(proxy.take_greeting());
  const auto stopped = std::chrono::steady_clock::now();
  stop = true;
  ASSERT_EQ(std::future_status::ready, attempt.wait_for(test_support::PATIENCE));
  EXPECT_FALSE(attempt.get().socket.has_value());
  // The wait looks at the flag every half second, far within the connect's
  // own timeout; a loaded machine adds its slack.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, nodetool::SOCKS_STOP_CHECK + test_support::LOADED_SLACK);
  static_assert(nodetool::SOCKS_STOP_CHECK + test_support::LOADED_SLACK < nodetool::SOCKS_CONNECT_TIMEOUT);
  EXPECT_FALSE(log.contains("socks"));
}

// A proxy that takes the connection and never answers is given up once 45 s
// have passed on the node's clock, and not a moment before.
TEST(SocksConnect, SilentProxyGivenUpAfterFortyFiveSeconds) {
  running_loop loop;
  silent_proxy proxy("127.0.0.64");
  std::atomic<bool> stop{false};
  test_support::log_capture log;
  lattis::scoped_test_clock clock;
  auto attempt = std::async(std::launch::async, [&] {
    return nodetool::socks_connect_internal(stop, loop.io(),
                                            proxy_at(proxy.acceptor.local_endpoint(), net::socks::version::socks5),
                                            p2p_test::ipv4("127.0.0.62", 1));
  });
  // Whatever fails below, the attempt ends before the clock it reads goes.
  struct stop_on_exit {
    std::atomic<bool>& stop;
    ~stop_on_exit() { stop = true; }
  } const stopper{stop};
  // The clock stands still while the attempt starts and reads it (it is in
  // its wait once its greeting came); two looks at the stop flag later it
  // is still waiting, and so it is with the full 45 s gone by.
  ASSERT_TRUE(proxy.take_greeting());
  const auto still_waiting = 3 * nodetool::SOCKS_STOP_CHECK;
  ASSERT_EQ(std::future_status::timeout, attempt.wait_for(still_waiting));
  clock.advance(nodetool::SOCKS_CONNECT_TIMEOUT);
  ASSERT_EQ(std::future_status::timeout, attempt.wait_for(still_waiting)) << "given up before 45 s";
  // Past it, the next look gives up.
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(std::future_status::ready, attempt.wait_for(test_support::PATIENCE));
  const nodetool::socks_attempt given_up = attempt.get();
  EXPECT_FALSE(given_up.socket.has_value());
  EXPECT_FALSE(given_up.proxy_answered);
  EXPECT_EQ("", given_up.proxy_failure);
  EXPECT_TRUE(log.contains("Timeout on socks connect (127.0.0.64:" + std::to_string(proxy.acceptor.local_endpoint().port()) +
                           " to 127.0.0.62:1)"));
}

}  // namespace
