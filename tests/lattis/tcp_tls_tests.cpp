// TLS on TCP connections, checked against real clients: Python's ssl module
// and the openssl command. Incoming TLS is forced or detected from the first
// 9 bytes; outgoing TLS goes through connect.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "net_ssl_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::net_utils::connection_timeouts;
using lattis::net_utils::connection_timeouts_scope;
using lattis::net_utils::ssl_options_t;
using lattis::net_utils::ssl_verify_mode_t;

ssl_options_t server_ssl_options(ssl_support_t mode) {
  ssl_options_t options = net_ssl_test::options_with("node", ssl_verify_mode_t::verify_none);
  options.support_mode = mode;
  return options;
}

// `args`: plain words (a mode, a port and a message).
std::string tls_python_client(const std::string& args) {
  const auto lines = test_support::run_python_script_status("tls_client.py", test_support::words(args)).lines;
  return lines.empty() ? std::string() : lines.front();
}

// Output of a shell command, bounded by the patience.
std::string shell(const std::string& command) {
  const std::string limit = std::to_string(std::chrono::seconds(PATIENCE).count());
  FILE* pipe = ::popen(("timeout " + limit + " " + command).c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

class TcpTls : public ::testing::Test {
 protected:
  void SetUp() override { lift_rate_limits(); }
};

TEST_F(TcpTls, ForcedTLSServesPythonAndOpensslClientsAndDropsPlainOnes) {
  connection_timeouts timeouts;
  timeouts.idle_local = 500ms;  // closes after the echo, so that s_client ends
  connection_timeouts_scope scope(timeouts);
  running_server tls(connection_type::NET, 2, server_ssl_options(ssl_support_t::enabled));
  ASSERT_TRUE(tls.ok);
  const std::string port = std::to_string(tls.port());
  EXPECT_EQ(tls_python_client("echo " + port + " hello-python"), "hello-python");
  EXPECT_NE(shell("sh -c 'printf hello-openssl | openssl s_client -connect 127.0.0.1:" + port +
                  " -quiet -ign_eof 2>/dev/null'")
                .find("hello-openssl"),
            std::string::npos);
  EXPECT_EQ(tls_python_client("plain " + port + " plain-text-here"), "");
  EXPECT_EQ(tls.config().received_text(), "hello-pythonhello-openssl");
}

TEST_F(TcpTls, AutodetectServesTLSAndPlainClientsOnOnePort) {
  running_server both(connection_type::NET, 2, server_ssl_options(ssl_support_t::autodetect));
  ASSERT_TRUE(both.ok);
  const std::string port = std::to_string(both.port());
  EXPECT_EQ(tls_python_client("echo " + port + " over-tls"), "over-tls");
  EXPECT_EQ(tls_python_client("plain " + port + " in-plain-text"), "in-plain-text");
}

// Whatever the first 9 bytes are, they either start a handshake or reach the
// handler exactly as sent, first.
TEST_F(TcpTls, AutodetectHandsAnyFirstNineBytesToOneSideOrTheOther) {
  running_server both(connection_type::NET, 2, server_ssl_options(ssl_support_t::autodetect));
  ASSERT_TRUE(both.ok);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int handshakes = 0;
  int plain = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string first(9, '\0');
    for (char& c : first) c = static_cast<char>(random());
    if (i % 2 == 0) first.replace(0, 3, std::string("\x16\x03\x01", 3));  // a TLS record's start
    if (i % 4 == 0) {  // ... holding a ClientHello whose lengths agree
      const unsigned record = 40 + random() % 400;
      first[3] = static_cast<char>(record >> 8);
      first[4] = static_cast<char>(record & 0xff);
      first[5] = '\x01';
      first[6] = '\0';
      first[7] = static_cast<char>((record - 4) >> 8);
      first[8] = static_cast<char>((record - 4) & 0xff);
    }
    const bool tls = lattis::net_utils::is_ssl(reinterpret_cast<const unsigned char*>(first.data()), first.size());
    client_socket client(both.port());
    ASSERT_TRUE(client.send_all(first + std::string(600, '\0')));
    const std::string answer = client.receive(9);
    if (tls) {
      ++handshakes;
      EXPECT_NE(answer, first) << i;
    } else {
      ++plain;
      EXPECT_EQ(answer, first) << i;
    }
  }
  EXPECT_GT(handshakes, 0);
  EXPECT_GT(plain, 0);
}

// The connection sends its close notification and waits for the answer, at
// most one idle timeout; then the socket goes anyway.
TEST_F(TcpTls, APeerThatNeverAnswersTheCloseNotificationIsTerminated) {
  connection_timeouts timeouts;
  timeouts.idle_local = 400ms;
  connection_timeouts_scope scope(timeouts);
  running_server tls(connection_type::NET, 2, server_ssl_options(ssl_support_t::enabled));
  ASSERT_TRUE(tls.ok);
  // The server ends the connection two idle timeouts after the echo, and a
  // loaded machine adds its slack; the client holds its end a second longer,
  // so that an end seen within the bound is the server's.
  const auto bound = 2 * timeouts.idle_local + LOADED_SLACK;
  const auto hold = std::chrono::duration_cast<std::chrono::seconds>(bound) + 1s;
  std::string echoed;
  const auto before = std::chrono::steady_clock::now();
  std::thread holder([&] {
    echoed = tls_python_client("hold " + std::to_string(tls.port()) + " held " + std::to_string(hold.count()));
  });
  // Gone while the client still holds its end without answering: the first
  // idle timeout closed gracefully, the re-armed one terminated.
  const bool terminated = wait_for([&] { return tls.config().destroyed == 1; }, bound);
  const auto waited = std::chrono::steady_clock::now() - before;
  holder.join();
  EXPECT_TRUE(terminated);
  EXPECT_GE(waited, 800ms);
  EXPECT_EQ(echoed, "held");
  EXPECT_EQ(tls.config().released, 1);
}

TEST_F(TcpTls, SendsAreRefusedWhileTheServerHandshakeRuns) {
  direct_connection d(connection_type::NET, ssl_support_t::enabled, server_ssl_options(ssl_support_t::enabled));
  ASSERT_TRUE(d.connection->start(true, false));  // the handshake is pending: nothing runs the loop
  EXPECT_FALSE(d.connection->send(lattis::byte_slice{std::string("too early")}));
}

TEST_F(TcpTls, OutgoingTLSConnectionsWriteAfterTheirClientHandshake) {
  running_server tls(connection_type::NET, 2, server_ssl_options(ssl_support_t::enabled));
  ASSERT_TRUE(tls.ok);
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  client_side.config().echo = false;
  client_side.config().greeting = "greetings";
  client_side.server.get_shared_state().ssl_options.verify_mode = ssl_verify_mode_t::verify_none;
  lattis::net_utils::connection_context_base context;
  ASSERT_TRUE(client_side.server.connect("127.0.0.1", std::to_string(tls.port()), 2000, context, "0.0.0.0",
                                         ssl_support_t::enabled));
  EXPECT_TRUE(context.m_ssl);
  EXPECT_TRUE(wait_for([&] { return tls.config().received_text() == "greetings"; }));
  EXPECT_TRUE(wait_for([&] { return client_side.config().received_text() == "greetings"; }));
}

}  // namespace
