// Handshakes over a loopback pair of TCP sockets: who accepts whom under each
// verification rule, the deadline, the stop callback, and a server that tells
// a TLS client from a plain one by its first bytes. Fingerprints come from
// Python's ssl and hashlib, credentials from tests/data/net_ssl.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "net/net_ssl.h"
#include "net_ssl_fixture.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"

using lattis::net_utils::ssl_options_t;
using lattis::net_utils::ssl_stream;
using lattis::net_utils::ssl_support_t;
using lattis::net_utils::ssl_verify_mode_t;
using net_ssl_test::credential;
using net_ssl_test::options_with;
using client_or_server = boost::asio::ssl::stream_base;

namespace {

constexpr std::chrono::milliseconds GENEROUS{20000};

std::vector<std::uint8_t> fingerprint_of(const std::string& name) {
  return net_ssl_test::oracle_fingerprint(credential(name + ".crt"));
}

// Options for an end that presents no certificate at all: its context comes
// from disabled options, its verification from `mode`.
ssl_options_t without_certificate(ssl_verify_mode_t mode) {
  ssl_options_t options{{}, {}};
  options.verify_mode = mode;
  options.support_mode = ssl_support_t::disabled;
  return options;
}

struct handshake_outcome {
  bool client = false;
  bool server = false;
  std::string log;
};

// Two ends of a loopback connection with the contexts of their options. Each
// end handshakes on its own thread and event loop.
struct tls_pair {
  boost::asio::ssl::context client_context;
  boost::asio::ssl::context server_context;
  boost::asio::ssl::context& client_side;  // the context the client stream uses
  net_ssl_test::loopback_pair sockets;
  ssl_stream client{std::move(sockets.client), client_side};
  ssl_stream server{std::move(sockets.server), server_context};

  tls_pair(const ssl_options_t& client_options, const ssl_options_t& server_options)
      : client_context(client_options.create_context()),
        server_context(server_options.create_context()),
        client_side(client_context) {}
  // A client on a context that outlives the pair, as an endpoint's does.
  tls_pair(boost::asio::ssl::context& shared_client_context, const ssl_options_t& server_options)
      : client_context(boost::asio::ssl::context::tlsv12),
        server_context(server_options.create_context()),
        client_side(shared_client_context) {}

  // Options disabled only to build a context without a certificate still
  // judge the peer as enabled ones do.
  handshake_outcome handshake(ssl_options_t client_rules, const std::string& host, ssl_options_t server_rules) {
    for (ssl_options_t* rules : {&client_rules, &server_rules})
      if (rules->support_mode == ssl_support_t::disabled) rules->support_mode = ssl_support_t::enabled;
    test_support::log_capture log;
    handshake_outcome result;
    std::thread server_thread([&] {
      result.server = server_rules.handshake(sockets.server_loop, server, client_or_server::server, {}, {}, GENEROUS);
    });
    result.client = client_rules.handshake(sockets.client_loop, client, client_or_server::client, {}, host, GENEROUS);
    server_thread.join();
    result.log = log.text();
    return result;
  }
};

// One handshake of a client with `client_options` expecting `host` against a
// server with `server_options`.
handshake_outcome handshake_pair(const ssl_options_t& client_options, const std::string& host,
                       const ssl_options_t& server_options) {
  return tls_pair{client_options, server_options}.handshake(client_options, host, server_options);
}

// A server end that takes part in no handshake: its socket stays open and silent.
struct silent_server {
  net_ssl_test::loopback_pair pair;
  ssl_options_t options = options_with("client", ssl_verify_mode_t::verify_none);
  boost::asio::ssl::context context = options.create_context();
  ssl_stream client{std::move(pair.client), context};
};

}  // namespace

// The client judges the server's certificate.
TEST(SslHandshake, ClientVerificationRules) {
  using m = ssl_verify_mode_t;
  const std::string refused = "SSL certificate is not in the allowed list, connection dropped";
  const std::string unverified = "SSL peer has not been verified";
  // The system store is whatever SSL_CERT_FILE names while the context is built.
  test_support::scoped_env system_store("SSL_CERT_FILE", credential("ca.crt").c_str());
  test_support::scoped_env system_folder("SSL_CERT_DIR", "/nonexistent");
  const struct {
    const char* name;
    m mode;
    std::vector<std::vector<std::uint8_t>> fingerprints;
    std::string ca_file;
    ssl_support_t support;
    std::string host;
    std::string server;
    bool accepted;
    std::string log;
  } cases[] = {
      {"allowed fingerprint", m::verify_user_certificates, {fingerprint_of("self")}, "", ssl_support_t::enabled, "", "self", true, ""},
      {"fingerprint among others", m::verify_user_certificates, {fingerprint_of("client"), fingerprint_of("node"), fingerprint_of("self")}, "", ssl_support_t::enabled, "", "node", true, ""},
      {"fingerprint of another certificate", m::verify_user_certificates, {fingerprint_of("client")}, "", ssl_support_t::enabled, "", "self", false, refused},
      {"no fingerprint, autodetect", m::verify_user_certificates, {fingerprint_of("client")}, "", ssl_support_t::autodetect, "", "self", true, unverified},
      {"nothing allowed", m::verify_user_certificates, {}, "", ssl_support_t::enabled, "", "self", false, refused},
      {"certificate itself in the CA file", m::verify_user_certificates, {}, credential("self.crt"), ssl_support_t::enabled, "", "self", true, ""},
      // The library's depth 0 would let a certificate that the file's CA issued through.
      {"issued directly by the CA file", m::verify_user_certificates, {}, credential("ca.crt"), ssl_support_t::enabled, "", "node", false, refused},
      {"issued by the CA file, pinned", m::verify_user_certificates, {fingerprint_of("node")}, credential("ca.crt"), ssl_support_t::enabled, "", "node", true, ""},
      {"issued by another CA", m::verify_user_certificates, {}, credential("other_ca.crt"), ssl_support_t::enabled, "", "node", false, refused},
      {"chain to the user CA", m::verify_user_ca, {}, credential("ca.crt"), ssl_support_t::enabled, "", "node", true, ""},
      {"self-signed under the user CA rule", m::verify_user_ca, {}, credential("ca.crt"), ssl_support_t::enabled, "", "self", false, refused},
      {"chain to another CA", m::verify_user_ca, {}, credential("other_ca.crt"), ssl_support_t::enabled, "", "node", false, refused},
      {"another CA, but pinned", m::verify_user_ca, {fingerprint_of("node")}, credential("other_ca.crt"), ssl_support_t::enabled, "", "node", true, ""},
      {"system CA and matching host", m::verify_system_ca, {}, "", ssl_support_t::enabled, "node.test", "node", true, ""},
      {"system CA and no host", m::verify_system_ca, {}, "", ssl_support_t::enabled, "", "node", true, ""},
      {"system CA and another host", m::verify_system_ca, {}, "", ssl_support_t::enabled, "other.test", "node", false, refused},
      {"system CA, another host, pinned", m::verify_system_ca, {fingerprint_of("node")}, "", ssl_support_t::enabled, "other.test", "node", true, ""},
      {"system CA, another host, autodetect", m::verify_system_ca, {}, "", ssl_support_t::autodetect, "other.test", "node", true, unverified},
      {"self-signed against the system CA", m::verify_system_ca, {}, "", ssl_support_t::enabled, "node.test", "self", false, refused},
      {"no verification", m::verify_none, {}, "", ssl_support_t::enabled, "other.test", "self", true, ""},
  };
  for (const auto& c : cases) {
    ssl_options_t client = options_with("client", c.mode, c.fingerprints, c.ca_file);
    client.support_mode = c.support;
    const ssl_options_t server = options_with(c.server, ssl_verify_mode_t::verify_none);
    const handshake_outcome result = handshake_pair(client, c.host, server);
    EXPECT_EQ(result.client, c.accepted) << c.name << "\n" << result.log;
    // A refused server sees the handshake fail too.
    EXPECT_EQ(result.server, c.accepted) << c.name << "\n" << result.log;
    EXPECT_EQ(result.log.find("SSL handshake failed, connection dropped: ") != std::string::npos, !c.accepted) << c.name;
    if (!c.log.empty()) {
      EXPECT_NE(result.log.find(c.log), std::string::npos) << c.name << "\n" << result.log;
    } else {
      EXPECT_EQ(result.log.find(unverified), std::string::npos) << c.name;
    }
  }
}

// The server judges the client's certificate, and asks for one only when it
// has something to judge it by.
TEST(SslHandshake, ServerVerificationRules) {
  using m = ssl_verify_mode_t;
  const struct {
    const char* name;
    ssl_options_t server;
    ssl_options_t client;
    bool accepted;
  } cases[] = {
      {"allowed client", options_with("self", m::verify_user_certificates, {fingerprint_of("client")}),
       options_with("client", m::verify_none), true},
      {"client not allowed", options_with("self", m::verify_user_certificates, {fingerprint_of("self")}),
       options_with("client", m::verify_none), false},
      {"client without certificate", options_with("self", m::verify_user_certificates, {fingerprint_of("client")}),
       without_certificate(m::verify_none), false},
      {"client issued by the user CA", options_with("self", m::verify_user_ca, {}, credential("ca.crt")),
       options_with("node", m::verify_none), true},
      {"user CA, client without certificate", options_with("self", m::verify_user_ca, {}, credential("ca.crt")),
       without_certificate(m::verify_none), false},
      {"nothing to judge by, no certificate asked", options_with("self", m::verify_system_ca),
       without_certificate(m::verify_none), true},
      {"fingerprint rule with nothing allowed, no certificate asked", options_with("self", m::verify_user_certificates),
       without_certificate(m::verify_none), true},
  };
  for (const auto& c : cases) {
    const handshake_outcome result = handshake_pair(c.client, "", c.server);
    EXPECT_EQ(result.server, c.accepted) << c.name << "\n" << result.log;
  }
}

TEST(SslHandshake, ServerWithNothingToJudgeByAsksNoCertificate) {
  using m = ssl_verify_mode_t;
  const struct {
    ssl_options_t options;
    client_or_server::handshake_type type;
    int expected;
  } cases[] = {
      {options_with("self", m::verify_system_ca), client_or_server::server, SSL_VERIFY_NONE},
      {options_with("self", m::verify_system_ca), client_or_server::client, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
      {options_with("self", m::verify_user_ca, {}, credential("ca.crt")), client_or_server::server,
       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
      {options_with("self", m::verify_user_certificates, {fingerprint_of("client")}), client_or_server::server,
       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
      {options_with("self", m::verify_none, {fingerprint_of("client")}), client_or_server::client, SSL_VERIFY_NONE},
  };
  for (const auto& c : cases) {
    boost::asio::ssl::context context = c.options.create_context();
    net_ssl_test::loopback_pair pair;
    ssl_stream stream{std::move(pair.server), context};
    c.options.configure(stream, c.type, "node.test");
    EXPECT_EQ(SSL_get_verify_mode(stream.native_handle()), c.expected);
    bool no_delay_set = false;
    {
      boost::asio::ip::tcp::no_delay option;
      stream.next_layer().get_option(option);
      no_delay_set = option.value();
    }
    EXPECT_TRUE(no_delay_set);
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    if (c.type == client_or_server::client)
      EXPECT_STREQ(name, "node.test");
    else
      EXPECT_EQ(name, nullptr);
  }
}

// A server that takes plain and TLS clients on one port reads the first bytes
// itself, and hands them to the handshake when they start a ClientHello.
TEST(SslHandshake, ServerDetectsTlsAndHandsOverTheFirstBytes) {
  const ssl_options_t server_options = options_with("self", ssl_verify_mode_t::verify_none);
  const ssl_options_t client_options =
      options_with("client", ssl_verify_mode_t::verify_user_certificates, {fingerprint_of("self")});
  {
    tls_pair pair{client_options, server_options};
    bool client_ok = false;
    std::thread client_thread([&] {
      client_ok = client_options.handshake(pair.sockets.client_loop, pair.client, client_or_server::client, {}, {}, GENEROUS);
    });
    std::vector<std::uint8_t> first(9);
    boost::asio::read(pair.server.next_layer(), boost::asio::buffer(first));
    EXPECT_TRUE(lattis::net_utils::is_ssl(first.data(), first.size()));
    EXPECT_TRUE(server_options.handshake(pair.sockets.server_loop, pair.server, client_or_server::server,
                                         {first.data(), first.size()}, {}, GENEROUS));
    client_thread.join();
    EXPECT_TRUE(client_ok);

    // The TLS channel carries data afterwards.
    const std::string ping = "ping";
    boost::asio::write(pair.client, boost::asio::buffer(ping));
    std::string received(ping.size(), '\0');
    boost::asio::read(pair.server, boost::asio::buffer(&received[0], received.size()));
    EXPECT_EQ(received, ping);
  }
  {
    net_ssl_test::loopback_pair pair;
    const std::string request = "GET /get_info HTTP/1.1\r\n\r\n";
    boost::asio::write(pair.client, boost::asio::buffer(request));
    std::vector<std::uint8_t> first(9);
    boost::asio::read(pair.server, boost::asio::buffer(first));
    EXPECT_FALSE(lattis::net_utils::is_ssl(first.data(), first.size()));
  }
}

// The context's own generated credentials work end to end, pinned by the
// fingerprint an independent digest gives of the stored certificate.
TEST(SslHandshake, GeneratedCertificatePinnedByItsFingerprint) {
  test_support::temp_dir dir;
  ssl_options_t server_options{{}, {}};
  ssl_options_t client_options = options_with("client", ssl_verify_mode_t::verify_user_certificates);
  tls_pair pair{client_options, server_options};
  ASSERT_FALSE(lattis::net_utils::store_ssl_keys(pair.server_context, dir / "server"));
  client_options.allowed_fingerprints = {net_ssl_test::oracle_fingerprint(dir / "server.crt")};
  server_options.verify_mode = ssl_verify_mode_t::verify_none;
  const handshake_outcome result = pair.handshake(client_options, {}, server_options);
  EXPECT_TRUE(result.client) << result.log;
  EXPECT_TRUE(result.server) << result.log;
}

// Peers that do not speak TLS: the handshake fails, the socket is closed.
// The DER form of the certificate the server end received, empty when none.
std::string peer_certificate_der(ssl_stream& stream, int& key_bits) {
  X509* const cert = SSL_get1_peer_certificate(stream.native_handle());
  if (!cert) return {};
  key_bits = EVP_PKEY_get_bits(X509_get0_pubkey(cert));
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  X509_free(cert);
  return bytes;
}

// A client context holds no key until a server asks for a client
// certificate; then one is generated and every later handshake of the
// context presents the same one. Servers that ask nothing see no certificate.
TEST(SslHandshake, ClientContextGeneratesItsCertificateWhenAServerAsks) {
  ssl_options_t client_options{{}, {}};
  client_options.verify_mode = ssl_verify_mode_t::verify_none;
  boost::asio::ssl::context client_context = client_options.create_client_context();
  {
    const std::unique_ptr<SSL, decltype(&SSL_free)> probe{SSL_new(client_context.native_handle()), &SSL_free};
    ASSERT_TRUE(probe);
    EXPECT_EQ(SSL_get_certificate(probe.get()), nullptr);
  }
  // Asks for a certificate and, under autodetect, takes an unknown one with a warning.
  ssl_options_t asking = options_with("self", ssl_verify_mode_t::verify_user_certificates, {fingerprint_of("client")});
  asking.support_mode = ssl_support_t::autodetect;
  const ssl_options_t not_asking = options_with("self", ssl_verify_mode_t::verify_none);

  std::string presented[3];
  int key_bits[3] = {};
  const ssl_options_t* servers[] = {&not_asking, &asking, &asking};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tls_pair pair{client_context, *servers[round]};
    const handshake_outcome result = pair.handshake(client_options, {}, *servers[round]);
    EXPECT_TRUE(result.client) << result.log;
    EXPECT_TRUE(result.server) << result.log;
    presented[round] = peer_certificate_der(pair.server, key_bits[round]);
  }
  EXPECT_TRUE(presented[0].empty());
  ASSERT_FALSE(presented[1].empty());
  EXPECT_EQ(key_bits[1], 4096);
  EXPECT_EQ(presented[2], presented[1]);
}

TEST(SslHandshake, PeersThatDoNotSpeakTls) {
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"closes at once", ""},
      {"answers in plain HTTP", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"answers with an alert record", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
  };
  for (const auto& c : cases) {
    silent_server peer;
    if (!c.reply.empty()) boost::asio::write(peer.pair.server, boost::asio::buffer(c.reply));
    peer.pair.server.close();
    test_support::log_capture log;
    EXPECT_FALSE(peer.options.handshake(peer.pair.client_loop, peer.client, client_or_server::client, {}, {}, GENEROUS))
        << c.name;
    EXPECT_FALSE(peer.client.next_layer().is_open()) << c.name;
    EXPECT_TRUE(log.contains("SSL handshake failed, connection dropped: ")) << c.name;
  }
}

TEST(SslHandshakeConcurrency, DeadlineEndsAHandshakeWithASilentPeer) {
  for (const auto timeout : {std::chrono::milliseconds(200), std::chrono::milliseconds(0)}) {
    silent_server peer;
    test_support::log_capture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer.options.handshake(peer.pair.client_loop, peer.client, client_or_server::client, {}, {}, timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_FALSE(peer.client.next_layer().is_open());
    EXPECT_TRUE(log.contains("SSL handshake failed, connection dropped: " +
                             boost::system::error_code(boost::asio::error::operation_aborted).message()))
        << log.text();
    // Both handlers ran before the call returned: nothing is left to run.
    peer.pair.client_loop.restart();
    EXPECT_EQ(peer.pair.client_loop.poll(), 0u);
  }
}

TEST(SslHandshakeConcurrency, StopAbandonsTheHandshakeAndIsAskedNoMore) {
  silent_server peer;
  std::atomic<int> asked{0};
  const auto stop = [&] { return ++asked >= 3; };
  EXPECT_FALSE(peer.options.handshake(peer.pair.client_loop, peer.client, client_or_server::client, {}, {},
                                      std::chrono::milliseconds(60000), stop));
  EXPECT_EQ(asked.load(), 3);
  EXPECT_FALSE(peer.client.next_layer().is_open());
  peer.pair.client_loop.restart();
  EXPECT_EQ(peer.pair.client_loop.poll(), 0u);
}

TEST(SslHandshakeConcurrency, StoppedEventLoopIsRestarted) {
  const ssl_options_t server_options = options_with("self", ssl_verify_mode_t::verify_none);
  const ssl_options_t client_options =
      options_with("client", ssl_verify_mode_t::verify_user_certificates, {fingerprint_of("self")});
  tls_pair pair{client_options, server_options};
  pair.sockets.client_loop.stop();
  pair.sockets.server_loop.stop();
  const handshake_outcome result = pair.handshake(client_options, {}, server_options);
  EXPECT_TRUE(result.client) << result.log;
  EXPECT_TRUE(result.server) << result.log;
}

// Other threads may run the event loop the handshaking thread polls.
TEST(SslHandshakeConcurrency, EventLoopSharedWithOtherThreads) {
  const ssl_options_t server_options = options_with("self", ssl_verify_mode_t::verify_none);
  const ssl_options_t client_options =
      options_with("client", ssl_verify_mode_t::verify_user_certificates, {fingerprint_of("self")});
  for (int round = 0; round < 4; ++round) {
    tls_pair pair{client_options, server_options};
    auto work = boost::asio::make_work_guard(pair.sockets.client_loop);
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i) runners.emplace_back([&] { pair.sockets.client_loop.run(); });
    const handshake_outcome result = pair.handshake(client_options, {}, server_options);
    work.reset();
    pair.sockets.client_loop.stop();
    for (std::thread& runner : runners) runner.join();
    EXPECT_TRUE(result.client) << result.log;
    EXPECT_TRUE(result.server) << result.log;
  }
}
