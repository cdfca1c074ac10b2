// The SOCKS client and connector against a scripted proxy on a loopback
// port: what the proxy receives, and how each answer ends the negotiation.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "net/error.h"
#include "clock_seam_timer.h"
#include "net/socks.h"
#include "support/hex_text.h"
#include "net/socks_scripted_proxy.h"

namespace {

using boost::asio::ip::tcp;
using test_support::exchange;
using test_support::scripted_proxy;
using net::socks::version;

// Runs the connector's loop as the blocking transport does: until the future
// is ready, then cancels the timer.
struct proxied_call {
  boost::asio::io_context loop;
  lattis::steady_timer timer{loop};

  boost::unique_future<tcp::socket> start(const net::socks::endpoint& proxy, const std::string& host,
                                          const std::string& port,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    timer.expires_after(limit);
    net::socks::connector connect{std::make_shared<net::socks::endpoint>(proxy)};
    return connect(host, port, timer);
  }

  void wait(boost::unique_future<tcp::socket>& result) {
    while (!result.is_ready() && loop.run_one()) {
    }
    timer.cancel();
    loop.run();
  }
};

net::socks::endpoint proxy_at(const tcp::endpoint& address, version ver, std::string user = {},
                              std::string password = {}) {
  net::socks::endpoint proxy(address);
  proxy.version = ver;
  proxy.username = std::move(user);
  proxy.password = std::move(password);
  return proxy;
}

// The outcome: empty on success, else the failure code.
boost::system::error_code outcome_of(boost::unique_future<tcp::socket>& result) {
  try {
    tcp::socket socket = result.get();
    EXPECT_TRUE(socket.is_open());
    return {};
  } catch (const boost::system::system_error& failure) {
    return failure.code();
  }
}

const std::string v5_bound_ipv4 = "05000001" "7f0000011f90";

TEST(SocksClient, NegotiatesThroughScriptedProxy) {
  using net::socks::error;
  struct negotiation_case {
    const char* name;
    version ver;
    std::string user, password, host, port;
    std::vector<exchange> script;
    std::string sent_hex;
    boost::system::error_code expected;
  };
  const std::vector<negotiation_case> cases = {
      {"socks4 granted", version::socks4, "", "", "1.2.3.4", "80", {{9, "005a000000000000"}}, "040100500102030400", {}},
      {"socks4a name granted", version::socks4a, "", "", "a.onion", "00080", {{17, "005a000000000000"}},
       "0401005000000001" "00612e6f6e696f6e00", {}},
      {"socks4 rejected", version::socks4a, "", "", "1.2.3.4", "80", {{9, "005b000000000000"}},
       "040100500102030400", error::request_rejected},
      {"socks4 code 0", version::socks4a, "", "", "1.2.3.4", "80", {{9, "0000000000000000"}},
       "040100500102030400", error::server_failure},
      {"socks4 wrong version", version::socks4a, "", "", "1.2.3.4", "80", {{9, "045a000000000000"}},
       "040100500102030400", error::bad_reply_version},
      {"socks4 all-ones is a name", version::socks4a, "", "", "255.255.255.255", "1", {{25, "005a000000000000"}},
       "0401000100000001" "00" "3235352e3235352e3235352e32353500", {}},
      {"socks5 ipv4 no auth", version::socks5, "", "", "1.2.3.4", "80", {{3, "0500"}, {10, v5_bound_ipv4}},
       "050100" "05010001010203040050", {}},
      {"socks5 ipv6 bound ipv6", version::socks5, "", "", "::1", "0", {{3, "0500"}, {22, "05000004" + std::string(36, '0')}},
       "050100" "05010004" "00000000000000000000000000000001" "0000", {}},
      {"socks5 with password", version::socks5, "u", "pw", "a.onion", "80",
       {{4, "0502"}, {6, "0100"}, {14, v5_bound_ipv4}},
       "05020002" "010175027077" "0501000307612e6f6e696f6e0050", {}},
      {"socks5 proxy skips offered password", version::socks5, "u", "pw", "a.onion", "80",
       {{4, "0500"}, {14, v5_bound_ipv4}}, "05020002" "0501000307612e6f6e696f6e0050", {}},
      {"socks5 password refused", version::socks5, "u", "pw", "a.onion", "80", {{4, "0502"}, {6, "0101"}},
       "05020002" "010175027077", error::authentication_failed},
      {"socks5 no acceptable method", version::socks5, "", "", "a.onion", "80", {{3, "05ff"}}, "050100",
       error::authentication_failed},
      {"socks5 password chosen unoffered", version::socks5, "", "", "a.onion", "80", {{3, "0502"}}, "050100",
       error::authentication_failed},
      {"socks5 method wrong version", version::socks5, "", "", "a.onion", "80", {{3, "0400"}}, "050100",
       error::bad_reply_version},
      {"socks5 connection refused", version::socks5, "", "", "a.onion", "80", {{3, "0500"}, {14, "05050001"}},
       "050100" "0501000307612e6f6e696f6e0050", error::connection_refused},
      {"socks5 bound name", version::socks5, "", "", "a.onion", "80", {{3, "0500"}, {14, "0500000307"}},
       "050100" "0501000307612e6f6e696f6e0050", error::bad_reply_version},
  };
  for (const negotiation_case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_proxy proxy(c.script);
    proxied_call call;
    auto result = call.start(proxy_at(proxy.endpoint(), c.ver, c.user, c.password), c.host, c.port);
    call.wait(result);
    EXPECT_EQ(outcome_of(result), c.expected);
    EXPECT_EQ(proxy.received_hex(), c.sent_hex);
  }
}

TEST(SocksClient, ShortOrMissingRepliesFailCleanly) {
  // The proxy answers part of what is owed and hangs up.
  struct short_case {
    const char* name;
    version ver;
    std::vector<exchange> script;
  };
  const std::vector<short_case> cases = {
      {"socks4 three bytes", version::socks4a, {{9, "005a00"}}},
      {"socks4 nothing", version::socks4a, {{9, ""}}},
      {"socks5 one method byte", version::socks5, {{3, "05"}}},
      {"socks5 head only", version::socks5, {{3, "0500"}, {10, "05000001"}}},
      {"socks5 ipv6 tail cut", version::socks5, {{3, "0500"}, {10, "05000004" "00000000"}}},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_proxy proxy(c.script, true);
    proxied_call call;
    auto result = call.start(proxy_at(proxy.endpoint(), c.ver), "1.2.3.4", "80");
    call.wait(result);
    const auto error = outcome_of(result);
    EXPECT_TRUE(error == boost::asio::error::eof || error == boost::asio::error::connection_reset) << error.message();
  }
}

TEST(SocksClient, TimerClosesAStalledNegotiation) {
  scripted_proxy proxy({{9, ""}, {1, ""}});  // reads the request, never answers
  proxied_call call;
  auto result = call.start(proxy_at(proxy.endpoint(), version::socks4a), "1.2.3.4", "80", std::chrono::milliseconds(50));
  call.wait(result);
  const auto error = outcome_of(result);
  EXPECT_TRUE(error) << "a stalled proxy must not give a socket";
  EXPECT_NE(error.category(), net::socks::error_category());
  EXPECT_EQ(proxy.received_hex(), "040100500102030400");
}

TEST(SocksClient, CancelledTimerLeavesTheClientAlone) {
  scripted_proxy proxy({{9, "005a000000000000"}});
  proxied_call call;
  auto result = call.start(proxy_at(proxy.endpoint(), version::socks4a), "1.2.3.4", "80", std::chrono::seconds(30));
  call.timer.cancel();  // the closer sees operation_aborted
  call.wait(result);
  EXPECT_EQ(outcome_of(result), boost::system::error_code{});
}

TEST(SocksClient, RefusedConnectToProxy) {
  // A port nothing listens on: bind one, learn its number, close it.
  tcp::endpoint closed;
  {
    boost::asio::io_context context;
    tcp::acceptor probe(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    closed = probe.local_endpoint();
  }
  proxied_call call;
  auto result = call.start(proxy_at(closed, version::socks5), "a.onion", "80");
  call.wait(result);
  EXPECT_EQ(outcome_of(result), boost::asio::error::connection_refused);
}

TEST(SocksConnector, RefusesBeforeAnyIo) {
  const tcp::endpoint nowhere(boost::asio::ip::address_v4::loopback(), 9);
  struct refusal_case {
    std::string host, port;
    version ver;
    std::error_code expected;
  };
  const auto port = make_error_code(net::error::invalid_port);
  const auto host = make_error_code(net::error::invalid_host);
  const std::vector<refusal_case> cases = {
      {"a.onion", "", version::socks5, port},
      {"a.onion", "+80", version::socks5, port},
      {"a.onion", "-1", version::socks5, port},
      {"a.onion", "65536", version::socks5, port},
      {"a.onion", "99999999999999999999", version::socks5, port},
      {"a.onion", "8o", version::socks5, port},
      {"a.onion", " 80", version::socks5, port},
      {"::1", "80", version::socks4a, host},
      {"fe80::1%1", "80", version::socks4, host},
      {"a.onion", "80", version::socks4, host},
      {"255.255.255.255", "80", version::socks4, host},
      {std::string(256, 'n'), "80", version::socks5, host},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 20) + " " + c.port);
    proxied_call call;
    try {
      call.start(proxy_at(nowhere, c.ver), c.host, c.port);
      ADD_FAILURE() << "accepted";
    } catch (const std::system_error& failure) {
      EXPECT_EQ(failure.code(), c.expected);
      EXPECT_NE(std::string(failure.what()).find(c.expected == port ? "Remote port for socks proxy"
                                                                     : "Address for socks proxy"),
                std::string::npos);
    }
    EXPECT_EQ(call.loop.poll(), 0u) << "nothing may have started";
  }

  proxied_call call;
  net::socks::connector without_endpoint;
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_THROW(without_endpoint("a.onion", "80", call.timer), std::runtime_error);
}

TEST(SocksClient, StartRefusesWithoutRequest) {
  boost::asio::io_context loop;
  struct ignore {
    void operator()(boost::system::error_code, tcp::socket&&) {}
  };
  auto fresh = std::make_shared<net::socks::connect_client<ignore>>(tcp::socket(loop), version::socks5, ignore{});
  const tcp::endpoint nowhere(boost::asio::ip::address_v4::loopback(), 9);
  EXPECT_FALSE(net::socks::client::start_connect(fresh, nowhere));
  EXPECT_FALSE(net::socks::client::start_send(fresh));
  EXPECT_FALSE(net::socks::client::start_connect(nullptr, nowhere));
  // A refused request leaves a fresh client with nothing to send.
  auto v4 = std::make_shared<net::socks::connect_client<ignore>>(tcp::socket(loop), version::socks4, ignore{});
  EXPECT_FALSE(v4->set_connect_command("a.onion", 80, nullptr));
  EXPECT_FALSE(net::socks::client::start_connect(v4, nowhere));
  EXPECT_EQ(loop.poll(), 0u);
}

TEST(SocksClient, KeepsTheWholeReplyAfterSuccess) {
  struct outcome {
    boost::system::error_code* error;
    bool* open;
    void operator()(boost::system::error_code result, tcp::socket&& socket) {
      *error = result;
      *open = socket.is_open();
    }
  };
  for (const std::string& bound : {std::string("05000001") + std::string(12, 'a'), std::string("05000004") + std::string(36, 'b')}) {
    SCOPED_TRACE(bound.substr(0, 8));
    scripted_proxy proxy({{3, "0500"}, {10, bound}});
    boost::asio::io_context loop;
    boost::system::error_code error = net::socks::error::server_failure;
    bool open = false;
    auto attempt = std::make_shared<net::socks::connect_client<outcome>>(tcp::socket(loop), version::socks5,
                                                                         outcome{&error, &open});
    ASSERT_TRUE(attempt->set_connect_command(lattis::net_utils::ipv4_network_address{0x04030201, 80}, nullptr));
    ASSERT_TRUE(net::socks::client::start_connect(attempt, proxy.endpoint()));
    loop.run();
    EXPECT_FALSE(error);
    EXPECT_TRUE(open);
    const auto& reply = attempt->buffer();
    EXPECT_EQ(test_support::hex(reply.bytes.data(), reply.head_size), bound);
    attempt.reset();
  }
}

}  // namespace
