#include "net/proxied_http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/microsocks.h"
#include "support/python_server.h"

using namespace std::chrono_literals;
using lattis::net_utils::ssl_support_t;
using lattis::net_utils::http::ssl_options_for;
using boost::asio::ip::tcp;

namespace {

// A loopback listener that only counts the connections made to it.
struct counting_listener {
  boost::asio::io_context loop;
  tcp::acceptor acceptor{loop, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }
  int connections() {
    acceptor.non_blocking(true);
    int count = 0;
    for (;;) {
      tcp::socket s(loop);
      boost::system::error_code error;
      acceptor.accept(s, error);
      if (error) return count;
      ++count;
    }
  }
};

std::vector<std::string> requests_of(test_support::python_server& server) {
  std::vector<std::string> out;
  for (const std::string& line : server.finish())
    if (line.rfind("REQUEST ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

}  // namespace

TEST(ProxiedHttpClient, ThroughMicrosocks) {
  struct Case {
    std::string user, password;
  };
  for (const Case& c : {Case{"", ""}, Case{"alice", "s3cret"}}) {
    test_support::microsocks proxy("127.0.0.1", c.user, c.password);
    test_support::python_server server("http_scripted_server.py ok");
    net::http::client client;
    client.set_server("127.0.0.1", server.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
    const std::string credentials = c.user.empty() ? "" : c.user + ":" + c.password + "@";
    EXPECT_TRUE(client.set_proxy("socks5://" + credentials + "127.0.0.1:" + std::to_string(proxy.endpoint().port())));
    const lattis::net_utils::http::http_response_info* reply = nullptr;
    ASSERT_TRUE(client.http_get("/via-proxy", 10s, {}, &reply)) << c.user;
    EXPECT_EQ(reply->m_body, "hello");
    client.disconnect();
    const auto requests = requests_of(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /via-proxy ", 0), 0u);
  }
}

TEST(ProxiedHttpClient, WrongCredentialsFail) {
  test_support::microsocks proxy("127.0.0.1", "alice", "s3cret");
  counting_listener target;
  net::http::client client;
  client.set_server("127.0.0.1", target.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
  client.set_proxy("socks5://alice:wrong@127.0.0.1:" + std::to_string(proxy.endpoint().port()));
  EXPECT_FALSE(client.http_get("/", 5s));
  EXPECT_EQ(target.connections(), 0);
}

TEST(ProxiedHttpClient, BadProxyTextsRefuseEveryConnection) {
  for (const std::string text : {"127.0.0.1", "localhost:9050", "http://127.0.0.1:9050", "socks4://u:p@127.0.0.1:9"}) {
    counting_listener target;
    net::http::client client;
    client.set_server("127.0.0.1", target.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
    test_support::log_capture log;
    EXPECT_TRUE(client.set_proxy(text)) << text;
    EXPECT_FALSE(client.http_get("/", 5s)) << text;
    EXPECT_FALSE(client.http_get("/", 5s)) << text;
    EXPECT_TRUE(log.contains("Unexpected nullptr of net::socks::endpoint")) << text << "\n" << log.text();
    EXPECT_EQ(target.connections(), 0) << text;
  }
}

TEST(ProxiedHttpClient, EmptyTextConnectsDirectlyAndTheOverrideIsReached) {
  test_support::python_server server("http_scripted_server.py ok");
  net::http::client_factory factory;
  const std::unique_ptr<lattis::net_utils::http::abstract_http_client> client = factory.create();
  client->set_server("127.0.0.1", server.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
  EXPECT_TRUE(client->set_proxy("127.0.0.1"));  // refusing connector first
  EXPECT_TRUE(client->set_proxy(""));             // then direct again
  EXPECT_TRUE(client->http_get("/direct", 5s));
  client->disconnect();
  EXPECT_EQ(requests_of(server).size(), 1u);

  lattis::net_utils::http::http_simple_client plain;
  EXPECT_FALSE(static_cast<lattis::net_utils::http::abstract_http_client&>(plain).set_proxy("127.0.0.1:9050"));
}
