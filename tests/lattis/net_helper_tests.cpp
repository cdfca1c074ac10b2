/*
 * Runs blocked_mode_client against scripted loopback peers and checks its timeouts, end of stream,
 * TLS fallback, interruption and connection probe. Each test hands tcp_test_server a function that
 * plays the peer on the server's thread, while the client blocks on the test's own thread.
 * Promises order the two sides where timing matters. The server's destructor joins its thread, so
 * a script that waits must be released before the server goes out of scope. The last test talks to
 * the openssl command instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "net/abstract_http_client.h"
#include "net/direct_connect.h"
#include "net/net_helper.h"
#include "net_ssl_fixture.h"
#include "support/log_capture.h"
#include "support/patience.h"

using namespace lattis::net_utils;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;
using test_support::PATIENCE;

namespace {

// A loopback listener whose connections are served, one after the other, by
// `serve` on a thread of its own.
class tcp_test_server {
 public:
  using serve_function = std::function<void(tcp::socket& connection, int index)>;
  // Port 0 lets the system choose a free port, which port() reports. The acceptor already listens
  // when the constructor returns, so a client may connect before the thread reaches accept.
  tcp_test_server(int connections, serve_function serve)
      : m_acceptor(m_loop, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    m_thread = std::thread([this, connections, serve] {
      for (int i = 0; i < connections; ++i) {
        // Lives for one iteration, so the connection closes as soon as `serve` returns. A script
        // that wants it open has to block.
        tcp::socket connection(m_loop);
        boost::system::error_code error;
        m_acceptor.accept(connection, error);
        if (error) return;
        ++accepted;
        serve(connection, i);
      }
    });
  }
  ~tcp_test_server() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    if (m_thread.joinable()) m_thread.join();
  }
  std::string port() const { return std::to_string(m_acceptor.local_endpoint().port()); }
  // Atomic because the server thread counts while the test thread reads.
  std::atomic<int> accepted{0};

 private:
  // Declared before the acceptor, which is built on it and must be destroyed first.
  boost::asio::io_context m_loop;
  tcp::acceptor m_acceptor;
  std::thread m_thread;
};

// Makes one read of up to 4096 bytes, and gives an empty string on an error or a closed peer.
std::string read_some(tcp::socket& s) {
  char buffer[4096];
  boost::system::error_code error;
  const std::size_t n = s.read_some(boost::asio::buffer(buffer), error);
  return std::string(buffer, error ? 0 : n);
}

ssl_options_t plain() { return http::ssl_options_for(ssl_support_t::disabled); }

// TLS without judging the peer (the test server's certificate is self-made).
ssl_options_t tls_unverified() {
  ssl_options_t options({}, {});
  // Enabled, not autodetect: a failed handshake then fails the connect instead of falling back to
  // plain TCP.
  options.support_mode = ssl_support_t::enabled;
  options.verify_mode = ssl_verify_mode_t::verify_none;
  return options;
}

}  // namespace

TEST(BlockingClientTransport, SilentServerTimesOut) {
  std::promise<void> done;
  // Shared, because std::function needs a copyable callable and a plain std::future cannot be
  // copied.
  auto finished = done.get_future().share();
  // Keeps the connection open and silent, so recv can end only by its timeout and not by the peer
  // closing.
  tcp_test_server server(1, [finished](tcp::socket&, int) { finished.wait(); });
  blocked_mode_client client;
  client.set_ssl_options(plain());
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  test_support::log_capture log;
  mlog_set_log("net:TRACE");
  std::string buffer;
  EXPECT_FALSE(client.recv(buffer, 100ms));
  EXPECT_TRUE(log.contains("Timed out socket"));
  // A timed-out recv also gives up the connection, so the client must connect again before further
  // use.
  EXPECT_FALSE(client.is_connected());
  done.set_value();
}

TEST(BlockingClientTransport, CleanCloseReadsAsEmpty) {
  tcp_test_server server(1, [](tcp::socket& s, int) {
    boost::asio::write(s, boost::asio::buffer(std::string("hi")));
    s.shutdown(tcp::socket::shutdown_both);
    s.close();
  });
  blocked_mode_client client;
  client.set_ssl_options(plain());
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  std::string buffer;
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  EXPECT_EQ(buffer, "hi");
  // The end of the stream is no failure: recv returns true with an empty buffer, and that is how a
  // reading loop knows to stop.
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  EXPECT_EQ(buffer, "");
  EXPECT_EQ(client.bytes_received(), 2u);
}

TEST(BlockingClientTransport, AutodetectFallsBackToPlainForGood) {
  // Connection 0 gets the TLS hello and spoils it, connection 1 is the plain reconnect within the
  // same connect call, and connection 2 is the later explicit connect. Had that one tried TLS
  // again, the echo would carry a hello instead of "again".
  tcp_test_server server(3, [](tcp::socket& s, int index) {
    const std::string first = read_some(s);
    if (index == 0) {
      // A plain HTTP server's answer to a TLS hello.
      boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")));
      return;
    }
    boost::asio::write(s, boost::asio::buffer("pong:" + first));
  });
  test_support::log_capture log;
  blocked_mode_client client;  // autodetect
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  EXPECT_TRUE(log.contains("SSL handshake failed on an autodetect connection, reconnecting without SSL"));
  EXPECT_EQ(client.ssl_support(), ssl_support_t::disabled);
  ASSERT_TRUE(client.send("ping", PATIENCE));
  std::string buffer;
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  EXPECT_EQ(buffer, "pong:ping");
  // Later connections of the same object no longer try TLS.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  ASSERT_TRUE(client.send("again", PATIENCE));
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  EXPECT_EQ(buffer, "pong:again");
  EXPECT_EQ(server.accepted, 3);
}

TEST(BlockingClientTransport, EnabledTlsAgainstPlainServerFails) {
  tcp_test_server server(1, [](tcp::socket& s, int) {
    // The hello is read first, since closing a socket with unread input can reset the connection
    // and lose the reply.
    read_some(s);
    boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")));
  });
  test_support::log_capture log;
  blocked_mode_client client;
  client.set_ssl_options(tls_unverified());
  EXPECT_FALSE(client.connect("127.0.0.1", server.port(), 5s));
  EXPECT_TRUE(log.contains("Failed to establish SSL connection"));
  // The mode is unchanged, so a later connect would still insist on TLS.
  EXPECT_EQ(client.ssl_support(), ssl_support_t::enabled);
}

TEST(BlockingClientTransportConcurrency, InterruptFromAnotherThread) {
  std::promise<void> done, served;
  auto finished = done.get_future().share();
  tcp_test_server server(1, [finished, &served](tcp::socket&, int) {
    served.set_value();
    finished.wait();
  });
  blocked_mode_client client;
  client.set_ssl_options(plain());
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  // The client's connect completes in the kernel before the server thread
  // accepts; wait for it so the count below is only about the reconnect.
  ASSERT_EQ(served.get_future().wait_for(PATIENCE), std::future_status::ready);
  // The interrupt may land before recv starts or while it waits; either way recv has to fail long
  // before its 60 seconds are over.
  std::thread other([&client] { client.interrupt(); });
  std::string buffer;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.recv(buffer, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  other.join();
  // The interrupt outlasts the call it ended: a new connect on the same object is refused too.
  EXPECT_FALSE(client.connect("127.0.0.1", server.port(), 5s));
  EXPECT_EQ(server.accepted, 1);
  done.set_value();
}

TEST(BlockingClientTransport, TlsProbeKeepsItsByte) {
  std::promise<void> written, close;
  auto close_now = close.get_future().share();
  // Declared before the server, whose thread uses it by reference, so it is destroyed only after
  // that thread has been joined.
  boost::asio::ssl::context context = net_ssl_test::options_with("node", ssl_verify_mode_t::verify_none).create_context();
  tcp_test_server server(1, [&](tcp::socket& s, int) {
    ssl_stream stream(std::move(s), context);
    boost::system::error_code error;
    stream.handshake(boost::asio::ssl::stream_base::server, error);
    // Signals on failure as well, otherwise the test would wait on `written` forever.
    if (error) return written.set_value();
    boost::asio::write(stream, boost::asio::buffer(std::string("AB")), error);
    written.set_value();
    close_now.wait();
    // Closes the TCP socket underneath without a TLS shutdown, so the client meets a bare end of
    // the connection.
    stream.next_layer().close(error);
  });
  blocked_mode_client client;
  client.set_ssl_options(tls_unverified());
  ASSERT_TRUE(client.connect("127.0.0.1", server.port(), PATIENCE));
  written.get_future().wait();
  bool ssl = false;
  EXPECT_TRUE(client.is_connected(&ssl));
  EXPECT_TRUE(ssl);
  std::string buffer;
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  // Both bytes were sent in one write, yet "A" arrives alone: is_connected had read it to probe
  // the stream and kept it for the next recv. The second recv then delivers the rest.
  EXPECT_EQ(buffer, "A");
  ASSERT_TRUE(client.recv(buffer, PATIENCE));
  EXPECT_EQ(buffer, "B");

  test_support::log_capture log;
  close.set_value();
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  bool alive = true;
  // The close takes a moment to reach the client, so the probe is repeated until it notices or
  // PATIENCE runs out.
  while (alive && std::chrono::steady_clock::now() < deadline) {
    alive = client.is_connected();
    if (alive) std::this_thread::yield();
  }
  EXPECT_FALSE(alive);
  EXPECT_TRUE(log.contains("Peer closed idle connection, marking disconnected: "));
}

TEST(BlockingClientTransport, ZeroTimeoutStillCallsTheConnector) {
  tcp_test_server server(1, [](tcp::socket&, int) {});
  blocked_mode_client client;
  client.set_ssl_options(plain());
  int calls = 0;
  // Wraps the ordinary connector to count calls. With 0 ms the connect must fail, but through the
  // connector's deadline and not by skipping the connector.
  client.set_connect_function([&calls](const std::string& host, const std::string& port,
                                       lattis::steady_timer& deadline) {
    ++calls;
    return direct_connect{}(host, port, deadline);
  });
  EXPECT_FALSE(client.connect("127.0.0.1", server.port(), 0ms));
  EXPECT_EQ(calls, 1);
}

TEST(BlockingClientTransport, RefusedConnectionFails) {
  std::uint16_t closed_port = 0;
  {
    // Binds a port and releases it at the end of the scope, which gives a number that was just
    // free and has no listener.
    boost::asio::io_context loop;
    tcp::acceptor probe(loop, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  test_support::log_capture log;
  blocked_mode_client client;
  client.set_ssl_options(plain());
  EXPECT_FALSE(client.connect("127.0.0.1", std::to_string(closed_port), 5s));
  EXPECT_TRUE(log.contains("Failed to connect to 127.0.0.1:" + std::to_string(closed_port) + ": ")) << log.text();
}

TEST(BlockingClientTransport, AutodetectAgainstOpensslServer) {
  // The command picks its own port, and -naccept 1 makes it exit after one connection, which lets
  // pclose return.
  const std::string command = "openssl s_server -accept 127.0.0.1:0 -naccept 1 -www -cert " +
                              net_ssl_test::credential("node.crt") + " -key " + net_ssl_test::credential("node.key") +
                              " </dev/null 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string port;
  char line[512];
  while (port.empty() && std::fgets(line, sizeof(line), pipe)) {
    const std::string text(line);
    if (text.rfind("ACCEPT 127.0.0.1:", 0) == 0) port = text.substr(17, text.find_first_of("\r\n") - 17);
  }
  ASSERT_FALSE(port.empty());
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", port, 10s));
  // A fallback would have changed this to disabled, as in the plain server test above.
  EXPECT_EQ(client.ssl_support(), ssl_support_t::autodetect);  // TLS held
  bool ssl = false;
  EXPECT_TRUE(client.is_connected(&ssl));
  EXPECT_TRUE(ssl);
  ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n\r\n", PATIENCE));
  // Collects the answer piece by piece until recv fails or returns the empty buffer that marks the
  // end.
  std::string answer, buffer;
  while (client.recv(buffer, 10s) && !buffer.empty()) answer += buffer;
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer.substr(0, 100);
  client.shutdown();
  ::pclose(pipe);
}
