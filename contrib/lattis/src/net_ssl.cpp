// The TLS options of an endpoint and the one context built from them.
#include "net/net_ssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "checked_mutex.h"
#include "log/escape_for_log.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.ssl"

namespace lattis {
namespace net_utils {

namespace {

// TLS 1.2 suites: forward secrecy and AEAD only. TLS 1.3 keeps the library's own.
constexpr const char TLS12_CIPHERS[] =
    "ECDHE-ECDSA-CHACHA20-POLY1305-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256";

[[noreturn]] void fail(const std::string& message) {
  MCERROR("net.ssl.state", message);
  throw std::runtime_error(message);
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Paths come from the command line: shown escaped, never as raw bytes.
std::string shown_path(const std::string& path) { return escape_for_log(path); }

void load_user_ca(boost::asio::ssl::context& ssl_context, const std::string& ca_file_path) {
  SSL_CTX* const ctx = ssl_context.native_handle();
  if (ctx && SSL_CTX_load_verify_locations(ctx, ca_file_path.c_str(), nullptr) == 1) return;
  boost::system::error_code error;
  if (ctx)
    error.assign(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
  else
    error = boost::asio::error::invalid_argument;
  throw boost::system::system_error(error, "Failed to load user CA file at " + shown_path(ca_file_path));
}

void install_generated_certificate(SSL_CTX* ctx) {
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  if (!create_rsa_ssl_certificate(pkey, cert)) fail("Failed to create certificate");
  if (SSL_CTX_use_certificate(ctx, cert) != 1) {
    X509_free(cert);
    EVP_PKEY_free(pkey);
    fail("Failed to use generated certificate");
  }
  const bool key_used = SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
  if (!key_used) MCERROR("net.ssl.state", "Failed to use generated RSA private key for RSA");
  // The context keeps references of its own.
  X509_free(cert);
  EVP_PKEY_free(pkey);
  if (!key_used) fail("Failed to use any generated certificate");
}

// Generated credentials a client context makes on first request. The context
// owns it through its extra data and frees it with itself.
class deferred_certificate {
 public:
  deferred_certificate() = default;
  deferred_certificate(const deferred_certificate&) = delete;
  deferred_certificate& operator=(const deferred_certificate&) = delete;
  ~deferred_certificate() {
    X509_free(m_cert);
    EVP_PKEY_free(m_pkey);
  }

  // Installs the credentials into `ssl`, generating them at the first call.
  bool install(SSL* ssl) {
    scoped_lock hold{m_lock};
    if (!m_pkey && !create_rsa_ssl_certificate(m_pkey, m_cert)) {
      MCERROR("net.ssl.state", "Failed to create certificate");
      return false;
    }
    if (SSL_use_certificate(ssl, m_cert) != 1 || SSL_use_PrivateKey(ssl, m_pkey) != 1) {
      MCERROR("net.ssl.state", "Failed to use generated certificate");
      return false;
    }
    return true;
  }

 private:
  checked_mutex m_lock;
  EVP_PKEY* m_pkey LATTIS_GUARDED_BY(m_lock) = nullptr;
  X509* m_cert LATTIS_GUARDED_BY(m_lock) = nullptr;
};

void free_deferred_certificate(void*, void* holder, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<deferred_certificate*>(holder);
}

int deferred_certificate_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_deferred_certificate);
  return index;
}

// Called before a handshake uses a certificate: for a client only when the
// server asked for one.
int install_deferred_certificate(SSL* ssl, void* holder) {
  if (SSL_get_certificate(ssl) && SSL_get_privatekey(ssl)) return 1;
  return static_cast<deferred_certificate*>(holder)->install(ssl) ? 1 : 0;
}

void defer_generated_certificate(SSL_CTX* ctx) {
  const int index = deferred_certificate_index();
  if (index < 0) fail("Failed to create certificate");
  auto holder = std::make_unique<deferred_certificate>();
  if (SSL_CTX_set_ex_data(ctx, index, holder.get()) != 1) fail("Failed to create certificate");
  SSL_CTX_set_cert_cb(ctx, install_deferred_certificate, holder.release());
}

}  // namespace

std::optional<ssl_support_t> parse_ssl_support(const std::string& text) {
  if (text == "disabled") return ssl_support_t::disabled;
  if (text == "enabled") return ssl_support_t::enabled;
  if (text == "autodetect") return ssl_support_t::autodetect;
  return std::nullopt;
}

ssl_options_t::ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path)
    : allowed_fingerprints(std::move(fingerprints)),
      ca_file_path(std::move(ca_path)),
      authentication{},
      support_mode(ssl_support_t::enabled),
      verify_mode(ssl_verify_mode_t::verify_user_certificates) {
  // std::vector<uint8_t> compares as unsigned bytes, a prefix first: the order
  // has_fingerprint's binary search relies on.
  std::sort(allowed_fingerprints.begin(), allowed_fingerprints.end());
}

bool ssl_options_t::is_strongly_verified(const std::string& host) const noexcept {
  return ends_with(host, ".onion") || ends_with(host, ".i2p") ||
         verify_mode == ssl_verify_mode_t::verify_user_certificates ||
         verify_mode == ssl_verify_mode_t::verify_user_ca;
}

boost::asio::ssl::context ssl_options_t::create_context() const { return make_context(generated_key::at_once); }

boost::asio::ssl::context ssl_options_t::create_client_context() const {
  return make_context(generated_key::when_asked);
}

boost::asio::ssl::context ssl_options_t::make_context(generated_key when) const {
  boost::asio::ssl::context ssl_context{boost::asio::ssl::context::sslv23};
  if (support_mode == ssl_support_t::disabled) return ssl_context;

  // Only TLS 1.2 and 1.3 remain.
  ssl_context.set_options(boost::asio::ssl::context::default_workarounds);
  ssl_context.set_options(boost::asio::ssl::context::no_sslv2);
  ssl_context.set_options(boost::asio::ssl::context::no_sslv3);
  ssl_context.set_options(boost::asio::ssl::context::no_tlsv1);
  ssl_context.set_options(boost::asio::ssl::context::no_tlsv1_1);

  SSL_CTX* const ctx = ssl_context.native_handle();
  if (!ctx) fail("Failed to get SSL context");
  SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS);

  // Never talk to a server that cannot renegotiate securely.
  SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
  // No session state survives a connection.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);

  switch (verify_mode) {
    case ssl_verify_mode_t::verify_system_ca:
      ssl_context.set_default_verify_paths();
      break;
    case ssl_verify_mode_t::verify_user_certificates:
      // Depth 0 leaves the file's own certificates and those its CAs issued
      // directly; the verify callback keeps only the former. Everything else
      // must match a fingerprint.
      ssl_context.set_verify_depth(0);
      if (!ca_file_path.empty()) load_user_ca(ssl_context, ca_file_path);
      break;
    case ssl_verify_mode_t::verify_user_ca:
      if (!ca_file_path.empty()) load_user_ca(ssl_context, ca_file_path);
      break;
    case ssl_verify_mode_t::verify_none:
      break;
  }

  const std::string& key_file = authentication.key_file;
  const std::string& certificate_file = authentication.certificate_file;
  if (key_file.empty() != certificate_file.empty())
    fail("private key and certificate must be either both given or both empty");
  const bool key_present = file_io::file_exists(key_file);
  const bool certificate_present = file_io::file_exists(certificate_file);
  if (key_present && !certificate_present)
    fail("private key is present, but certificate file '" + shown_path(certificate_file) + "' is missing");
  if (certificate_present && !key_present)
    fail("certificate is present, but private key file '" + shown_path(key_file) + "' is missing");

  // Configured paths are only ever read: two missing files end in the loading
  // error, never in generated files.
  if (!key_file.empty()) {
    authentication.use_ssl_certificate(ssl_context);
    return ssl_context;
  }
  if (when == generated_key::when_asked)
    defer_generated_certificate(ctx);
  else
    install_generated_certificate(ctx);
  return ssl_context;
}

void ssl_authentication_t::use_ssl_certificate(boost::asio::ssl::context& ssl_context) const {
  try {
    ssl_context.use_private_key_file(key_file, boost::asio::ssl::context::pem);
  } catch (const boost::system::system_error&) {
    MCERROR("net.ssl.state", "Failed to load private key file '" << shown_path(key_file) << "' into SSL context");
    throw;
  }
  ssl_context.use_certificate_chain_file(certificate_file);
  // The library drops a key that does not match the certificate loaded after
  // it and reports success; such a context would fail every handshake later
  // with no word of why.
  if (SSL_CTX_check_private_key(ssl_context.native_handle()) != 1)
    fail("private key file '" + shown_path(key_file) + "' does not match certificate file '" +
         shown_path(certificate_file) + "'");
}

}  // namespace net_utils
}  // namespace lattis
