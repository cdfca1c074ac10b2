// TLS options, the endpoint's context, generated credentials, the key files
// and the detection of TLS clients by their first bytes. Credentials are
// judged by the openssl command, fingerprints and a real ClientHello come
// from Python's ssl module (tests/models/tls_oracle.py).
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "file_io_utils.h"
#include "net/net_ssl.h"
#include "net_ssl_fixture.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"
#include "support/stock_tls_key.h"
#include "support/temp_dir.h"

using lattis::net_utils::is_ssl;
using lattis::net_utils::parse_ssl_support;
using lattis::net_utils::ssl_options_t;
using lattis::net_utils::ssl_support_t;
using lattis::net_utils::ssl_verify_mode_t;
using net_ssl_test::credential;

namespace {

// Gives a braced byte list a concrete type, so that it can be passed on or compared inside larger
// expressions.
std::vector<std::uint8_t> byte_vector(std::initializer_list<std::uint8_t> list) { return list; }

// Returns the permission bits of a path, following symbolic links. Failure gives ~0u, which no
// masked mode can equal because the mask leaves twelve bits at most, so a file that was not
// written fails a mode check instead of passing as mode 0.
unsigned file_mode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ~0u;
  // The mask drops the file type: a regular file with st_mode 0100400 comes back as 0400.
  return info.st_mode & 07777;
}

// The names of a context's TLS 1.2 suites (TLS 1.3 suites are the library's).
std::set<std::string> tls12_cipher_names(SSL_CTX* ctx) {
  // A set forgets the order of preference, so callers can check which suites are offered but not
  // their ranking.
  std::set<std::string> names;
  // The list belongs to the context and must not be freed here.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    // OpenSSL names its TLS 1.3 suites with a "TLS_" prefix, as in TLS_AES_256_GCM_SHA384, while
    // the older ones look like ECDHE-RSA-AES128-GCM-SHA256. Calling rfind with position 0 is a
    // pure prefix test.
    if (name.rfind("TLS_", 0) != 0) names.insert(name);
  }
  return names;
}

// The first flight of a client made from `ssl_context`, caught in memory.
std::vector<std::uint8_t> client_hello_of(boost::asio::ssl::context& ssl_context) {
  SSL* ssl = SSL_new(ssl_context.native_handle());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // From here the SSL object owns both BIOs, so the SSL_free below releases them too and they must
  // not be freed separately.
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  // The return value is ignored because the handshake cannot finish: the ClientHello goes into
  // `out`, then the empty `in` makes the call stop and ask for input.
  SSL_do_handshake(ssl);  // wants to read the server's answer
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the bytes have to be copied into the vector before
  // SSL_free destroys it.
  const long size = BIO_get_mem_data(out, &data);
  std::vector<std::uint8_t> hello(data, data + size);
  SSL_free(ssl);
  return hello;
}

}  // namespace

TEST(SslOptions, SupportTextsParseOnlyInTheirExactForm) {
  // The last row needs the explicit length 8 to carry its zero byte. Built from a plain literal,
  // the string would end before the zero and equal the accepted "enabled".
  const struct {
    std::string text;
    std::optional<ssl_support_t> expected;
  } cases[] = {
      {"disabled", ssl_support_t::disabled},
      {"enabled", ssl_support_t::enabled},
      {"autodetect", ssl_support_t::autodetect},
      {"Enabled", std::nullopt},
      {"ENABLED", std::nullopt},
      {" enabled", std::nullopt},
      {"enabled ", std::nullopt},
      {"auto", std::nullopt},
      {"", std::nullopt},
      {std::string("enabled\0", 8), std::nullopt},
  };
  // The quotes in the failure message make leading and trailing blanks visible.
  for (const auto& c : cases) EXPECT_EQ(parse_ssl_support(c.text), c.expected) << "'" << c.text << "'";
}

TEST(SslOptions, ConstructorSortsFingerprintsAndSetsDefaults) {
  // The four values are chosen to fix the order: bytes compare as unsigned, so 0xff comes last,
  // and {0x80} comes before {0x80, 0x01} because a prefix sorts ahead of its extension. With
  // signed bytes 0x80 would be the smallest value and would come before 0x00.
  const std::vector<std::uint8_t> high(32, 0xff), low(32, 0x00), middle = byte_vector({0x80, 0x01}), prefix = byte_vector({0x80});
  // The fingerprints are passed out of order on purpose; input that was already sorted would not
  // show that the constructor sorts.
  const ssl_options_t options{{high, middle, low, prefix}, "ca.pem"};
  EXPECT_EQ(options.allowed_fingerprints, (std::vector<std::vector<std::uint8_t>>{low, prefix, middle, high}));
  EXPECT_EQ(options.ca_file_path, "ca.pem");
  EXPECT_TRUE(options.authentication.key_file.empty());
  EXPECT_TRUE(options.authentication.certificate_file.empty());
  EXPECT_EQ(options.support_mode, ssl_support_t::enabled);
  EXPECT_EQ(options.verify_mode, ssl_verify_mode_t::verify_user_certificates);
}

TEST(SslOptions, StronglyVerifiedHostsAndModes) {
  using m = ssl_verify_mode_t;
  // Under verify_none and verify_system_ca the host name alone decides: it must end in ".onion" or
  // ".i2p", in lower case and with the dot, so "onion" and "abc.onion.example" fail while a bare
  // ".onion" passes. Under the two user modes the host does not matter, and even an empty one
  // counts as strongly verified.
  const struct {
    std::string host;
    ssl_verify_mode_t mode;
    bool expected;
  } cases[] = {
      {"abc.onion", m::verify_none, true},
      {"abc.onion", m::verify_system_ca, true},
      {"abc.i2p", m::verify_system_ca, true},
      {".onion", m::verify_none, true},
      {"ABC.ONION", m::verify_system_ca, false},
      {"abc.onion.example", m::verify_system_ca, false},
      {"onion", m::verify_none, false},
      {"node.test", m::verify_none, false},
      {"node.test", m::verify_system_ca, false},
      {"node.test", m::verify_user_certificates, true},
      {"node.test", m::verify_user_ca, true},
      {"", m::verify_user_ca, true},
      {"", m::verify_none, false},
  };
  for (const auto& c : cases) {
    ssl_options_t options{{}, {}};
    options.verify_mode = c.mode;
    EXPECT_EQ(options.is_strongly_verified(c.host), c.expected)
        << c.host << " in mode " << static_cast<int>(c.mode);
  }
}

TEST(SslContext, DisabledContextIsLeftPlain) {
  ssl_options_t options{{}, {}};
  options.support_mode = ssl_support_t::disabled;
  // An enabled context would throw on this path, so reaching the checks below already shows that
  // the credentials were ignored.
  options.authentication.key_file = "/nonexistent/key";  // not even looked at
  boost::asio::ssl::context ssl_context = options.create_context();
  SSL_CTX* ctx = ssl_context.native_handle();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(SSL_CTX_get0_certificate(ctx), nullptr);
  const uint64_t set = SSL_CTX_get_options(ctx);
  // These four flags are ones that the enabled context sets in the next test. Other flags are left
  // out of the mask because OpenSSL may turn some on by itself in a plain context.
  EXPECT_EQ(set & (SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE), 0u);
  // OpenSSL caches server sessions by default, so a mode other than OFF means the setting was not
  // touched.
  EXPECT_NE(SSL_CTX_get_session_cache_mode(ctx), static_cast<long>(SSL_SESS_CACHE_OFF));
}

TEST(SslContext, EnabledContextKeepsOnlyModernProtocolsAndForwardSecretSuites) {
  ssl_options_t options = net_ssl_test::options_with("self", ssl_verify_mode_t::verify_user_certificates);
  boost::asio::ssl::context ssl_context = options.create_context();
  SSL_CTX* ctx = ssl_context.native_handle();
  const uint64_t set = SSL_CTX_get_options(ctx);
  // Testing the flags one at a time lets a failure print the hexadecimal value of the one that is
  // absent.
  for (const uint64_t wanted : {SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TICKET,
                                SSL_OP_NO_RENEGOTIATION, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION,
                                SSL_OP_NO_COMPRESSION, SSL_OP_CIPHER_SERVER_PREFERENCE})
    EXPECT_EQ(set & wanted, wanted) << std::hex << wanted;
  // With this flag clear, a client refuses servers that do not support secure renegotiation.
  EXPECT_EQ(set & SSL_OP_LEGACY_SERVER_CONNECT, 0u);
  EXPECT_EQ(SSL_CTX_get_session_cache_mode(ctx), static_cast<long>(SSL_SESS_CACHE_OFF));
  // Depth 0 leaves no room for intermediate CA certificates between the peer's certificate and a
  // trusted one.
  EXPECT_EQ(SSL_CTX_get_verify_depth(ctx), 0);
  // Whole sets are compared, so an extra suite fails the test just as a lost one does. The six
  // names all combine an ECDHE key exchange, which gives forward secrecy, with an authenticated
  // cipher.
  EXPECT_EQ(tls12_cipher_names(ctx),
            (std::set<std::string>{"ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                   "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305",
                                   "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES128-GCM-SHA256"}));
  EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
}

// Credential paths that cannot work fail before anything is generated.
TEST(SslContext, CredentialPathErrors) {
  test_support::temp_dir dir;
  const std::string key = credential("self.key"), crt = credential("self.crt");
  const std::string absent_key = dir / "absent.key", absent_crt = dir / "absent.crt";
  // The first two rows give one path and leave the other empty; the last two give both paths but
  // only one existing file. The messages must name the missing file, not the one that was found.
  const struct {
    std::string key_file, certificate_file, message;
  } cases[] = {
      {key, "", "private key and certificate must be either both given or both empty"},
      {"", crt, "private key and certificate must be either both given or both empty"},
      {key, absent_crt, "private key is present, but certificate file '" + absent_crt + "' is missing"},
      {absent_key, crt, "certificate is present, but private key file '" + absent_key + "' is missing"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps a message logged by an earlier row from satisfying a
    // later one.
    test_support::log_capture log;
    ssl_options_t options{{}, {}};
    options.authentication = {c.key_file, c.certificate_file};
    try {
      options.create_context();
      ADD_FAILURE() << "accepted " << c.key_file << " and " << c.certificate_file;
    } catch (const std::runtime_error& e) {
      // boost::system::system_error is also a std::runtime_error and would be caught here, but the
      // text must match exactly, so an error from a later loading step cannot pass for the path
      // check.
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_FALSE(log.contains("Generating SSL certificate"));
  }
}

TEST(SslContext, MissingOrBrokenCredentialFilesAreNeverReplaced) {
  test_support::temp_dir dir;
  {
    test_support::log_capture log;
    ssl_options_t options{{}, {}};
    // Both files are absent, so neither of the "one is missing" messages applies and the failure
    // comes from loading the key. Only two empty paths ask for generated credentials; a mistyped
    // pair must not silently give the endpoint a new identity.
    options.authentication = {dir / "absent.key", dir / "absent.crt"};
    EXPECT_THROW(options.create_context(), boost::system::system_error);
    EXPECT_TRUE(log.contains("Failed to load private key file '" + (dir / "absent.key") + "' into SSL context"));
    EXPECT_FALSE(log.contains("Generating SSL certificate"));
    EXPECT_FALSE(lattis::file_io::file_exists(dir / "absent.key"));
  }
  {
    // A valid key beside a file that is no certificate: the chain load fails.
    test_support::write_file(dir / "broken.crt", "not a certificate\n");
    ssl_options_t options{{}, {}};
    options.authentication = {credential("self.key"), dir / "broken.crt"};
    EXPECT_THROW(options.create_context(), boost::system::system_error);
  }
  {
    // A key that belongs to another certificate.
    test_support::log_capture log;
    ssl_options_t options{{}, {}};
    // Each file is valid and loads on its own, so only comparing the key with the certificate can
    // reveal the mismatch. EXPECT_THROW accepts derived exceptions as well, which is why the log
    // line is checked to pin down the cause.
    options.authentication = {credential("client.key"), credential("self.crt")};
    EXPECT_THROW(options.create_context(), std::runtime_error);
    EXPECT_TRUE(log.contains("private key file '" + credential("client.key") + "' does not match certificate file '" +
                             credential("self.crt") + "'"));
  }
}

TEST(SslContext, UserCaFileIsLoadedOrNamedInTheError) {
  // Both modes that rely on user-supplied trust must read the CA file, and each is tried with a
  // readable file and with an absent one.
  for (const ssl_verify_mode_t mode : {ssl_verify_mode_t::verify_user_certificates, ssl_verify_mode_t::verify_user_ca}) {
    EXPECT_NO_THROW(net_ssl_test::options_with("self", mode, {}, credential("ca.crt")).create_context());
    const std::string absent = "/nonexistent/ca.crt";
    try {
      net_ssl_test::options_with("self", mode, {}, absent).create_context();
      ADD_FAILURE() << "a missing CA file was accepted";
    } catch (const boost::system::system_error& e) {
      // The exception appends the system's error text to the message, so the test searches for the
      // expected part instead of comparing the whole string.
      EXPECT_NE(std::string(e.what()).find("Failed to load user CA file at " + absent), std::string::npos) << e.what();
      EXPECT_NE(e.code().value(), 0);
    }
  }
  // Under the other rules the CA file is not read at all.
  EXPECT_NO_THROW(net_ssl_test::options_with("self", ssl_verify_mode_t::verify_none, {}, "/nonexistent/ca.crt")
                      .create_context());
}

// The context's own generated credentials, stored and then read by the openssl command.
TEST(SslCredentials, GeneratedCertificateIsSelfSignedRsaValidFor182Days) {
  test_support::temp_dir dir;
  test_support::log_capture log;
  const ssl_options_t options{{}, {}};
  // Taken before the contexts are made, as the lower bound for the certificate's start of
  // validity.
  const std::time_t before = std::time(nullptr);
  // Two contexts come from the same options object, so the comparison of key files further down
  // would expose a key that was cached in the options.
  boost::asio::ssl::context first = options.create_context();
  boost::asio::ssl::context second = options.create_context();
  EXPECT_TRUE(log.contains("Generating SSL certificate"));
  // store_ssl_keys returns an error code that converts to true on failure, so ASSERT_FALSE means
  // success here and in the tests below. The name passed in is a stem to which ".key" and ".crt"
  // are added.
  ASSERT_FALSE(lattis::net_utils::store_ssl_keys(first, dir / "first"));
  ASSERT_FALSE(lattis::net_utils::store_ssl_keys(second, dir / "second"));

  const auto info = net_ssl_test::oracle_certinfo(dir / "first.crt", dir / "first.key");
  EXPECT_EQ(info.at("key_type"), "RSA");
  EXPECT_EQ(info.at("key_bits"), "4096");
  EXPECT_EQ(info.at("exponent"), "65537");
  EXPECT_EQ(info.at("serial"), "01");
  EXPECT_EQ(info.at("subject"), "");
  EXPECT_EQ(info.at("issuer"), "");
  EXPECT_EQ(info.at("signature"), "sha256WithRSAEncryption");
  EXPECT_EQ(info.at("key_matches"), "yes");
  // The oracle reports times in epoch seconds. The start must lie between the two clock readings
  // with a second to spare on either side, and the span must be 182 * 86400 = 15724800 seconds,
  // give or take one.
  const long not_before = std::stol(info.at("not_before")), not_after = std::stol(info.at("not_after"));
  EXPECT_GE(not_before, before - 1);
  EXPECT_LE(not_before, std::time(nullptr) + 1);
  EXPECT_NEAR(not_after - not_before, 182 * 86400, 1);

  // Each context generates its own key.
  EXPECT_NE(test_support::read_file(dir / "first.key"), test_support::read_file(dir / "second.key"));
  // The private key reaches its file, never the log.
  const std::string key_pem = test_support::read_file(dir / "first.key");
  EXPECT_NE(key_pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_FALSE(log.contains("PRIVATE KEY"));
  // Offset 40 lies beyond the header line, which takes 28 characters with its newline when it
  // reads BEGIN PRIVATE KEY. The sample is therefore key data, which would be noticed in the log
  // even without the header.
  EXPECT_FALSE(log.contains(key_pem.substr(40, 64)));
}

// Test programs hand the generator a committed key: the credentials are made
// around it as around a fresh one, and a source without a key fails the
// context with its reason instead of crashing it.
TEST(SslCredentials, KeyFromTheTestsSourceIsWrappedLikeAGeneratedOne) {
  test_support::temp_dir dir;
  {
    // The enclosing block ends the life of `stock` before the null source is installed below, so
    // the two do not overlap.
    test_support::stock_tls_key_scope stock;
    boost::asio::ssl::context ssl_context = ssl_options_t{{}, {}}.create_context();
    EVP_PKEY* const expected = test_support::stock_rsa_key();
    ASSERT_NE(expected, nullptr);
    // EVP_PKEY_eq returns 1 only for equal keys; 0 and negative results mean a difference or a
    // failed comparison. The context's key is borrowed and not freed, whereas `expected` is
    // released by the test.
    EXPECT_EQ(EVP_PKEY_eq(SSL_CTX_get0_privatekey(ssl_context.native_handle()), expected), 1);
    EVP_PKEY_free(expected);
    ASSERT_FALSE(lattis::net_utils::store_ssl_keys(ssl_context, dir / "stock"));
  }
  const auto info = net_ssl_test::oracle_certinfo(dir / "stock.crt", dir / "stock.key");
  EXPECT_EQ(info.at("key_bits"), "4096");
  EXPECT_EQ(info.at("serial"), "01");
  EXPECT_EQ(info.at("key_matches"), "yes");

  // The explicit return type is needed, since the lambda would otherwise return std::nullptr_t and
  // not EVP_PKEY*.
  lattis::net_utils::set_rsa_key_source_for_tests([]() -> EVP_PKEY* { return nullptr; });
  test_support::log_capture log;
  EXPECT_THROW(ssl_options_t({}, {}).create_context(), std::runtime_error);
  // The source is set through a free function and would stay in force for later tests, so it has
  // to be cleared. EXPECT_THROW does not leave the test on failure, which guarantees that this
  // line is reached.
  lattis::net_utils::set_rsa_key_source_for_tests(nullptr);
  EXPECT_TRUE(log.contains("Error getting RSA private key")) << log.text();
}

TEST(SslCredentials, EllipticCurveGenerator) {
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  // On success the caller owns both the key and the certificate.
  ASSERT_TRUE(lattis::net_utils::create_ec_ssl_certificate(pkey, cert, NID_X9_62_prime256v1));
  // Carried into a plain context so that the key files show what was made.
  boost::asio::ssl::context ssl_context{boost::asio::ssl::context::sslv23};
  // The context takes its own references in these two calls, so the frees that follow do not
  // invalidate what it holds.
  ASSERT_EQ(SSL_CTX_use_certificate(ssl_context.native_handle(), cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ssl_context.native_handle(), pkey), 1);
  X509_free(cert);
  EVP_PKEY_free(pkey);
  test_support::temp_dir dir;
  ASSERT_FALSE(lattis::net_utils::store_ssl_keys(ssl_context, dir / "ec"));
  const auto info = net_ssl_test::oracle_certinfo(dir / "ec.crt", dir / "ec.key");
  EXPECT_EQ(info.at("key_type"), "EC");
  EXPECT_EQ(info.at("curve"), "prime256v1");
  EXPECT_EQ(info.at("serial"), "01");
  EXPECT_EQ(info.at("signature"), "ecdsa-with-SHA256");
  EXPECT_EQ(info.at("key_matches"), "yes");

  test_support::log_capture log;
  // Both variables still hold the addresses freed above, so finding them null afterwards proves
  // that a failing call resets its outputs.
  EXPECT_FALSE(lattis::net_utils::create_ec_ssl_certificate(pkey, cert, NID_undef));
  EXPECT_EQ(pkey, nullptr);
  EXPECT_EQ(cert, nullptr);
  // NID_undef is 0, which is the number shown in the message.
  EXPECT_TRUE(log.contains("Error getting EC group 0")) << log.text();
}

TEST(SslKeyFiles, WrittenOwnerReadOnlyAndReadBackByOpenssl) {
  test_support::temp_dir dir;
  // A loose umask must not widen the key file's permissions.
  const mode_t old_umask = ::umask(0);
  boost::asio::ssl::context ssl_context =
      net_ssl_test::options_with("node", ssl_verify_mode_t::verify_none).create_context();
  // The result is kept and asserted only after the umask is restored. The umask applies to the
  // whole process, and an assertion that returned early would leave it at 0 for later tests.
  const boost::system::error_code stored = lattis::net_utils::store_ssl_keys(ssl_context, dir / "rpc_ssl");
  ::umask(old_umask);
  ASSERT_FALSE(stored) << stored.message();
  // With a umask of 0 no bits are stripped, so these modes are exactly what the storing code asks
  // for: the key readable by its owner only, the certificate readable by everyone.
  EXPECT_EQ(file_mode(dir / "rpc_ssl.key"), 0400u);
  EXPECT_EQ(file_mode(dir / "rpc_ssl.crt"), 0444u);
  const auto info = net_ssl_test::oracle_certinfo(dir / "rpc_ssl.crt", dir / "rpc_ssl.key");
  EXPECT_EQ(info.at("key_matches"), "yes");
  EXPECT_EQ(info.at("subject"), "CN=node.test");
  // Equal fingerprints show that the certificate was written out unchanged.
  EXPECT_EQ(net_ssl_test::oracle_fingerprint(dir / "rpc_ssl.crt"),
            net_ssl_test::oracle_fingerprint(credential("node.crt")));

  // The stored pair serves as configured credentials again.
  ssl_options_t reloaded{{}, {}};
  reloaded.authentication = {dir / "rpc_ssl.key", dir / "rpc_ssl.crt"};
  EXPECT_NO_THROW(reloaded.create_context());

  // A second store may not overwrite the read-only key (file permissions bind
  // every user but the superuser).
  if (::geteuid() != 0) {
    const std::string key_before = test_support::read_file(dir / "rpc_ssl.key");
    test_support::log_capture log;
    EXPECT_TRUE(lattis::net_utils::store_ssl_keys(ssl_context, dir / "rpc_ssl"));
    EXPECT_TRUE(log.contains("Permission denied to overwrite SSL private key file: '" + (dir / "rpc_ssl.key") + "'"));
    // A refused store must leave the old key intact, neither truncated nor partly rewritten.
    EXPECT_EQ(test_support::read_file(dir / "rpc_ssl.key"), key_before);
  }
}

TEST(SslKeyFiles, Failures) {
  test_support::temp_dir dir;
  boost::asio::ssl::context with_keys =
      net_ssl_test::options_with("self", ssl_verify_mode_t::verify_none).create_context();
  {
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    EXPECT_EQ(lattis::net_utils::store_ssl_keys(with_keys, ""), boost::asio::error::invalid_argument);
    EXPECT_TRUE(log.contains("Need filename"));
  }
  {
    boost::asio::ssl::context without_keys{boost::asio::ssl::context::sslv23};
    // A context without credentials is rejected before a key file is created.
    EXPECT_EQ(lattis::net_utils::store_ssl_keys(without_keys, dir / "none"), boost::asio::error::invalid_argument);
    EXPECT_FALSE(lattis::file_io::file_exists(dir / "none.key"));
  }
  {
    test_support::log_capture log;
    // The parent directory does not exist, and the system's own error must reach the caller
    // instead of a general one.
    const boost::system::error_code error = lattis::net_utils::store_ssl_keys(with_keys, dir / "absent/rpc");
    EXPECT_EQ(error, boost::system::errc::no_such_file_or_directory);
    EXPECT_TRUE(log.contains("Could not open SSL private key file for writing: '" + (dir / "absent/rpc.key") + "'"));
  }
  {
    // Something that is there and cannot be written over, even by the superuser.
    ASSERT_EQ(::mkdir((dir / "taken.key").c_str(), 0700), 0);
    test_support::log_capture log;
    // A directory occupies the key file's name, and opening a directory for writing fails for root
    // too, so this case needs no check of the user id.
    EXPECT_TRUE(lattis::net_utils::store_ssl_keys(with_keys, dir / "taken"));
    EXPECT_TRUE(log.contains("Permission denied to overwrite SSL private key file: '" + (dir / "taken.key") + "'"));
    // The key is written first and its failure ends the store, so no certificate is left behind
    // without its key.
    EXPECT_FALSE(lattis::file_io::file_exists(dir / "taken.crt"));
  }
}

TEST(SslDetection, FirstBytesOfAClient) {
  boost::asio::ssl::context ours =
      net_ssl_test::options_with("client", ssl_verify_mode_t::verify_none).create_context();
  const std::vector<std::uint8_t> openssl_hello = client_hello_of(ours);
  const std::vector<std::uint8_t> python_hello =
      test_support::from_hex(test_support::run_python_script("tls_oracle.py", {"clienthello", "node.test"}).at(0));
  const std::string http = "GET /get_info HTTP/1.1\r\nHost: node.test\r\n\r\n";
  // Takes the vector by value, so each variant differs from `smallest` in one byte and the
  // original stays intact. at() throws on a bad index instead of writing out of bounds.
  const auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
  };
  // Nine bytes are enough to decide: 22 is a handshake record, 3 1 the version, 0 200 the record
  // length, 1 a ClientHello and 0 0 196 its length. The lengths agree because the record also
  // holds the 4-byte handshake header: 196 + 4 = 200. The body itself need not have arrived.
  const std::vector<std::uint8_t> smallest = byte_vector({22, 3, 1, 0, 200, 1, 0, 0, 196});
  // Most rows change one byte of `smallest`. Setting byte 6 to 1 makes the handshake length 65536
  // + 196 = 65732, more than a two-byte record length can express, and record lengths of 201 and
  // 199 no longer equal 196 + 4.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    bool expected;
  } cases[] = {
      {"smallest hello", smallest, true},
      {"minor version not looked at", with(smallest, 2, 0), true},
      {"minor version 4", with(smallest, 2, 4), true},
      {"eight bytes", std::vector<std::uint8_t>(smallest.begin(), smallest.end() - 1), false},
      {"nothing", {}, false},
      {"handshake longer than 64 KiB", with(smallest, 6, 1), false},
      {"application data record", with(smallest, 0, 23), false},
      {"alert record", with(smallest, 0, 21), false},
      {"major version 2", with(smallest, 1, 2), false},
      {"server hello", with(smallest, 5, 2), false},
      {"record one byte longer", with(smallest, 4, 201), false},
      {"record one byte shorter", with(smallest, 4, 199), false},
      {"hello from OpenSSL", openssl_hello, true},
      {"hello from Python", python_hello, true},
      {"hello cut to eight bytes", std::vector<std::uint8_t>(python_hello.begin(), python_hello.begin() + 8), false},
      {"plain HTTP", std::vector<std::uint8_t>(http.begin(), http.end()), false},
      {"peer packet signature", byte_vector({0x01, 0x21, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10}), false},
  };
  // For the empty row data() may be null, so the size has to be checked before a byte is read.
  for (const auto& c : cases) EXPECT_EQ(is_ssl(c.data.data(), c.data.size()), c.expected) << c.name;
}

TEST(SslDetection, DebugLineShowsTheFirstNineBytes) {
  test_support::log_capture log;
  // Two bytes more than the detection needs: 77 and 88 must not show up in the log line.
  const std::vector<std::uint8_t> data = byte_vector({22, 3, 1, 0, 200, 1, 0, 0, 196, 77, 88});
  EXPECT_TRUE(is_ssl(data.data(), data.size()));
  // The count is the full buffer size, 11, although nine bytes are printed. The newline straight
  // after 196 proves that the list stops there.
  EXPECT_TRUE(log.contains("SSL detection buffer, 11 bytes: 22 3 1 0 200 1 0 0 196\n")) << log.text();
}
