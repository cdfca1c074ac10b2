// The RSA key that generated TLS credentials take in tests that are not about
// the generation: a 4096-bit key made once with the openssl command
// (tests/models/make_tls_fixtures.sh) and read once per program. A fresh key
// costs one to three seconds of CPU, paid by every test that starts a TLS
// server without credentials of its own (the RPC server's autodetect default).
// The certificate around it is still made for each context as the node makes
// it; only the key is shared.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "net/net_ssl.h"
#include "support/test_paths.h"

namespace test_support {

// A new reference to the committed key, or null when it cannot be read (the
// server start that asked then fails, naming the RSA key).
inline EVP_PKEY* stock_rsa_key() {
  static EVP_PKEY* const key = [] {
    const std::string path = test_data_dir() + "/net_ssl/stock_rsa.key";
    std::FILE* const file = std::fopen(path.c_str(), "r");
    if (!file) return static_cast<EVP_PKEY*>(nullptr);
    EVP_PKEY* const read = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return read;
  }();
  if (!key || EVP_PKEY_up_ref(key) != 1) return nullptr;
  return key;
}

// While one lives, generated TLS credentials take the stock key. Scopes nest;
// the last one to end restores the generation.
class stock_tls_key_scope {
 public:
  stock_tls_key_scope() {
    if (live_scopes()++ == 0) lattis::net_utils::set_rsa_key_source_for_tests(stock_rsa_key);
  }
  ~stock_tls_key_scope() {
    if (--live_scopes() == 0) lattis::net_utils::set_rsa_key_source_for_tests(nullptr);
  }
  stock_tls_key_scope(const stock_tls_key_scope&) = delete;
  stock_tls_key_scope& operator=(const stock_tls_key_scope&) = delete;

 private:
  static std::atomic<int>& live_scopes() {
    static std::atomic<int> count{0};
    return count;
  }
};

}  // namespace test_support
