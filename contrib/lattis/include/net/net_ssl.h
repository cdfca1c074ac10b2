// What is done with the TLS settings of one network endpoint
// (net/ssl_options.h): the shared context an endpoint builds once, the
// preparation and verification of each TLS stream, a blocking handshake with
// a deadline, the test that tells a TLS client from a plain one by its first
// bytes, and the writing of a context's key and certificate to files.
#pragma once

#include <openssl/ossl_typ.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>

#include "net/ssl_options.h"

namespace lattis {
namespace net_utils {

using ssl_stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
// A TLS stream over a socket that its owner keeps: a connection makes one
// only once it uses TLS.
using ssl_stream_over_socket = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

// A new 4096-bit RSA key and a self-signed certificate (serial 1, empty names,
// valid for 182 days from now, signed with SHA-256). On true the caller owns
// both and frees them with EVP_PKEY_free and X509_free.
bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert);
// The same with an elliptic-curve key on the curve whose OpenSSL identifier is `curve`.
bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int curve);

// Test seam: while set, the RSA credentials above take their key from `source`
// (a new reference the caller owns, or null for a failure) instead of making
// one: a test program that starts TLS endpoints need not pay seconds of CPU for
// each. nullptr restores the generation.
using rsa_key_source_for_tests = EVP_PKEY* (*)();
void set_rsa_key_source_for_tests(rsa_key_source_for_tests source);

// Whether the first bytes a server received start a TLS ClientHello that fits in
// one record.
bool is_ssl(const unsigned char* data, std::size_t length);

// Writes the context's key to `base_path` + ".key" (mode 0400) and its
// certificate to `base_path` + ".crt" (mode 0444), both PEM.
boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const std::string& base_path);

}  // namespace net_utils
}  // namespace lattis
