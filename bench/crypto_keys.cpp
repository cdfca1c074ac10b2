// Key derivation, key images, signature checks and ring-signature checks, beside
// libsodium's Ed25519 signature check (the same curve, one double-scalar product per
// check) as the anchor.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "crypto/crypto.h"

// The directive reaches only this file's names: its program compiles it together
// with the other files of its area.
namespace crypto_keys_bench {
namespace {

using namespace crypto;

hash message() {
  hash h;
  std::memset(h.data, 0x42, sizeof h.data);
  return h;
}

void BM_generate_key_derivation(benchmark::State& state) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  key_derivation derivation;
  for (auto _ : state) {
    benchmark::DoNotOptimize(generate_key_derivation(pub, sec, derivation));
    benchmark::DoNotOptimize(derivation);
  }
}
BENCHMARK(BM_generate_key_derivation);

void BM_derive_public_key(benchmark::State& state) {
  public_key pub, out;
  secret_key sec;
  generate_keys(pub, sec);
  key_derivation derivation;
  generate_key_derivation(pub, sec, derivation);
  for (auto _ : state) {
    benchmark::DoNotOptimize(derive_public_key(derivation, 7, pub, out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_derive_public_key);

void BM_generate_key_image(benchmark::State& state) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  key_image image;
  for (auto _ : state) {
    generate_key_image(pub, sec, image);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_generate_key_image);

void BM_check_signature(benchmark::State& state) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  signature sig;
  const hash h = message();
  generate_signature(h, pub, sec, sig);
  for (auto _ : state) benchmark::DoNotOptimize(check_signature(h, pub, sig));
}
BENCHMARK(BM_check_signature);

void BM_sodium_sign_verify_detached(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_keypair(pk, sk);
  const hash h = message();
  crypto_sign_detached(sig, nullptr, h.data, sizeof h.data, sk);
  for (auto _ : state) benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, h.data, sizeof h.data, pk));
}
BENCHMARK(BM_sodium_sign_verify_detached);

void BM_check_tx_proof_v2(benchmark::State& state) {
  public_key R, A, D;
  secret_key r, a;
  generate_keys(R, r);
  generate_keys(A, a);
  ge_p3 A_point;
  ge_frombytes_vartime(&A_point, A.data);
  ge_p2 product;
  ge_scalarmult(&product, r.data, &A_point);
  ge_tobytes(D.data, &product);
  signature sig;
  const hash h = message();
  generate_tx_proof(h, R, A, std::nullopt, D, r, sig);
  for (auto _ : state) benchmark::DoNotOptimize(check_tx_proof(h, R, A, std::nullopt, D, sig, 2));
}
BENCHMARK(BM_check_tx_proof_v2);

// A ring of n fresh keys whose first member signs.
struct bench_ring {
  explicit bench_ring(std::size_t n) : keys(n), secrets(n), sig(n), h(message()) {
    for (std::size_t i = 0; i < n; ++i) generate_keys(keys[i], secrets[i]);
    for (const public_key& k : keys) pointers.push_back(&k);
    generate_key_image(keys[0], secrets[0], image);
  }
  void sign() { generate_ring_signature(h, image, pointers.data(), keys.size(), secrets[0], 0, sig.data()); }
  std::vector<public_key> keys;
  std::vector<secret_key> secrets;
  std::vector<const public_key*> pointers;
  key_image image;
  std::vector<signature> sig;
  hash h;
};

// One ring-signature check per iteration; the ring size is the argument. The anchor
// for a ring of n is n libsodium signature checks (each member costs about two
// double-scalar products and one hash to point here).
void BM_check_ring_signature(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  bench_ring r(n);
  r.sign();
  for (auto _ : state)
    benchmark::DoNotOptimize(check_ring_signature(r.h, r.image, r.pointers.data(), n, r.sig.data()));
  state.counters["members"] = double(n);
}
BENCHMARK(BM_check_ring_signature)->Arg(1)->Arg(2)->Arg(4)->Arg(11)->Arg(16);

void BM_generate_ring_signature(benchmark::State& state) {
  bench_ring r(std::size_t(state.range(0)));
  for (auto _ : state) {
    r.sign();
    benchmark::DoNotOptimize(r.sig.data());
  }
}
BENCHMARK(BM_generate_ring_signature)->Arg(11);

}  // namespace
}  // namespace crypto_keys_bench
