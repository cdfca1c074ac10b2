// The TLS settings of one network endpoint: whether it speaks TLS, how it
// judges its peers, and its own credentials. Apart from what is done with
// them (net/net_ssl.h), so that the settings can be held, read and passed
// along without Asio's TLS and socket headers; the operations name Asio's
// types by declaration only, and the files that call them include net_ssl.h.
//
// Peers are judged by one of four rules (ssl_verify_mode_t). Under the
// fingerprint rule the peer's own certificate must hash (SHA-256 of its DER
// form) to one of `allowed_fingerprints`, or be itself in the user CA file; the
// fingerprints are kept sorted so that a lookup is one binary search.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/asio_declared.h"
#include "span.h"

namespace lattis {
namespace net_utils {

enum class ssl_support_t : std::uint8_t {
  disabled = 0,    // plain TCP
  enabled = 1,     // TLS on every connection; unverified peers are refused
  autodetect = 2,  // servers take plain and TLS clients; unverified peers only warn
};

enum class ssl_verify_mode_t : std::uint8_t {
  verify_none = 0,               // no peer verification
  verify_system_ca = 1,          // the system's CA store, plus the expected host name when given
  verify_user_certificates = 2,  // an allowed fingerprint, or a certificate itself in the CA file
  verify_user_ca = 3,            // a chain that leads to the user CA file
};

// "disabled", "enabled" or "autodetect" exactly; anything else gives no value.
std::optional<ssl_support_t> parse_ssl_support(const std::string& text);

// The endpoint's own credentials: two PEM files, or both empty to have a key and
// a self-signed certificate generated for the context.
struct ssl_authentication_t {
  std::string key_file;
  std::string certificate_file;

  // Loads both files into `ssl_context`; throws boost::system::system_error
  // naming the failing load.
  void use_ssl_certificate(boost::asio::ssl::context& ssl_context) const;
};

struct ssl_options_t {
  // SHA-256 digests of allowed peer certificates (DER), sorted ascending.
  std::vector<std::vector<std::uint8_t>> allowed_fingerprints;
  std::string ca_file_path;  // empty: no user CA file
  ssl_authentication_t authentication;
  ssl_support_t support_mode;
  ssl_verify_mode_t verify_mode;

  // Enabled, fingerprint rule, credentials to be generated.
  ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path);

  // True for Tor and I2P hosts (the transport authenticates them) and under the
  // two rules that pin the peer to the user's own certificates.
  bool is_strongly_verified(const std::string& host) const noexcept;

  // The one context every TLS stream of the endpoint shares. Throws
  // std::runtime_error (logged first) or boost::system::system_error.
  boost::asio::ssl::context create_context() const;
  // The same for an endpoint that only ever makes client handshakes: a key
  // and certificate to be generated are made when a server first asks for a
  // client certificate, once for the context, instead of at once (a 4096-bit
  // key takes seconds, and most servers never ask).
  boost::asio::ssl::context create_client_context() const;

  // Prepares `stream` (an ssl_stream or ssl_stream_over_socket) for one
  // handshake: no-delay, server name, peer verification. These options and
  // `host` must outlive the handshake: the stream's verify callback refers to
  // both.
  template <typename Stream>
  void configure(Stream& stream, typename Stream::handshake_type type, const std::string& host = {}) const;

  // Whether the peer certificate of `ctx` has one of the allowed fingerprints.
  bool has_fingerprint(boost::asio::ssl::verify_context& ctx) const;

  // Runs one handshake on the calling thread, polling `io_context`, within
  // `timeout`; `stop` (when given) is asked about every 30 ms and abandons the
  // handshake when it answers true. `initial_bytes` were already read from the
  // peer and are fed to the TLS engine first. On failure the socket is shut
  // down and closed.
  template <typename Stream>
  bool handshake(boost::asio::io_context& io_context, Stream& stream, typename Stream::handshake_type type,
                 lattis::span<const std::uint8_t> initial_bytes, const std::string& host,
                 std::chrono::milliseconds timeout, const std::function<bool()>& stop = {}) const;

 private:
  enum class generated_key { at_once, when_asked };
  boost::asio::ssl::context make_context(generated_key when) const;
};

}  // namespace net_utils
}  // namespace lattis
