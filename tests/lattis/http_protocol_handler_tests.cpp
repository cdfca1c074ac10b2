/*
 * Drives http_custom_handler without a socket: request bytes go in through handle_recv, and the
 * answers it queues are collected as strings and taken apart again. A fixture ties the handler to
 * a recording endpoint and a scripted server, so a test can compare what was fed, which URIs
 * reached the server and what was sent back. The handler's return value tells whether the
 * connection goes on. The last two tests leave the byte stream aside and check how server_settings
 * counts connections per host and in total.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "answer_memory.h"
#include "net/http_protocol_handler.h"
#include "support/answer_trims.h"
#include "support/log_capture.h"

using namespace lattis::net_utils;
using namespace lattis::net_utils::http;

namespace {

// The connection as the handler sees it: what it queues is recorded.
class scripted_endpoint : public i_service_endpoint {
 public:
  // One call adds one entry, so sent.size() is the number of answers in these tests. The size is
  // passed along with the pointer, so NUL bytes in a body survive the copy.
  bool do_send(lattis::byte_slice message) override {
    sent.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
    return true;
  }
  bool close(bool) override { return true; }
  bool request_callback() override { return true; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  // Room for as many more answers as `room` says (none when 0).
  bool has_send_room() override { return sent.size() < room; }

  // Present because the interface hands out a reference to one; the tests in this file never run
  // it.
  boost::asio::io_context io;
  std::vector<std::string> sent;
  // The conversion of -1 gives the largest size_t, so by default has_send_room() stays true. The
  // limit is compared with the total sent so far, and a test must raise it to let more through.
  std::size_t room = static_cast<std::size_t>(-1);
};

// The answering object: records the requests and answers as told.
struct scripted_server : i_http_server_handler {
  // The URI is recorded first, so a refused or failing call still shows up in `calls`. A status of
  // 0 leaves the response exactly as the handler preset it. The result is returned independently
  // of the response, so a test can fill in an answer and still report failure.
  bool handle_http_request(const http_request_info& request, http_response_info& response,
                           connection_context_base&) override {
    calls.push_back(request.m_URI);
    if (status != 0) {
      response.m_status_code = status;
      // Differs from the preset "OK" in the case of one letter, so a status line tells whether
      // this object or the handler filled it in.
      response.m_status_text = "Ok";
      response.m_body = body;
    }
    return result;
  }
  std::vector<std::string> calls;
  int status = 200;
  std::string body = "{\"status\":\"OK\"}";
  bool result = true;
};

struct answer {
  std::string status_line;
  // A multimap, because an answer may repeat a field name, as the two WWW-authenticate fields of a
  // 401 do. Names are compared by exact case here.
  std::multimap<std::string, std::string> fields;
  std::string body;
  std::size_t count(const std::string& name) const { return fields.count(name); }
  std::string get(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string("<none>") : found->second;
  }
};

// Splits at the first blank line, so CR LF pairs inside a body do no harm. For "HTTP/1.1 200
// OK\r\nServer: x\r\n\r\nab" the status line ends at 15, the only field runs from 17 to 26, where
// `end` also lies, and the body starts at 30.
answer parse_answer(const std::string& message) {
  answer a;
  const std::size_t end = message.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no header end");
  std::size_t pos = message.find("\r\n");
  a.status_line = message.substr(0, pos);
  pos += 2;
  while (pos < end) {
    // The search cannot run past the header: the CR LF that ends the last field is the first half
    // of the blank line found above, so `next` is at most `end`.
    const std::size_t next = message.find("\r\n", pos);
    const std::string line = message.substr(pos, next - pos);
    const std::size_t colon = line.find(": ");
    a.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    pos = next + 2;
  }
  a.body = message.substr(end + 4);
  return a;
}

// The handler is declared last and so destroyed first, while the endpoint, settings and context it
// was given still exist. Keep that order when adding members.
struct handler_fixture {
  explicit handler_fixture(std::vector<std::string> origins = {}, std::optional<login> credentials = std::nullopt) {
    settings.m_allowed_origins = std::move(origins);
    std::sort(settings.m_allowed_origins.begin(), settings.m_allowed_origins.end());
    settings.m_login = std::move(credentials);
    // Fills every requested byte with 7, so whatever the handler draws from this source is the
    // same in each run.
    settings.m_random = [](std::size_t n, std::uint8_t* out) { std::fill(out, out + n, 7); };
    settings.m_phandler = &server;
    handler = std::make_unique<http_custom_handler>(&endpoint, settings, context);
  }
  bool feed(const std::string& bytes) { return handler->handle_recv(bytes.data(), bytes.size()); }
  // Needs at least one recorded answer, since back() on an empty vector is undefined; feed a
  // request that is answered first.
  answer last() const { return parse_answer(endpoint.sent.back()); }

  scripted_endpoint endpoint;
  scripted_server server;
  server_settings settings;
  connection_context_base context;
  std::unique_ptr<http_custom_handler> handler;
};

const std::string CORS_ORIGIN = "Access-Control-Allow-Origin";
const std::string CORS_HEADERS = "Access-Control-Allow-Headers";

network_address peer_v4(const char* dotted) { return network_address(ipv4_network_address(inet_addr(dotted), 1)); }
network_address peer_v6(const char* text) {
  return network_address(ipv6_network_address(boost::asio::ip::make_address_v6(text), 1));
}

}  // namespace

TEST(HttpDispatch, PresetAnswerAndFixedFields) {
  handler_fixture f;
  f.server.status = 0;  // leaves the preset values
  ASSERT_TRUE(f.feed("GET /x HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(f.endpoint.sent.size(), 1u);
  const answer a = f.last();
  // The answer says HTTP/1.1 even though the request came as HTTP/1.0.
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(a.get("Server"), "Lattis-based");
  EXPECT_EQ(a.get("Content-Length"), "0");
  EXPECT_EQ(a.get("Content-Type"), "text/plain");
  EXPECT_EQ(a.get("Accept-Ranges"), "bytes");
  // The value depends on the time of the run, so only its shape is checked; http_date(0) below
  // pins the exact text for a known time.
  EXPECT_TRUE(std::regex_match(a.get("Last-Modified"),
                               std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d [A-Z][a-z]{2} \\d{4} "
                                          "\\d\\d:\\d\\d:\\d\\d GMT")))
      << a.get("Last-Modified");
  EXPECT_EQ(a.count("Connection"), 0u);
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDispatch, BodyLengthAndHead) {
  handler_fixture f;
  // The explicit length of 6 is needed: without it the literal would end at the NUL and leave just
  // "a". NUL, CR LF and a byte above 0x7F must all be counted and sent unchanged.
  f.server.body = std::string("a\0b\r\n\xff", 6);
  ASSERT_TRUE(f.feed("POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(f.last().get("Content-Length"), "6");
  EXPECT_EQ(f.last().body, f.server.body);

  ASSERT_TRUE(f.feed("HEAD /get_info HTTP/1.1\r\n\r\n"));
  // HEAD reaches the server like GET does, because Content-Length has to state the size of the
  // body that is then left out.
  EXPECT_EQ(f.server.calls.size(), 2u);
  EXPECT_EQ(f.last().get("Content-Length"), "6");
  EXPECT_EQ(f.last().body, "");
}

// A large answer's memory is given back once large answers stop coming; a
// small one leaves the allocator alone.
TEST(HttpDispatch, ALargeAnswerStartsTheGivingBackOfItsMemory) {
  struct row {
    std::size_t body_bytes;
    bool given_back;
  };
  // LARGE_ANSWER_BYTES itself already counts as large, so the first row sits on the threshold.
  for (const row& r : {row{lattis::LARGE_ANSWER_BYTES, true}, row{1000, false}}) {
    SCOPED_TRACE(r.body_bytes);
    test_support::answer_trims trims;
    handler_fixture f;
    f.server.body.assign(r.body_bytes, 'b');
    ASSERT_TRUE(f.feed("POST /getblocks.bin HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_EQ(f.endpoint.sent.size(), 1u);
    EXPECT_EQ(trims.given_back_after_quiet(), r.given_back);
  }
}

TEST(HttpDispatch, OptionsAndCorsFields) {
  handler_fixture f({"http://wallet.example"}, login("u", "p"));
  ASSERT_TRUE(f.feed("OPTIONS /json_rpc HTTP/1.1\r\nOrigin: http://wallet.example\r\n\r\n"));
  EXPECT_TRUE(f.server.calls.empty());  // answered without the server, and without a login
  answer a = f.last();
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(a.get("Content-Length"), "0");
  EXPECT_EQ(a.count("Content-Type"), 0u);
  EXPECT_EQ(a.get(CORS_ORIGIN), "http://wallet.example");
  EXPECT_EQ(a.get("Access-Control-Expose-Headers"), "www-authenticate");
  EXPECT_EQ(a.get(CORS_HEADERS), "Content-Type, Authorization, X-Requested-With");
  EXPECT_EQ(a.get("Access-Control-Allow-Methods"), "POST, PUT, GET, OPTIONS");

  // A plain GET from a listed origin gets the allowed methods too, but the allowed headers appear
  // in the OPTIONS answer and not here.
  handler_fixture g({"http://wallet.example"});
  ASSERT_TRUE(g.feed("GET /get_info HTTP/1.1\r\nOrigin: http://wallet.example\r\n\r\n"));
  a = g.last();
  EXPECT_EQ(a.get(CORS_ORIGIN), "http://wallet.example");
  EXPECT_EQ(a.count(CORS_HEADERS), 0u);
  EXPECT_EQ(a.count("Access-Control-Allow-Methods"), 1u);

  handler_fixture any({"*"});
  ASSERT_TRUE(any.feed("GET / HTTP/1.1\r\nOrigin: https://Anything\r\n\r\n"));
  // With "*" configured, the answer repeats the request's own origin, letter case included, and
  // not the asterisk.
  EXPECT_EQ(any.last().get(CORS_ORIGIN), "https://Anything");

  // With no origins configured, OPTIONS is still answered, but nothing grants the origin access.
  handler_fixture none;
  ASSERT_TRUE(none.feed("OPTIONS / HTTP/1.1\r\nOrigin: http://a\r\n\r\n"));
  EXPECT_EQ(none.last().count(CORS_ORIGIN), 0u);
}

TEST(HttpDispatch, CrossSiteRequestsAreRefused) {
  struct Case {
    std::vector<std::string> allowed;
    std::string fields;
    bool served;
  };
  // Origin must match a listed entry byte for byte, so a capital letter or a trailing slash
  // refuses it, while the name and value of Sec-Fetch-Site are matched without regard to case. A
  // listed Origin outweighs a cross-site mark, as the row with both shows.
  const std::vector<Case> cases = {
      {{}, "", true},  // curl, wallets: neither header
      {{}, "Origin: http://evil.example\r\n", false},
      {{}, "Origin: null\r\n", false},
      {{"http://wallet.example"}, "Origin: http://Wallet.example\r\n", false},  // exact bytes only
      {{"http://wallet.example"}, "Origin: http://wallet.example/\r\n", false},
      {{"http://wallet.example"}, "Origin: http://wallet.example\r\n", true},
      {{}, "Sec-Fetch-Site: cross-site\r\n", false},
      {{}, "sec-fetch-site: Cross-Site\r\n", false},
      {{}, "Sec-Fetch-Site: same-origin\r\n", true},
      {{}, "Sec-Fetch-Site: none\r\n", true},
      {{"http://wallet.example"}, "Sec-Fetch-Site: cross-site\r\nOrigin: http://wallet.example\r\n", true},
      {{"*"}, "Origin: http://evil.example\r\n", true},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    handler_fixture f(c.allowed);
    ASSERT_TRUE(f.feed("POST /stop_daemon HTTP/1.1\r\n" + c.fields + "Content-Length: 0\r\n\r\n")) << c.fields;
    EXPECT_EQ(f.server.calls.size(), c.served ? 1u : 0u) << c.fields;
    if (!c.served) {
      EXPECT_EQ(f.last().status_line, "HTTP/1.1 403 Forbidden") << c.fields;
      EXPECT_EQ(f.last().count(CORS_ORIGIN), 0u);
      EXPECT_TRUE(log.contains("rpc-access-control-origins")) << c.fields;
      // The connection stays usable.
      ASSERT_TRUE(f.feed("GET /get_info HTTP/1.1\r\n\r\n"));
      // The follow-up carries neither header and is served, so the count is exactly 1: had the
      // refused request reached the server, it would be 2.
      EXPECT_EQ(f.server.calls.size(), 1u);
    }
  }
}

TEST(HttpDispatch, ConnectionEndsAfterCloseOr500) {
  struct Case {
    std::string request;
    int status;
    bool stays_open;
    bool says_close;
  };
  // Letter case and padding in the Connection value do not matter. HTTP/1.0 stays open without
  // asking for keep-alive, and a 500 ends the connection without a "Connection: close" field in
  // its answer.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nConnection:  Close \r\n\r\n", 200, false, true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", 200, true, false},
      {"GET / HTTP/1.1\r\n\r\n", 200, true, false},
      {"GET / HTTP/1.0\r\n\r\n", 200, true, false},
      {"GET / HTTP/1.1\r\n\r\n", 500, false, false},
  };
  for (const Case& c : cases) {
    handler_fixture f;
    f.server.status = c.status;
    // A second request follows in the same delivery. When the first ends the connection, the feed
    // returns false and one answer is recorded; otherwise both are answered.
    EXPECT_EQ(f.feed(c.request + "GET /next HTTP/1.1\r\n\r\n"), c.stays_open) << c.request;
    EXPECT_EQ(f.endpoint.sent.size(), c.stays_open ? 2u : 1u) << c.request;
    EXPECT_EQ(parse_answer(f.endpoint.sent[0]).get("Connection"), c.says_close ? "close" : "<none>") << c.request;
  }
}

TEST(HttpDispatch, DigestLoginGuardsTheServer) {
  handler_fixture f({}, login("alice", "pw"));
  ASSERT_TRUE(f.feed("POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_TRUE(f.server.calls.empty());
  answer a = f.last();
  EXPECT_EQ(a.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(a.get("Content-Type"), "text/html");
  EXPECT_EQ(a.count("WWW-authenticate"), 2u);

  http_client_auth client(login("alice", "pw"));
  http_response_info challenge;
  // Hands the server's real challenge to the client side. A multimap keeps entries of equal name
  // in insertion order, so the two WWW-authenticate fields arrive in the order they were sent.
  for (const auto& field : a.fields) challenge.m_header_info.m_other_fields.push_back(field);
  ASSERT_EQ(client.handle_challenge(challenge), http_client_auth::accepted);
  for (int i = 0; i < 2; ++i) {
    // The field is made anew for each request, and its method and URI must equal those of the
    // request line below, since a digest response covers both. One challenge serves both rounds.
    const auto field = client.make_auth_field("POST", "/json_rpc");
    ASSERT_TRUE(f.feed("POST /json_rpc HTTP/1.1\r\nAuthorization: " + field->second + "\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_EQ(f.last().status_line, "HTTP/1.1 200 Ok");
  }
  EXPECT_EQ(f.server.calls.size(), 2u);
}

TEST(HttpDispatch, MissingServerOrRefusalEndsTheConnection) {
  test_support::log_capture log;
  handler_fixture f;
  // Cleared after the handler was built and still noticed, so the handler looks at the shared
  // settings when it answers and keeps no copy of this pointer from construction.
  f.settings.m_phandler = nullptr;
  EXPECT_FALSE(f.feed("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_TRUE(log.contains("m_config.m_phandler is NULL!!!!"));

  handler_fixture g;
  g.server.result = false;
  EXPECT_FALSE(g.feed("GET / HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(g.server.calls.size(), 1u);
  EXPECT_EQ(g.endpoint.sent.size(), 1u);  // the answer still went out
}

TEST(HttpDispatch, PipelinedAnswersInOrder) {
  handler_fixture f;
  // The body is the single byte "x" and the next request starts right behind it, so Content-Length
  // alone separates the two.
  ASSERT_TRUE(f.feed("GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /3 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(f.server.calls, (std::vector<std::string>{"/1", "/2", "/3"}));
  EXPECT_EQ(f.endpoint.sent.size(), 3u);
}

// Requests pipelined in one read are taken one at a time, each only while
// the connection has room for its answer: the rest wait in the input, whole
// or in part, and are taken in order as room comes back.
TEST(HttpDispatch, PipelinedRequestsWaitForRoomInTheSendQueue) {
  handler_fixture f;
  // has_send_room() holds until one answer is recorded: /a is taken, then 1 < 1 fails and /b
  // waits, together with the first five bytes of the third request, "GET /".
  f.endpoint.room = 1;
  const std::string third = "GET /c HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(f.feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n" + third.substr(0, 5)));
  EXPECT_EQ(f.server.calls, std::vector<std::string>({"/a"}));
  EXPECT_TRUE(f.handler->holds_requests());
  // Still no room: what arrives meanwhile waits too, a byte at a time or not.
  ASSERT_TRUE(f.feed(third.substr(5, 1)));
  ASSERT_TRUE(f.feed(third.substr(6)));
  // True means that the connection goes on, not that a request was taken: the call count stays at
  // 1.
  EXPECT_TRUE(f.handler->resume_requests());
  EXPECT_EQ(f.server.calls.size(), 1u);
  EXPECT_TRUE(f.handler->holds_requests());

  // One answer is out, so 1 < 2 lets /b through and 2 < 2 then holds /c back.
  f.endpoint.room = 2;
  EXPECT_TRUE(f.handler->resume_requests());
  EXPECT_EQ(f.server.calls, std::vector<std::string>({"/a", "/b"}));
  f.endpoint.room = 10;
  EXPECT_TRUE(f.handler->resume_requests());
  EXPECT_EQ(f.server.calls, std::vector<std::string>({"/a", "/b", "/c"}));
  EXPECT_FALSE(f.handler->holds_requests());
  EXPECT_EQ(f.endpoint.sent.size(), 3u);

  // Line ends between requests are no request: nothing waits for them.
  f.endpoint.room = 3;
  ASSERT_TRUE(f.feed("\r\n"));
  EXPECT_FALSE(f.handler->holds_requests());
  // A request held behind one that closes the connection is never taken.
  f.endpoint.room = 10;
  // There is room for more answers here, so it is the close and not the send queue that keeps /e
  // from being taken.
  ASSERT_FALSE(f.feed("GET /d HTTP/1.1\r\nConnection: close\r\n\r\nGET /e HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(f.handler->resume_requests());
  EXPECT_EQ(f.server.calls.back(), "/d");
}

TEST(HttpConnectionLimits, PerAddressClass) {
  struct Case {
    const char* name;
    network_address first;
    network_address other_of_same_host;
    std::uint64_t limit;
  };
  // The two IPv6 addresses of the /64 row share their first 64 bits, 2001:db8:1:2, and so fill one
  // common allowance of 3. Loopback, private and link-local addresses get 25.
  const Case cases[] = {
      {"public IPv4", peer_v4("8.8.8.8"), peer_v4("8.8.8.8"), 3},
      {"loopback IPv4", peer_v4("127.0.0.1"), peer_v4("127.0.0.1"), 25},
      {"local IPv4", peer_v4("192.168.1.9"), peer_v4("192.168.1.9"), 25},
      {"public IPv6 per /64", peer_v6("2001:db8:1:2::1"), peer_v6("2001:db8:1:2:ffff::9"), 3},
      {"loopback IPv6", peer_v6("::1"), peer_v6("::1"), 25},
      {"link-local IPv6", peer_v6("fe80::1"), peer_v6("fe80::1"), 25},
  };
  for (const Case& c : cases) {
    server_settings s;
    // Alternates between the two addresses, so both must land on the same count. With a limit of 3
    // the order is other, first, other: each check before counting still passes, and the checks
    // after the loop find the host full.
    for (std::uint64_t i = 0; i < c.limit; ++i) {
      EXPECT_FALSE(s.is_host_limit(i % 2 ? c.first : c.other_of_same_host)) << c.name << " " << i;
      s.count_connection(i % 2 ? c.first : c.other_of_same_host);
    }
    EXPECT_TRUE(s.is_host_limit(c.first)) << c.name;
    EXPECT_TRUE(s.is_host_limit(c.other_of_same_host)) << c.name;
    EXPECT_FALSE(s.is_host_limit(peer_v4("9.9.9.9"))) << c.name;
    // Giving back a single connection frees exactly the slot needed for one more.
    s.uncount_connection(c.first);
    EXPECT_FALSE(s.is_host_limit(c.first)) << c.name;
  }
  // Another /64 is another host.
  server_settings s;
  for (int i = 0; i < 3; ++i) s.count_connection(peer_v6("2001:db8:1:2::1"));
  EXPECT_FALSE(s.is_host_limit(peer_v6("2001:db8:1:3::1")));
}

TEST(HttpConnectionLimits, TotalAndUncounting) {
  server_settings s;
  s.m_max_connections = 4;
  // Four different hosts with one connection each are far below their own limits, so only the
  // total of 4 can refuse the next. It also refuses loopback, whose own allowance is larger.
  for (const char* host : {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"}) s.count_connection(peer_v4(host));
  EXPECT_TRUE(s.is_host_limit(peer_v4("5.5.5.5")));
  EXPECT_TRUE(s.is_host_limit(peer_v4("127.0.0.1")));

  // Handlers undo their count: an entry of 1 goes, one of 3 keeps 2, an
  // uncounted handler changes nothing.
  server_settings t;
  connection_context_base one, three, never;
  one.m_remote_address = peer_v4("10.0.0.1");
  three.m_remote_address = peer_v4("10.0.0.3");
  never.m_remote_address = peer_v4("10.0.0.3");
  scripted_endpoint endpoint;
  // Two connections are counted directly on the settings, without a handler to undo them; h3 adds
  // the third. These two are what must remain after the handlers are gone.
  t.count_connection(three.m_remote_address);
  t.count_connection(three.m_remote_address);
  {
    http_custom_handler h1(&endpoint, t, one), h3(&endpoint, t, three), hn(&endpoint, t, never);
    h1.count_connection();
    h3.count_connection();
    // Taken after the counting calls and declared after the handlers, so it is released before
    // their destructors run and change the counts.
    lattis::scoped_lock<lattis::checked_mutex> lock(t.m_counts_lock);
    EXPECT_EQ(t.m_host_counts.at("10.0.0.3"), 3u);
    EXPECT_EQ(t.m_connection_count, 4u);
  }
  lattis::scoped_lock<lattis::checked_mutex> lock(t.m_counts_lock);
  EXPECT_EQ(t.m_host_counts.count("10.0.0.1"), 0u);
  EXPECT_EQ(t.m_host_counts.at("10.0.0.3"), 2u);
  EXPECT_EQ(t.m_connection_count, 2u);
}
