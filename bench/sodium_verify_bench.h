// libsodium's Ed25519 verification of one signed 32-byte message: the anchor
// the ring signature benchmarks of several files are read against.
#pragma once

#include <sodium.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace bench_support {

inline void ed25519_verify_sodium(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  const unsigned char msg[32] = {1, 2, 3};
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
  for (auto _ : state) {
    int rc = crypto_sign_verify_detached(sig, msg, sizeof msg, pk);
    benchmark::DoNotOptimize(rc);
  }
}

}  // namespace bench_support
