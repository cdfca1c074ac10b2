// The HTTP server over real loopback sockets: binding and limits, real
// clients (curl, Python's http.client and requests), pipelining, digest
// logins, slow clients bounded by the transport's timers, and clients that
// do not read their answers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "clock_seam.h"
#include "net/http_server_impl_base.h"
#include "net/http_tcp_server.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "tcp_test_support.h"

using namespace std::chrono_literals;
using lattis::net_utils::connection_context_base;
using lattis::net_utils::connection_timeouts;
using lattis::net_utils::connection_timeouts_scope;
using lattis::net_utils::ssl_options_with_mode;
using lattis::net_utils::ssl_support_t;
using lattis::net_utils::http::http_request_info;
using lattis::net_utils::http::http_response_info;
using lattis::net_utils::http::login;
using tcp_test::client_socket;
using tcp_test::LOADED_SLACK;
using tcp_test::PATIENCE;
using tcp_test::wait_for;

namespace {

void fill_random(std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
}

// Answers "answer <target> <body>"; "/big" answers `big_bytes` bytes;
// "/slow" works for `slow_work` first.
class test_server : public lattis::http_server_impl_base {
 public:
  bool handle_http_request(const http_request_info& request, http_response_info& response,
                           connection_context_base& context) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_targets.push_back(request.m_URI);
      m_connections.push_back(context.m_connection_id);
    }
    if (request.m_URI == "/slow") std::this_thread::sleep_for(slow_work);
    if (request.m_URI == "/big")
      response.m_body.assign(big_bytes, 'b');
    else
      response.m_body = "answer " + request.m_URI + (request.m_body.empty() ? "" : " " + request.m_body);
    return true;
  }

  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_targets;
  }
  std::vector<boost::uuids::uuid> connections() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(get_binded_port()); }
  // Ends the event loop as a fault would, without a stop request.
  void stop_event_loop() { m_net_server->get_io_context().stop(); }
  // Connections whose handler still lives.
  std::uint64_t open_connections() { return m_net_server->get_config().connection_count(); }

  // Every client seems to come from a public address (before run).
  void serve_as_remote() {
    m_net_server->set_fixed_remote_address(lattis::net_utils::ipv4_network_address{0x08080808, 4242});  // 8.8.8.8
  }

  std::size_t big_bytes = 1 << 20;
  std::chrono::milliseconds slow_work{1000};

 private:
  std::mutex m_lock;
  std::vector<std::string> m_targets;
  std::vector<boost::uuids::uuid> m_connections;
};

struct server_options {
  std::vector<std::string> origins;
  std::optional<login> user;
  std::uint64_t max_private = 25;
  std::uint64_t soft_limit = lattis::net_utils::http::HTTP_DEFAULT_RESPONSE_SOFT_LIMIT;
  bool remote = false;  // serve_as_remote
};

// A server on 127.0.0.1, a port of the system's choice, two worker threads.
struct running_http_server {
  explicit running_http_server(server_options options = {}) {
    ok = server.init(fill_random, "", "127.0.0.1", "::1", false, true, std::move(options.origins),
                     std::move(options.user), ssl_options_with_mode(ssl_support_t::disabled), 3,
                     options.max_private, 100, options.soft_limit);
    if (options.remote) server.serve_as_remote();
    ok = ok && server.run(2, false);
  }
  ~running_http_server() {
    server.send_stop_signal();
    server.timed_wait_server_stop(std::chrono::milliseconds(PATIENCE).count());
  }
  test_server server;
  bool ok = false;
};

// Standard output of curl run with `args` (no shell between).
std::string run_curl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/curl");
  return test_support::run_child(std::move(args)).output;
}

std::vector<std::string> python_client(const std::string& which, std::uint16_t port) {
  return test_support::run_python_script("http_server_clients.py", {which, std::to_string(port)});
}

std::string get_request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Reads one answer of the server (header area and Content-Length body).
std::string read_answer(client_socket& client) {
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) {
    const std::string more = client.receive(1);
    if (more.empty()) return text;
    text += more;
  }
  const std::size_t at = text.find("Content-Length: ");
  if (at == std::string::npos) return text;
  const std::size_t length = std::stoul(text.substr(at + 16));
  return text + client.receive(length);
}

// Reads an answer's header area; empty when the server ended first.
std::string read_head(client_socket& client) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string more = client.receive(1);
    if (more.empty()) return std::string();
    head += more;
  }
  return head;
}

// Reads `bytes` of an answer's body as a slow but steady reader does, 64 KiB
// at most every 10 ms; gives the bytes read before the server ended.
std::size_t read_body_slowly(client_socket& client, std::size_t bytes) {
  std::size_t body = 0;
  for (std::string piece = "x"; body < bytes && !piece.empty(); body += piece.size()) {
    piece = client.receive(std::min<std::size_t>(64 << 10, bytes - body));
    std::this_thread::sleep_for(10ms);
  }
  return body;
}

std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

}  // namespace

// ---- set-up ----------------------------------------------------------------

TEST(HttpServer, InitChecksTheLimitsAgainstEachOther) {
  struct row {
    std::uint64_t per_public, per_private, total;
    const char* error;  // nullptr: accepted
  };
  for (const row& r : {row{3, 25, 100, nullptr}, row{101, 25, 100, "Max public IP connections cannot be more than max connections"},
                       row{3, 101, 100, "Max private IP connections cannot be more than max connections"},
                       row{100, 100, 100, nullptr}}) {
    SCOPED_TRACE(std::to_string(r.per_public) + "/" + std::to_string(r.per_private));
    test_server server;
    if (!r.error) {
      EXPECT_TRUE(server.init(fill_random, "", "127.0.0.1", "::1", false, true, {}, std::nullopt,
                              ssl_options_with_mode(ssl_support_t::disabled), r.per_public, r.per_private, r.total));
      continue;
    }
    try {
      server.init(fill_random, "", "127.0.0.1", "::1", false, true, {}, std::nullopt,
                  ssl_options_with_mode(ssl_support_t::disabled), r.per_public, r.per_private, r.total);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), r.error);
    }
  }
}

TEST(HttpServer, APortTextThatIsNoNumberFailsTheBind) {
  for (const char* port : {"18081x", "+18081", "99999999999"}) {
    SCOPED_TRACE(port);
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    test_server server;
    EXPECT_FALSE(server.init(fill_random, port, "127.0.0.1", "::1", false, true, {}, std::nullopt,
                             ssl_options_with_mode(ssl_support_t::disabled)));
    EXPECT_TRUE(log.contains(std::string("Failed to convert port no = ") + port));
    EXPECT_TRUE(log.contains("Failed to bind server"));
  }
}

// While it lives, this process may open no new descriptor.
class no_new_descriptors {
 public:
  no_new_descriptors() {
    m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    rlimit none = m_saved;
    none.rlim_cur = 0;
    m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~no_new_descriptors() {
    if (m_ok) ::setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  no_new_descriptors(const no_new_descriptors&) = delete;
  no_new_descriptors& operator=(const no_new_descriptors&) = delete;
  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

// An event loop that ends without a stop request makes the server bind
// again; when that fails, run says so instead of reporting success.
TEST(HttpServer, RunFailsWhenTheServerCannotBindAgain) {
  test_support::log_capture log;
  test_server server;
  ASSERT_TRUE(server.init(fill_random, "", "127.0.0.1", "::1", false, true, {}, std::nullopt,
                          ssl_options_with_mode(ssl_support_t::disabled)));
  server.stop_event_loop();
  bool ran = true;
  {
    no_new_descriptors limit;
    ASSERT_TRUE(limit.ok());
    ran = server.run(1, true);
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log.contains("Net service stopped without stop request, restarting...")) << log.text();
  EXPECT_TRUE(log.contains("Reiniting service failed, exit.")) << log.text();
  EXPECT_TRUE(log.contains("Failed to run net tcp server!")) << log.text();
  EXPECT_FALSE(log.contains("net_service loop stopped."));
}

TEST(HttpServer, BindsIPv4AndIPv6OnOnePortAndKeepsTheOriginsSorted) {
  test_support::log_capture log;
  test_server server;
  ASSERT_TRUE(server.init(fill_random, "", "127.0.0.1", "::1", true, true, {"http://b", "*", "http://a"},
                          std::nullopt, ssl_options_with_mode(ssl_support_t::disabled)));
  EXPECT_NE(server.get_binded_port(), 0u);
  EXPECT_TRUE(log.contains("Binding on 127.0.0.1 (IPv4):"));
  EXPECT_TRUE(log.contains("Binding on ::1 (IPv6):"));
  EXPECT_LT(log.text().find("(IPv4)"), log.text().find("(IPv6)"));
}

// ---- real clients ----------------------------------------------------------

TEST(HttpServer, CurlReusesItsConnectionForTwoRequests) {
  running_http_server running;
  ASSERT_TRUE(running.ok);
  const std::string base = "http://127.0.0.1:" + std::to_string(running.server.port());
  const std::string out = run_curl({"-s", "--max-time", "20", base + "/one", base + "/two"});
  EXPECT_EQ(out, "answer /oneanswer /two");
  const auto connections = running.server.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0], connections[1]);
}

TEST(HttpServer, PythonHttpClientKeepAliveHeadOptionsAndCrossSite) {
  server_options options;
  options.origins = {"http://wallet.example"};
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  const std::uint16_t port = running.server.port();
  EXPECT_EQ(python_client("keepalive", port),
            (std::vector<std::string>{"first 200 answer /first", "second 200 answer /second xyz", "same socket True"}));
  EXPECT_EQ(python_client("head", port),
            (std::vector<std::string>{"head 200 12 0", "after 200 answer /after"}));
  EXPECT_EQ(python_client("options", port),
            (std::vector<std::string>{"options 200 0", "Access-Control-Allow-Origin http://wallet.example",
                                      "Access-Control-Allow-Headers Content-Type, Authorization, X-Requested-With",
                                      "Access-Control-Allow-Methods POST, PUT, GET, OPTIONS"}));
  test_support::log_capture log;
  EXPECT_EQ(python_client("cross_site", port),
            (std::vector<std::string>{"evil 403 Forbidden", "fetch-site 403 Forbidden", "listed 200 answer /listed {}"}));
  EXPECT_TRUE(log.contains("rpc-access-control-origins"));
  // Neither OPTIONS nor the refused calls reached the answering object.
  for (const std::string& target : running.server.targets()) {
    EXPECT_NE(target, "/json_rpc");
    EXPECT_NE(target, "/stop_daemon");
  }
}

TEST(HttpServer, DigestLoginsOfCurlAndRequestsIncludingAStaleNonceAfterAReconnect) {
  server_options options;
  options.user = login("alice", "secret pass");
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  const std::uint16_t port = running.server.port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/curl";
  EXPECT_EQ(run_curl({"-s", "--max-time", "20", "--digest", "-u", "alice:secret pass", url}), "answer /curl");
  EXPECT_EQ(run_curl({"-s", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "alice:wrong", url}), "401");
  EXPECT_EQ(python_client("digest", port),
            (std::vector<std::string>{"first 200 answer /login1 stale=false,false",
                                      "second 200 answer /login2 1 stale=true,true", "wrong 401"}));
}

// ---- raw sockets -------------------------------------------------------------

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  running_http_server running;
  ASSERT_TRUE(running.ok);
  client_socket client(running.server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_all(get_request("/a") + "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz" + get_request("/c")));
  EXPECT_EQ(body_of(read_answer(client)), "answer /a");
  EXPECT_EQ(body_of(read_answer(client)), "answer /b xyz");
  EXPECT_EQ(body_of(read_answer(client)), "answer /c");
  ASSERT_TRUE(client.send_all("GET /d HTTP/1.0\r\nConnection: close\r\n\r\n"));
  const std::string last = read_answer(client);
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(last), "answer /d");
  EXPECT_TRUE(client.peer_closed());
}

TEST(HttpServer, ALoopbackHostHoldsItsLimitAndGetsRoomBackWhenOneCloses) {
  server_options options;
  options.max_private = 2;
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  const std::uint16_t port = running.server.port();
  client_socket first(port), second(port);
  ASSERT_TRUE(first.send_all(get_request("/1")));
  ASSERT_TRUE(second.send_all(get_request("/2")));
  EXPECT_EQ(body_of(read_answer(first)), "answer /1");
  EXPECT_EQ(body_of(read_answer(second)), "answer /2");
  {
    client_socket third(port);
    third.send_all(get_request("/3"));
    EXPECT_TRUE(third.peer_closed());
  }
  first.close();
  // Room comes back once the server has seen the close.
  EXPECT_TRUE(wait_for([&] {
    client_socket again(port);
    if (!again.send_all(get_request("/again"))) return false;
    return body_of(read_answer(again)) == "answer /again";
  }));
  ASSERT_TRUE(second.send_all(get_request("/still")));
  EXPECT_EQ(body_of(read_answer(second)), "answer /still");
}

// A client that connects and stays silent, and one that sends a byte now and
// then, are ended by the transport's deadlines (shortened through its seam)
// while other clients are answered at once.
TEST(HttpServer, SlowClientsAreEndedByTheTimersWhileOthersAreServed) {
  connection_timeouts timeouts;
  timeouts.start_local = 400ms;
  timeouts.idle_local = 400ms;
  timeouts.per_byte_read = 1ms;
  connection_timeouts_scope scope(timeouts);
  running_http_server running;
  ASSERT_TRUE(running.ok);
  const std::uint16_t port = running.server.port();
  client_socket silent(port), dripping(port);
  ASSERT_TRUE(silent.connected());
  std::atomic<bool> stop{false}, sent_whole{false};
  // Long enough that dripping it takes seconds more than the deadline and
  // a loaded machine's slack: a client the bytes kept alive sends it all.
  const std::string request = get_request("/never-finished?" + std::string(400, 'x'));
  std::thread drip([&] {
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
      if (stop || !dripping.send_all(request.substr(i, 1))) return;
      std::this_thread::sleep_for(20ms);
    }
    sent_whole = true;
  });
  for (int i = 0; i < 5; ++i) {
    client_socket other(port);
    ASSERT_TRUE(other.send_all(get_request("/other")));
    EXPECT_EQ(body_of(read_answer(other)), "answer /other");
  }
  EXPECT_TRUE(silent.peer_closed());
  EXPECT_TRUE(dripping.peer_closed());
  stop = true;
  drip.join();
  // Each byte moved the deadline by 1 ms only: the dripping client, with one
  // byte per 20 ms, was ended long before its request could be complete.
  EXPECT_FALSE(sent_whole);
  for (const std::string& target : running.server.targets()) EXPECT_EQ(target, "/other");
}

// Clients that send requests and never read: once a queue is over the limit
// the server takes no further request from that client (neither those
// pipelined behind the first nor later ones reach the handler), ends it after
// the queue wait, and meanwhile its two worker threads keep answering others.
TEST(HttpServer, ClientsThatDoNotReadHoldNoWorkerAndAreEndedAfterTheQueueWait) {
  connection_timeouts timeouts;
  timeouts.queue_wait_min = 500ms;
  timeouts.queue_wait_max = 600ms;
  connection_timeouts_scope scope(timeouts);
  server_options options;
  options.soft_limit = 1 << 20;
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  // Larger than the socket buffers hold: the answer's write cannot finish.
  running.server.big_bytes = 8 << 20;
  const std::uint16_t port = running.server.port();
  std::vector<std::unique_ptr<client_socket>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<client_socket>(port, nullptr, true));
    std::string pipelined = get_request("/big");
    for (int r = 0; r < 50; ++r) pipelined += get_request("/unread");
    ASSERT_TRUE(stalled.back()->send_all(pipelined));
  }
  ASSERT_TRUE(wait_for([&] { return running.server.targets().size() == 3; }));
  for (auto& client : stalled) ASSERT_TRUE(client->send_all(get_request("/unread")));
  for (int i = 0; i < 5; ++i) {
    client_socket other(port);
    ASSERT_TRUE(other.send_all(get_request("/other")));
    EXPECT_EQ(body_of(read_answer(other)), "answer /other");
  }
  for (auto& client : stalled) EXPECT_TRUE(client->peer_hung_up_unread());
  for (const std::string& target : running.server.targets()) EXPECT_NE(target, "/unread");
}

// A client that pipelines and reads slowly but keeps reading is not ended:
// the requests waiting behind a full queue are taken whenever it drains
// below the limits, and answers keep their order.
TEST(HttpServer, AClientThatReadsSlowlyGetsEveryAnswerInOrder) {
  server_options options;
  options.soft_limit = 1 << 20;
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  running.server.big_bytes = 2 << 20;
  client_socket client(running.server.port(), nullptr, true);
  std::string requests;
  for (int r = 0; r < 4; ++r) requests += get_request("/big") + get_request("/small" + std::to_string(r));
  ASSERT_TRUE(client.send_all(requests));
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(body_of(read_answer(client)).size(), std::size_t{2} << 20) << r;
    EXPECT_EQ(body_of(read_answer(client)), "answer /small" + std::to_string(r));
  }
}

// One large answer, to a client that reads it slowly but steadily, arrives
// whole however long past the queue wait and the start deadline its writing
// takes: only a further answer would wait for room in the queue. A client
// that stops reading it is ended at the idle timeout.
TEST(HttpServer, OneLargeAnswerReachesASlowReaderWhole) {
  constexpr std::size_t ANSWER_BYTES = 8 << 20;
  struct Case {
    const char* name;
    std::uint64_t soft_limit;
    std::chrono::milliseconds queue_wait, start, idle;
    bool reads;
  };
  const Case cases[] = {
      {"over the queue's limit, the queue wait shorter", 64 << 10, 300ms, 20s, 20s, true},
      {"within the queue's limit, the start deadline shorter", 2 * ANSWER_BYTES, 20s, 300ms, 20s, true},
      {"over the queue's limit, the start deadline shorter", 64 << 10, 20s, 300ms, 20s, true},
      {"a reader that stops", 64 << 10, 300ms, 300ms, 600ms, false},
  };
  for (const Case& c : cases) {
    connection_timeouts timeouts;
    timeouts.queue_wait_min = timeouts.queue_wait_max = c.queue_wait;
    timeouts.start_local = c.start;
    timeouts.idle_local = c.idle;
    connection_timeouts_scope scope(timeouts);
    server_options options;
    options.soft_limit = c.soft_limit;
    running_http_server running(options);
    ASSERT_TRUE(running.ok);
    running.server.big_bytes = ANSWER_BYTES;
    client_socket client(running.server.port(), nullptr, true);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send_all(get_request("/big")));
    ASSERT_FALSE(read_head(client).empty()) << c.name;
    if (!c.reads) {
      // The end waits behind the unread bytes: the server's count shows it.
      EXPECT_TRUE(wait_for([&] { return running.server.open_connections() == 0; })) << c.name;
      EXPECT_LT(client.receive(ANSWER_BYTES).size(), ANSWER_BYTES) << c.name;
      continue;
    }
    // 64 KiB every 10 ms at most: over a second for the whole answer.
    EXPECT_EQ(read_body_slowly(client, ANSWER_BYTES), ANSWER_BYTES) << c.name;
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 1s) << c.name;
    // The connection stays usable.
    EXPECT_TRUE(client.send_all(get_request("/after")) && body_of(read_answer(client)) == "answer /after")
        << c.name;
  }
}

connection_timeouts with_queue_wait(std::chrono::milliseconds queue_wait, std::chrono::seconds idle) {
  connection_timeouts timeouts;
  timeouts.queue_wait_min = timeouts.queue_wait_max = queue_wait;
  timeouts.start_local = timeouts.idle_local = idle;
  return timeouts;
}

server_options with_soft_limit(std::uint64_t bytes) {
  server_options options;
  options.soft_limit = bytes;
  return options;
}

// A client with a small receive buffer that sent two "/big" requests of
// `answer_bytes` each at once, to a server with a soft limit of 64 KiB, the
// queue wait `queue_wait` and the idle timeout `idle`; ready once the first
// answer's header area has come.
struct pipelined_big_answers {
  pipelined_big_answers(std::size_t answer_bytes, std::chrono::milliseconds queue_wait, std::chrono::seconds idle)
      : scope(with_queue_wait(queue_wait, idle)),
        running(with_soft_limit(64 << 10)),
        client(running.server.port(), nullptr, true) {
    running.server.big_bytes = answer_bytes;
    ready = running.ok && client.send_all(get_request("/big") + get_request("/big")) && !read_head(client).empty();
  }
  connection_timeouts_scope scope;
  running_http_server running;
  client_socket client;
  bool ready = false;
};

// Two pipelined answers, each many times the soft limit, to a client that
// reads slowly but steadily: the second request waits for room while the
// first answer drains, over many queue waits, and both arrive whole, for
// the wait counts from the last bytes the write got out. A client that
// stops reading in the middle of the first answer is ended within the wait,
// long before the idle timeout.
TEST(HttpServer, APipeliningSlowReaderGetsBothAnswersWholeAndOneThatStopsEndsWithinTheQueueWait) {
  constexpr std::size_t ANSWER_BYTES = 8 << 20;
  constexpr auto QUEUE_WAIT = 300ms;
  struct Case {
    const char* name;
    std::size_t read_before_stop;  // of the first body; all of both when larger
  };
  const Case cases[] = {
      {"reads on", 2 * ANSWER_BYTES},
      {"stops after 1 MiB", 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipelined_big_answers pipelined(ANSWER_BYTES, QUEUE_WAIT, 60s);
    ASSERT_TRUE(pipelined.ready);
    running_http_server& running = pipelined.running;
    client_socket& client = pipelined.client;
    if (c.read_before_stop < ANSWER_BYTES) {
      test_support::log_capture log;
      ASSERT_EQ(read_body_slowly(client, c.read_before_stop), c.read_before_stop);
      // The kernel's buffers took their last bytes before the client's
      // last read: the wait may have begun before the client stopped. The
      // server ends a client that takes nothing within a wait and a quarter
      // of the last bytes it took, long before the idle timeout (60 s); a
      // loaded machine adds its slack.
      const auto stopped = std::chrono::steady_clock::now();
      EXPECT_TRUE(wait_for([&] { return running.server.open_connections() == 0; }));
      EXPECT_LT(std::chrono::steady_clock::now() - stopped, QUEUE_WAIT * 5 / 4 + LOADED_SLACK);
      // The end says why, and what it left: the rest of the first answer.
      const std::string text = log.text();
      const std::string reason = " got nothing out for the queue wait while a request waited for room (";
      const std::size_t at = text.find(reason);
      ASSERT_NE(at, std::string::npos) << text;
      const std::uint64_t left = std::stoull(text.substr(at + reason.size()));
      EXPECT_LT(left, ANSWER_BYTES - c.read_before_stop);
      EXPECT_NE(text.find(" bytes queued), terminating", at), std::string::npos);
      continue;
    }
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(read_body_slowly(client, ANSWER_BYTES), ANSWER_BYTES);
    ASSERT_FALSE(read_head(client).empty());
    EXPECT_EQ(read_body_slowly(client, ANSWER_BYTES), ANSWER_BYTES);
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 4 * QUEUE_WAIT);
    EXPECT_EQ(running.server.targets().size(), 2u);
    EXPECT_TRUE(client.send_all(get_request("/after")) && body_of(read_answer(client)) == "answer /after");
  }
}

// The same two answers to a client whose progress only its acknowledgements
// show: it reads 64 KiB at a time, and a quarter of the queue wait passes on
// the node's clock after each read. The kernel's own send buffer, tuned to
// megabytes on loopback, completes a write of the server only once about a
// third of it is free again, many reads later; the client's small receive
// buffer acknowledges each read as it is made. The reader is never cut, and
// both answers arrive whole.
TEST(HttpServer, APipeliningReaderThatOnlyItsAcknowledgementsShowIsNotCut) {
  constexpr std::size_t ANSWER_BYTES = 8 << 20;
  constexpr std::size_t READ_STEP = 64 << 10;
  constexpr auto QUEUE_WAIT = 1000ms;
  lattis::scoped_test_clock clock;
  pipelined_big_answers pipelined(ANSWER_BYTES, QUEUE_WAIT, 3600s);
  ASSERT_TRUE(pipelined.ready);
  client_socket& client = pipelined.client;
  std::size_t body = 0;
  for (std::string piece = "x"; body < ANSWER_BYTES && !piece.empty(); body += piece.size()) {
    piece = client.receive(std::min(READ_STEP, ANSWER_BYTES - body));
    clock.advance(QUEUE_WAIT / 4);
  }
  EXPECT_EQ(body, ANSWER_BYTES);
  ASSERT_FALSE(read_head(client).empty());
  EXPECT_EQ(client.receive(ANSWER_BYTES).size(), ANSWER_BYTES);
  EXPECT_EQ(pipelined.running.server.targets().size(), 2u);
}

// The time a handler takes is the server's: a call from a remote client
// that takes longer than the client's first deadline is answered, and the
// idle timeout then runs from the answer. A remote client that sends
// nothing, or only part of a request, is still ended at that deadline.
TEST(HttpServer, ARemoteClientsLongCallIsAnsweredWhileSilentAndPartialOnesAreEnded) {
  connection_timeouts timeouts;
  timeouts.start_remote = 300ms;
  timeouts.idle_remote = 2s;
  connection_timeouts_scope scope(timeouts);
  server_options options;
  options.remote = true;
  running_http_server running(options);
  ASSERT_TRUE(running.ok);
  running.server.slow_work = 1500ms;
  const std::uint16_t port = running.server.port();
  client_socket calling(port), silent(port), partial(port);
  // The handler works after the request came, and the idle timeout runs
  // from its answer: the end comes both after the request was sent.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(calling.send_all(get_request("/slow")));
  ASSERT_TRUE(partial.send_all("GET /partial HTTP/1.1\r\nHo"));
  EXPECT_TRUE(silent.peer_closed());
  EXPECT_TRUE(partial.peer_closed());
  EXPECT_EQ(body_of(read_answer(calling)), "answer /slow");
  EXPECT_TRUE(calling.peer_closed());
  EXPECT_GE(std::chrono::steady_clock::now() - sent, running.server.slow_work + timeouts.idle_remote);
  EXPECT_EQ(running.server.targets(), std::vector<std::string>{"/slow"});
}
