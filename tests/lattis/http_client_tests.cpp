#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock_seam.h"
#include "net/http_client.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "support/python_server.h"

using namespace lattis::net_utils;
using namespace lattis::net_utils::http;
using namespace std::chrono_literals;
using test_support::PATIENCE;

namespace {

const login ALICE("alice", "s3cret");

// A client of the scripted server running `scenario`.
struct client_fixture {
  explicit client_fixture(const std::string& scenario, std::optional<login> user = std::nullopt)
      : server("http_scripted_server.py " + scenario) {
    client.set_server("127.0.0.1", server.port(), std::move(user), ssl_options_for(ssl_support_t::disabled));
  }
  // The requests the server read, once the client has let go.
  std::vector<std::string> requests() {
    client.disconnect();
    std::vector<std::string> out;
    for (const std::string& line : server.finish())
      if (line.rfind("REQUEST ", 0) == 0) out.push_back(line.substr(8));
    return out;
  }

  test_support::python_server server;
  http_simple_client client;
};

}  // namespace

TEST(HttpClient, GetAndPostOnTheWire) {
  client_fixture f("ok-twice-close-idle");
  const http_response_info* reply = nullptr;
  ASSERT_TRUE(f.client.http_get("/get_info", PATIENCE, {}, &reply));
  EXPECT_EQ(reply->m_status_code, 200);
  EXPECT_EQ(reply->m_body, "hello");
  // The server closes the kept-alive connection after its answer: once the
  // close has arrived, the next call notices and reconnects.
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  while (f.client.is_connected() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  test_support::log_capture log;
  ASSERT_TRUE(f.client.http_post("/json_rpc", "{\"x\":1}", PATIENCE, &reply, {{"X-Extra", "1"}}));
  EXPECT_TRUE(log.contains("Reconnecting..."));
  const auto requests = f.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /get_info length=0 body= auth=none range=-");
  EXPECT_EQ(requests[1], "POST /json_rpc length=7 body=" + test_support::hex(std::string("{\"x\":1}")) + " auth=none range=-");
}

TEST(HttpClient, StatusesAndFramings) {
  struct Case {
    std::string scenario;
    int status;
    std::string body;
    bool stays_connected;
  };
  const Case cases[] = {
      {"not-found", 404, "no!", true},
      {"chunked-bytewise", 200, "hello", true},
      {"until-close", 200, "all of it", false},
  };
  for (const Case& c : cases) {
    client_fixture f(c.scenario);
    const http_response_info* reply = nullptr;
    ASSERT_TRUE(f.client.http_get("/", PATIENCE, {}, &reply)) << c.scenario;
    EXPECT_EQ(reply->m_status_code, c.status) << c.scenario;
    EXPECT_EQ(reply->m_body, c.body) << c.scenario;
    if (!c.stays_connected) {
      EXPECT_FALSE(f.client.is_connected()) << c.scenario;
    }
  }
  client_fixture empty("no-content");
  const http_response_info* reply = nullptr;
  ASSERT_TRUE(empty.client.http_get("/a", PATIENCE, {}, &reply));
  EXPECT_EQ(reply->m_status_code, 204);
  ASSERT_TRUE(empty.client.http_get("/b", PATIENCE, {}, &reply));
  EXPECT_EQ(reply->m_status_code, 304);
  EXPECT_EQ(reply->m_body, "");
}

TEST(HttpClient, DigestLogins) {
  struct Case {
    std::string scenario;
    bool with_login;
    bool result;
    std::vector<std::string> auth;  // per request the server read
    std::string log;
  };
  const std::vector<Case> cases = {
      {"digest", true, true, {"none", "ok nc=00000001"}, ""},
      {"digest-sess-first", true, true, {"none", "ok nc=00000001"}, ""},
      {"digest-twice", true, false, {"none", "ok nc=00000001"},
       "Client has incorrect username/password for server requiring authentication"},
      {"unauthorized", false, false, {"none"},
       "Client has incorrect username/password for server requiring authentication"},
      {"digest-sess-only", true, false, {"none"}, "Bad server response for authentication"},
      {"digest-auth-int-only", true, false, {"none"}, "Bad server response for authentication"},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    client_fixture f(c.scenario, c.with_login ? std::optional<login>(ALICE) : std::nullopt);
    const http_response_info* reply = nullptr;
    EXPECT_EQ(f.client.http_post("/json_rpc", "{}", PATIENCE, &reply), c.result) << c.scenario;
    if (c.result) {
      EXPECT_EQ(reply->m_body, "hello");
    }
    const auto requests = f.requests();
    ASSERT_EQ(requests.size(), c.auth.size()) << c.scenario;
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_NE(requests[i].find("auth=" + c.auth[i]), std::string::npos) << c.scenario << ": " << requests[i];
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.scenario;
    }
  }
}

TEST(HttpClient, RefusedResponsesFailWithTheirText) {
  struct Case {
    std::string raw;
    std::string log;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", "Undefined transfer type"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x\r\nhello\r\n0\r\n\r\n",
       "Failed to get length from chunked head ("},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n\r\n", "Wrong last chunk terminator"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "Wrong Transfer-Encoding (4 bytes)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "Failed to get_len_from_content_lenght() (1 bytes)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", "m_len_in_remain >= recv_buff.size()"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", "Returning false because of wrong state machine"},
      {"HTTP/1.1 200 OK\r\nContent-Type: multipart/x; boundary=b\r\n\r\n", "Unsupported MULTIPART BODY."},
      {"ICY 200 OK\r\n\r\n", "Invalid first response line ("},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    mlog_set_log("*:TRACE");
    client_fixture f("raw " + test_support::hex(c.raw));
    EXPECT_FALSE(f.client.http_get("/", PATIENCE)) << c.raw;
    EXPECT_TRUE(log.contains(c.log)) << c.raw;
  }
}

// A client whose hooks can stop an exchange after the head or in its body.
class stopping_client : public http_simple_client {
 public:
  bool stop_at_head = false;
  bool stop_in_body = false;

 protected:
  bool on_header(const http_response_info& reply) override {
    return !std::exchange(stop_at_head, false) && http_simple_client::on_header(reply);
  }
  bool handle_target_data(std::string& piece) override {
    return !std::exchange(stop_in_body, false) && http_simple_client::handle_target_data(piece);
  }
};

// An exchange that ends before its response did (a failed reply, or a hook
// that stops it) ends the kept-alive connection too: otherwise the next
// exchange would read the rest of that response as its own.
TEST(HttpClient, AnExchangeEndedEarlyLeavesNothingForTheNext) {
  struct Case {
    const char* name;
    std::uint64_t max_body;
    bool stop_at_head, stop_in_body, first_result;
  };
  const Case cases[] = {
      {"body over the limit", 4, false, false, false},
      {"on_header stops", 1 << 20, true, false, true},
      {"the body's sink stops", 1 << 20, false, true, true},
  };
  for (const Case& c : cases) {
    test_support::python_server server("http_scripted_server.py split-then-ok " +
                                       test_support::hex(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")));
    stopping_client client;
    client.set_server("127.0.0.1", server.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
    client.set_response_limits(c.max_body, 0ms);
    client.stop_at_head = c.stop_at_head;
    client.stop_in_body = c.stop_in_body;
    EXPECT_EQ(client.http_get("/first", PATIENCE), c.first_result) << c.name;
    EXPECT_FALSE(client.is_connected()) << c.name;
    const http_response_info* reply = nullptr;
    EXPECT_TRUE(client.http_get("/second", PATIENCE, {}, &reply) && reply->m_body == "ok") << c.name;
    client.disconnect();
    server.finish();
  }
}

TEST(HttpClient, RequestTextsCannotSplitLines) {
  client_fixture f("ok");
  test_support::log_capture log;
  const std::string nul("a\0b", 3);
  EXPECT_FALSE(f.client.http_get("/x HTTP/1.1\r\nX: y", PATIENCE));
  EXPECT_FALSE(f.client.http_get("/\n", PATIENCE));
  EXPECT_FALSE(f.client.http_get("/" + nul, PATIENCE));
  EXPECT_FALSE(f.client.invoke("/", "GET\r\n", {}, PATIENCE));
  EXPECT_FALSE(f.client.http_get("/", PATIENCE, {}, nullptr, {{"X-A", "1\r\nX-B: 2"}}));
  EXPECT_FALSE(f.client.http_get("/", PATIENCE, {}, nullptr, {{"X-A\n", "1"}}));
  EXPECT_FALSE(f.client.http_get("/", PATIENCE, {}, nullptr, {{"X-A", nul}}));
  EXPECT_TRUE(log.contains("Refusing a request whose URI, method, host or fields hold CR, LF or NUL"));
  EXPECT_FALSE(f.client.is_connected());
  // A clean request still goes through, and it is the only one the server saw.
  EXPECT_TRUE(f.client.http_get("/", PATIENCE));
  EXPECT_EQ(f.requests().size(), 1u);
}

TEST(HttpClient, ResponseLimits) {
  client_fixture big("ok");
  big.client.set_response_limits(4, 0ms);
  test_support::log_capture log;
  EXPECT_FALSE(big.client.http_get("/", PATIENCE));
  EXPECT_TRUE(log.contains("exceeds the limit of 4"));

  // A server that sends a byte every 10 ms keeps each read within its
  // timeout; the deadline of the exchange ends it, counted from the call,
  // long before the call's own timeout would. A loaded machine adds its
  // slack.
  client_fixture slow("trickle");
  slow.client.set_response_limits(1 << 20, 300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.client.http_get("/", PATIENCE));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + test_support::LOADED_SLACK);
  EXPECT_TRUE(log.contains("Response not complete within 300 ms")) << log.text();
}

// A fresh client bounds an exchange by its default deadline on the node's
// clock: a server that keeps each read within its timeout is cut off once
// the clock passes the deadline, and not before. Every read's timeout runs
// on the same clock, so the clock moves in steps shorter than it, each after
// a read has ended.
TEST(HttpClient, AFreshClientEndsATricklingExchangeAtItsDefaultDeadline) {
  constexpr auto READ_TIMEOUT = 5s;
  constexpr auto STEP = 4s;
  client_fixture slow("trickle");
  lattis::scoped_test_clock clock;
  test_support::log_capture log;
  std::atomic<bool> returned{false};
  std::thread mover([&] {
    // Waits until another read has ended.
    const auto read_more = [&] {
      const std::uint64_t before = slow.client.bytes_received();
      const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
      while (slow.client.bytes_received() == before && !returned && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      return slow.client.bytes_received() > before;
    };
    if (!read_more()) return;
    std::chrono::nanoseconds moved{0};
    while (moved + STEP < http_simple_client::DEFAULT_EXCHANGE_DEADLINE) {
      clock.advance(STEP);
      moved += STEP;
      if (!read_more()) break;
    }
    EXPECT_FALSE(returned.load()) << "ended after " << moved.count() << " ns";
    clock.advance(2 * STEP);
  });
  EXPECT_FALSE(slow.client.http_get("/", READ_TIMEOUT));
  returned = true;
  mover.join();
  EXPECT_TRUE(log.contains("Response not complete within 600000 ms")) << log.text();
}

TEST(HttpClient, AutoConnectOffAndSetServer) {
  client_fixture f("ok");
  f.client.set_auto_connect(false);
  test_support::log_capture log;
  EXPECT_FALSE(f.client.http_get("/", PATIENCE));
  EXPECT_TRUE(log.contains("Auto connect attempt to 127.0.0.1:" + f.server.port() + " disabled"));
  f.client.set_auto_connect(true);
  ASSERT_TRUE(f.client.connect(PATIENCE));
  EXPECT_TRUE(f.client.is_connected());
  // The same server again still drops the connection.
  f.client.set_server("127.0.0.1", f.server.port(), std::nullopt, ssl_options_for(ssl_support_t::disabled));
  EXPECT_FALSE(f.client.is_connected());
  EXPECT_TRUE(f.client.http_get("/", PATIENCE));
  EXPECT_EQ(f.requests().size(), 1u);
}
