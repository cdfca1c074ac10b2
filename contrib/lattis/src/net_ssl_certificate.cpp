// Self-signed credentials for an endpoint that wants TLS but was given no key
// and certificate: a fresh key and a certificate with empty names, serial 1,
// valid for 182 days. Peers pin such a certificate by its fingerprint, so
// nothing in it needs to name anyone.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>

#include "log/misc_log_ex.h"
#include "net/net_ssl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.ssl"

namespace lattis {
namespace net_utils {

namespace {

constexpr int RSA_KEY_BITS = 4096;
constexpr unsigned long RSA_PUBLIC_EXPONENT = 65537;
// 182 * 24 * 3600 = 15724800, counted from the moment the certificate is made.
constexpr long CERTIFICATE_VALIDITY_SECONDS = 15724800;  // 182 days

struct pkey_ctx_deleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using pkey_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_deleter>;

struct bignum_deleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

struct ec_group_deleter {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};

// Null selects real key generation. It is atomic because a test may set it while another thread is
// creating a certificate.
std::atomic<rsa_key_source_for_tests> g_rsa_key_source{nullptr};

bool generate_rsa_key(EVP_PKEY*& pkey) {
  // Loaded once into a local, so the pointer that is tested is the one called even if the setter
  // runs in between.
  if (const rsa_key_source_for_tests source = g_rsa_key_source.load()) {
    // The returned key passes to the caller, who frees it like a generated one, so the source must
    // give up a reference on each call.
    pkey = source();
    if (!pkey) MCERROR("net.ssl.state", "Error getting RSA private key");
    return pkey != nullptr;
  }
  pkey_ctx_ptr ctx{EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr)};
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) {
    MCERROR("net.ssl.state", "Error allocating RSA private key");
    return false;
  }
  // The key context takes a copy of the exponent (set1), so this one is still freed here on every
  // return path.
  std::unique_ptr<BIGNUM, bignum_deleter> exponent{BN_new()};
  if (!exponent || BN_set_word(exponent.get(), RSA_PUBLIC_EXPONENT) != 1) {
    MCERROR("net.ssl.state", "Error allocating exponent");
    return false;
  }
  // These setters can report failure as zero or a negative number, hence the test for <= 0. They
  // must run between keygen_init and keygen. `pkey` has to be null on entry, since keygen would
  // otherwise write into the key it points to.
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), RSA_KEY_BITS) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &pkey) != 1) {
    MCERROR("net.ssl.state", "Error generating RSA private key");
    return false;
  }
  return true;
}

// `curve` is an OpenSSL NID. One the library does not know ends at the group lookup, before a key
// context exists.
bool generate_ec_key(EVP_PKEY*& pkey, int curve) {
  {
    // The group is only made to be checked; the key generation below names the
    // curve itself.
    std::unique_ptr<EC_GROUP, ec_group_deleter> group{EC_GROUP_new_by_curve_name(curve)};
    if (!group) {
      MCERROR("net.ssl.state", "Error getting EC group " << curve);
      return false;
    }
    EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
    EC_GROUP_set_point_conversion_form(group.get(), POINT_CONVERSION_UNCOMPRESSED);
    if (EC_GROUP_check(group.get(), nullptr) != 1) {
      const char* reason = ERR_reason_error_string(ERR_get_error());
      // The library returns null for a code it has no text for, and streaming a null char pointer
      // is undefined.
      MCERROR("net.ssl.state", "Group failed check: " << (reason ? reason : ""));
      return false;
    }
  }
  pkey_ctx_ptr ctx{EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr)};
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) {
    MCERROR("net.ssl.state", "Error allocating EC private key");
    return false;
  }
  // With the named-curve encoding the certificate carries the curve's identifier instead of its
  // full parameters.
  if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), curve) <= 0 ||
      EVP_PKEY_CTX_set_ec_param_enc(ctx.get(), OPENSSL_EC_NAMED_CURVE) <= 0) {
    MCERROR("net.ssl.state", "Error setting EC group");
    return false;
  }
  if (EVP_PKEY_keygen(ctx.get(), &pkey) != 1) {
    MCERROR("net.ssl.state", "Error generating EC private key");
    return false;
  }
  return true;
}

// Wraps `pkey` in a self-signed certificate. Frees `pkey` on failure.
bool make_self_signed(EVP_PKEY*& pkey, X509*& cert) {
  cert = X509_new();
  if (!cert) {
    MCERROR("net.ssl.state", "Failed to create new X509 certificate");
    EVP_PKEY_free(pkey);
    pkey = nullptr;
    return false;
  }
  // Always returns false, so a failing step can return its result directly. Both references are
  // nulled, leaving the caller nothing to free twice.
  const auto give_up = [&](const char* message) {
    MCERROR("net.ssl.state", message);
    X509_free(cert);
    cert = nullptr;
    EVP_PKEY_free(pkey);
    pkey = nullptr;
    return false;
  };
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), CERTIFICATE_VALIDITY_SECONDS);
  // The certificate takes its own reference to the key, so on success the caller still has to free
  // both.
  if (X509_set_pubkey(cert, pkey) != 1) return give_up("Error setting pubkey on certificate");
  // No name entries: subject and issuer are both the empty name.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // Signing comes last because the signature covers every field set above. The result is the
  // signature's size, 512 bytes for a 4096-bit RSA key, and 0 means failure.
  if (X509_sign(cert, pkey, EVP_sha256()) == 0) return give_up("Error signing certificate");
  return true;
}

}  // namespace

// Affects only later RSA generations; null restores the real one.
void set_rsa_key_source_for_tests(rsa_key_source_for_tests source) { g_rsa_key_source = source; }

// On true the caller owns both objects; on false both are null. deferred_certificate::install
// relies on this: a null key makes its next call try again.
bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert) {
  MINFO("Generating SSL certificate");
  // Earlier values are overwritten without being freed, so the arguments must not hold the last
  // pointer to anything.
  pkey = nullptr;
  cert = nullptr;
  if (!generate_rsa_key(pkey)) return false;
  return make_self_signed(pkey, cert);
}

// Same ownership contract as the RSA variant, but the test key source is not consulted.
bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int curve) {
  MINFO("Generating SSL certificate");
  pkey = nullptr;
  cert = nullptr;
  if (!generate_ec_key(pkey, curve)) return false;
  return make_self_signed(pkey, cert);
}

}  // namespace net_utils
}  // namespace lattis
